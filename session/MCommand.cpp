/*
 * Runs M command lines on the server through the Xecute method of a KV.Windows object, inside a
 * ServerWork bracket. dbCall answers the reply whole, while dbCalld splits it into a list counted
 * from 1. On an exception both set failed, hand the exception to ServerWork::fail, log at level 0,
 * and answer a blank placeholder.
 */
#include "session/MCommand.h"

#include "platform/CacheFactory.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"

namespace {

QString xecute(const QString &command)
{
    // A new object is made for each command. If call throws, CloseServerObject is not reached and
    // the exception goes on to the caller's catch.
    std::unique_ptr<ServerObject> windows = mainConnection().New(QStringLiteral("KV.Windows"));
    QVariantList args{command};
    const QString answer = windows->call(QStringLiteral("Xecute"), args).toString();
    CloseServerObject(windows);
    return answer;
}

} // namespace

QString dbCall(const QString &command, bool &failed, bool silent)
{
    ServerWork work(QStringLiteral("cacheapi.dbcall Ungültige Anfrage! Kein Ergebnis gefunden") +
                    QStringLiteral("\r\n\r\n") + QStringLiteral("DBCall Aufruf von KV.Windwos Xecute ") +
                    command);
    // A connect that fails reaches the caller, as from BeginServerWork.
    work.begin();
    try {
        const QString answer = xecute(command);
        work.end();
        return answer;
    } catch (const std::exception &caught) {
        failed = true;
        // silent is handed on inverted, as whether fail shows the report.
        const ServerError error = work.fail(caught, !silent);
        WriteLog(QStringLiteral("dbCall"), QStringLiteral("Command_:") + command, error.text, 0);
        return QStringLiteral(" ");
    }
}

std::optional<int> dbCalld(const QString &command, const QString &separator, QStringList &list, bool &failed)
{
    ServerWork work(QStringLiteral("cacheapi.dbcalld Ungültige Anfrage! Kein Ergebnis gefunden") +
                    QStringLiteral("\r\n\r\n") + QStringLiteral("DBCallD Aufruf von KV.Windwos Xecute ") +
                    command);
    work.begin();
    QString answer;
    try {
        answer = xecute(command);
        work.end();
    } catch (const std::exception &caught) {
        failed = true;
        const ServerError error = work.fail(caught);
        WriteLog(QStringLiteral("dbCalld"), QStringLiteral("Command_:") + command, error.text, 0);
        list = QStringList{QStringLiteral(" ")};
        return std::nullopt;
    }

    if (answer.isEmpty())
        return 0;
    // Only the first character of separator splits. Example: "A|B||C" with "|" gives list[1..4] =
    // A, B, empty, C and count 4, with the list growing from 1 to 11 entries. A trailing "|" adds
    // no empty last item.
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
    // An empty list gets position 0. A list passed in non-empty keeps its size and any entries
    // above count.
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
    if (!item.isEmpty())
        store(item);
    return count;
}
