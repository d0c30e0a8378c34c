/*
 * Sends systemd readiness with a status text, or the stopping state, through sd_notify.
 */
#include "server/ServiceManager.h"

#include <systemd/sd-daemon.h>

namespace ServiceManager {

void ready(const QString &status)
{
    // sd_notify takes newline-separated assignments, so one message carries both READY=1 and the
    // status.
    const QByteArray message = QByteArrayLiteral("READY=1\nSTATUS=") + status.toUtf8();
    sd_notify(0, message.constData());
}

void stopping()
{
    sd_notify(0, "STOPPING=1");
}

} // namespace ServiceManager
