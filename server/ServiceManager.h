#pragma once

#include <QString>

// Telling systemd how the service is (sd_notify): ready once the server listens
// (Type=notify waits for it), stopping when it ends. Without systemd (NOTIFY_SOCKET
// unset) nothing happens.
namespace ServiceManager {

void ready(const QString &status);
void stopping();

} // namespace ServiceManager
