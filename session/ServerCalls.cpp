/*
 * Runs free M command lines on the server and brackets each server access with a busy count.
 * dbCall and dbCalld open the bracket, send the command through a short-lived KV.Windows object
 * via xecute, and close the bracket on both paths before they report and log any failure. They
 * share session().BusyCount and the main connection, and each BeginServerWork needs exactly one
 * EndServerWork.
 */
#include "session/ServerCalls.h"

#include "platform/CacheFactory.h"
#include "platform/DialogService.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/LoginWindows.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"

namespace {

QString xecute(const QString &command)
{
    // A new KV.Windows object serves each command and is closed on the server once the answer is
    // read.
    std::unique_ptr<ServerObject> windows = session().MainConnection->New(QStringLiteral("KV.Windows"));
    QVariantList args{command};
    const QString answer = windows->call(QStringLiteral("Xecute"), args).toString();
    CloseServerObject(windows);
    return answer;
}

} // namespace

void BeginServerWork(bool showHourglass, bool keepTrying)
{
    if (showHourglass)
        DialogService::instance().setWaitCursor(true);
    // Connect runs before the count goes up, so a connect that throws leaves BusyCount unchanged
    // and needs no EndServerWork.
    Connect(keepTrying);
    LoginWindows::instance().setLockTimerEnabled(false);
    ++session().BusyCount;
}

void EndServerWork(bool resetPointer)
{
    if (resetPointer)
        DialogService::instance().resetCursor();
    SessionValues &s = session();
    --s.BusyCount;
    if (s.BusyCount <= 0)
        LoginWindows::instance().setLockTimerEnabled(false);
}

QString dbCall(const QString &command, bool &failed, bool silent)
{
    BeginServerWork(false, false);
    std::optional<ServerError> error;
    QString answer;
    try {
        if (!session().MainConnection)
            throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
        answer = xecute(command);
    } catch (const std::exception &e) {
        error = asServerError(e);
    }
    EndServerWork(false);
    if (!error)
        return answer;

    // failed is only ever set here and never cleared, so one flag can collect the outcome of
    // several calls.
    failed = true;
    if (!silent) {
        CacheFehlermeldung(*error, QStringLiteral("cacheapi.dbcall Ungültige Anfrage! Kein Ergebnis gefunden") +
                                       QStringLiteral("\r\n\r\n") +
                                       QStringLiteral("DBCall Aufruf von KV.Windwos Xecute ") + command);
    }
    WriteLog(QStringLiteral("dbCall"), QStringLiteral("Command_:") + command, error->text, 0);
    return QStringLiteral(" ");
}

std::optional<int> dbCalld(const QString &command, const QString &separator, QStringList &list, bool &failed)
{
    BeginServerWork(false, false);
    QString answer;
    try {
        if (!session().MainConnection)
            throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
        answer = xecute(command);
    } catch (const std::exception &caught) {
        const ServerError error = asServerError(caught);
        failed = true;
        EndServerWork(false);
        CacheFehlermeldung(error, QStringLiteral("cacheapi.dbcalld Ungültige Anfrage! Kein Ergebnis gefunden") +
                                      QStringLiteral("\r\n\r\n") +
                                      QStringLiteral("DBCallD Aufruf von KV.Windwos Xecute ") + command);
        WriteLog(QStringLiteral("dbCalld"), QStringLiteral("Command_:") + command, error.text, 0);
        list = QStringList{QStringLiteral(" ")};
        return std::nullopt;
    }
    EndServerWork(false);

    // An empty answer returns before any resize, so the list stays exactly as the caller passed
    // it, even when empty.
    if (answer.isEmpty())
        return 0;
    // An empty separator splits only at null characters in the answer.
    const QChar sep = separator.isEmpty() ? QChar() : separator.at(0);
    int count = 0;
    QString item;
    auto store = [&](const QString &value) {
        ++count;
        // Positions 1..count; the upper bound grows in steps of 10.
        while (list.size() - 1 < count)
            list.resize(list.size() + 10);
        list[count] = value;
    };
    // Position 0 is never written: the answer "a``b" with separator "`" on an empty list makes it
    // 11 long, stores a, an empty item and b at 1 to 3, and answers 3.
    if (list.isEmpty())
        list.resize(1);
    for (const QChar c : answer) {
        if (c != sep) {
            item.append(c);
        } else {
            store(item);
            item.clear();
        }
    }
    // A trailing separator leaves item empty, so it adds no item: "a`" answers 1.
    if (!item.isEmpty())
        store(item);
    return count;
}
