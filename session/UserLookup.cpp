/*
 * Asks the server query UserViaPasswort of class KV.ParPersEdv for the personnel code that belongs
 * to a password in SessionCompany. The query runs inside one ServerWork that is begun before it
 * and ended after it.
 */
#include "session/UserLookup.h"

#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextConversion.h"

#include <memory>

QString UserViaPasswort(const QString &password)
{
    ServerWork work(QStringLiteral("cacheapi.UserViaPasswort"));
    work.begin();
    SessionValues &s = session();
    QString code;
    std::unique_ptr<ResultSet> query;
    try {
        query = work.connection().OpenResultSet(QStringLiteral("KV.ParPersEdv"),
                                                QStringLiteral("UserViaPasswort"));
        query->Execute(QVariantList{password, s.SessionCompany, QString()});
        // Only the first row counts, and only its first column. A failed or empty query leaves
        // code empty.
        if (query->Next())
            code = query->GetData(1);
    } catch (...) {
        // Nobody found: the login that follows says so.
    }
    // The conversion runs on the success path and after a caught failure alike, so an empty code
    // is passed through it too.
    code = ConvertText(code, QStringLiteral("KORVEL"), false);
    // Sits after the try block, so the result set is closed whether or not the query threw.
    CloseServerObject(query);
    work.end();
    return code;
}
