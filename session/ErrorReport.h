#pragma once

#include "platform/CacheFactory.h"

#include <QString>

#include <exception>

// The one form in which a failed server access reaches the user: a fixed box, a
// log entry, and the busy pointer ended (module "cacheapi").
void CacheFehlermeldung(const ServerError &error, const QString &operation);
// The same box and log entry for a failure outside a busy bracket (the connect of an
// action that only makes sure the connection stands): the pointer returns to the
// default, the bracket count stays.
void showServerFailure(const ServerError &error, const QString &operation);

// Anything thrown on the way to the server, in the form the error report takes:
// a ServerError as it is, anything else with a number and its text.
ServerError asServerError(const std::exception &caught);

// The box text for an error (lines separated by CR LF).
QString errorReportText(const ServerError &error, const QString &operation);
