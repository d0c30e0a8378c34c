#pragma once

#include "platform/CacheFactory.h"

#include <QString>

// The one form in which a failed server access reaches the user: a fixed box, a
// log entry, and the busy pointer ended (module "cacheapi").
void CacheFehlermeldung(const ServerError &error, const QString &operation);

// The box text for an error (lines separated by CR LF).
QString errorReportText(const ServerError &error, const QString &operation);
