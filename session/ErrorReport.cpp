/*
 * Turns failed server accesses into one report. Any caught exception becomes a ServerError, whose
 * text is built with CR LF line ends, shown in a box and logged at level 0. The two reporters
 * differ only in what follows: one ends the server work, the other only resets the cursor.
 */
#include "session/ErrorReport.h"

#include "platform/DialogService.h"
#include "session/BusyBracket.h"
#include "session/ProgramLog.h"

ServerError asServerError(const std::exception &caught)
{
    if (const auto *serverError = dynamic_cast<const ServerError *>(&caught))
        return *serverError;
    // Anything that is not a ServerError becomes BadAnswer, with what() decoded as local 8-bit
    // text.
    return ServerError(ClientError::BadAnswer, QString::fromLocal8Bit(caught.what()));
}

QString errorReportText(const ServerError &error, const QString &operation)
{
    const QString crlf = QStringLiteral("\r\n");
    // Example: operation "Anmelden" and error 5 "Timeout" give "Vorgang: Anmelden.", a blank line,
    // "Fehler: 5", "Timeout", and a trailing blank line.
    return QStringLiteral("Vorgang: ") + operation + QLatin1Char('.') + crlf + crlf +
           QStringLiteral("Fehler: ") + QString::number(error.number) + crlf + error.text + crlf + crlf;
}

namespace {

void showAndLog(const ServerError &error, const QString &operation)
{
    showMessage(nullptr, QStringLiteral("Caché Zugriffsfehler"), errorReportText(error, operation),
                MessageIcon::Exclamation, MessageButtons::Ok);
    WriteLog(QStringLiteral("cacheapi.CacheFehlermeldung"), operation,
             QStringLiteral("Fehler #") + QString::number(error.number) + QLatin1Char(' ') + error.text, 0);
}

} // namespace

void CacheFehlermeldung(const ServerError &error, const QString &operation)
{
    showAndLog(error, operation);
    EndServerWork(true);
}

void showServerFailure(const ServerError &error, const QString &operation)
{
    showAndLog(error, operation);
    DialogService::instance().resetCursor();
}
