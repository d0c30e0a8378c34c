// KV.KassaSW: the server entries of the server list, opened by their decimal id.
// The demo entry for this server follows the port it listens on (the port is known
// only after the namespace is prepared, and may change between starts) until
// someone saves it with other connection data.

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/JobServices.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/classes/KorvelData.h"

#include <QSqlQuery>
#include <QVariant>

using namespace Korvel;

namespace {

const QStringList kEntryProperties{QStringLiteral("Firma"),     QStringLiteral("FIL"),
                                   QStringLiteral("ip"),        QStringLiteral("PORT"),
                                   QStringLiteral("NAMESPACE"), QStringLiteral("Type")};

// Canonical decimal ids only, so "01" or " 1" never open entry 1 under another id.
std::optional<qint64> entryId(const QString &id)
{
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    if (!ok || n < 0 || QString::number(n) != id)
        return std::nullopt;
    return n;
}

QString livePort(Job &job)
{
    return QString::number(job.server().port());
}

std::optional<Properties> load(StorageCall &call, const QString &id)
{
    const std::optional<qint64> n = entryId(id);
    if (!n)
        return std::nullopt;
    QSqlQuery q =
        Sql::exec(call.ns.database(),
                  QStringLiteral("SELECT firma, fil, ip, port, namespace, type, folgt_server FROM kassasw "
                                 "WHERE id = ?"),
                  {*n});
    if (!q.next())
        return std::nullopt;
    Properties p;
    for (int i = 0; i < kEntryProperties.size(); ++i)
        p.insert(kEntryProperties.at(i), q.value(i).toString());
    if (q.value(6).toInt() == 1)
        p.insert(QStringLiteral("PORT"), livePort(call.job));
    return p;
}

QString save(StorageCall &call, const QString &id, const Properties &p)
{
    const QString port = p.value(QStringLiteral("PORT")).trimmed();
    bool ok = false;
    const int portNumber = port.toInt(&ok);
    if (!ok || portNumber < 1 || portNumber > 65535)
        throw CallFailure{Error::BadArgument,
                          QStringLiteral("Port \u201e%1\u201c ist ung\u00fcltig (1 bis 65535).").arg(port)};
    const QString type = p.value(QStringLiteral("Type")).trimmed();
    if (!type.isEmpty()) {
        type.toInt(&ok);
        if (!ok)
            throw CallFailure{Error::BadArgument,
                              QStringLiteral("Type \u201e%1\u201c ist keine Zahl.").arg(type)};
    }
    QSqlDatabase &db = call.ns.database();
    const QVariantList values{
        p.value(QStringLiteral("Firma")),     p.value(QStringLiteral("FIL")),
        p.value(QStringLiteral("ip")),        port,
        p.value(QStringLiteral("NAMESPACE")), type.isEmpty() ? QStringLiteral("0") : type};
    if (id.isEmpty())
        return QString::number(insertServerEntry(
            db, QVariantList{QStringLiteral("Server %1").arg(p.value(QStringLiteral("ip")))} + values));
    const std::optional<qint64> n = entryId(id);
    if (!n)
        throw CallFailure{ErrorNumber::ObjectNotFound,
                          QStringLiteral("KV.KassaSW mit Id \"%1\" gibt es nicht.").arg(id)};
    // Saved as it is shown, the demo entry goes on following this server's port.
    const bool stillThisServer = port == livePort(call.job);
    QSqlQuery q =
        Sql::exec(db,
                  QStringLiteral("UPDATE kassasw SET firma = ?, fil = ?, ip = ?, port = ?, namespace = ?, "
                                 "type = ?, folgt_server = folgt_server * ? WHERE id = ?"),
                  values + QVariantList{stillThisServer ? 1 : 0, *n});
    if (q.numRowsAffected() == 0)
        throw CallFailure{ErrorNumber::ObjectNotFound,
                          QStringLiteral("KV.KassaSW mit Id \"%1\" gibt es nicht.").arg(id)};
    return id;
}

} // namespace

qint64 Korvel::insertServerEntry(QSqlDatabase &db, const QVariantList &values)
{
    // The next number after the highest, as SQLite gives an INTEGER PRIMARY KEY.
    return Sql::insertId(
        db,
        QStringLiteral("INSERT INTO kassasw (id, name, firma, fil, ip, port, namespace, type, "
                       "folgt_server) VALUES ((SELECT COALESCE(MAX(id), 0) + 1 FROM kassasw), "
                       "?, ?, ?, ?, ?, ?, ?, 0)"),
        values, QStringLiteral("id"));
}

void registerKvKassaSW(ClassRegistry &registry)
{
    registry.add(QStringLiteral("KV.KassaSW"))
        .schema([](Namespace &ns) {
            // folgt_server: the entry answers the port this server listens on.
            Sql::exec(ns.database(),
                      QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS kassasw (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                          "firma TEXT NOT NULL, fil TEXT NOT NULL, ip TEXT NOT NULL, port TEXT NOT NULL, "
                          "namespace TEXT NOT NULL, type TEXT NOT NULL, folgt_server INTEGER NOT NULL)"));
        })
        .demo([](Namespace &ns) {
            Sql::exec(
                ns.database(),
                QStringLiteral("INSERT INTO kassasw VALUES (1, 'KORVEL Demo (dieser Server)', '1', '0', "
                               "'127.0.0.1', '1973', 'KORVEL', '0', 1)"));
            Sql::exec(ns.database(),
                      QStringLiteral("INSERT INTO kassasw VALUES (2, 'KORVEL Filiale Bremen', '1', '2', "
                                     "'10.20.30.40', '1972', 'KORVEL', '0', 0)"));
        })
        .persistent(kEntryProperties, load, save)
        // The entries tell every workstation where its server is: the administration
        // changes them.
        .editableBy(PermissionGroup::Admin)
        // ConnStrg(type, name): id and name of the entries; empty arguments do not
        // narrow, a type narrows to the entries of that type, a name to those
        // starting with it.
        .query(QStringLiteral("ConnStrg"), [](QueryCall &call) {
            const QString type = call.arg(0).trimmed();
            const QString name = call.arg(1);
            QSqlQuery q = Sql::exec(call.ns.database(),
                                    QStringLiteral("SELECT id, name FROM kassasw WHERE (? = '' OR type = ?) "
                                                   "AND substr(name, 1, length(?)) = ? ORDER BY id"),
                                    {type, type, name, name});
            std::vector<QStringList> rows;
            while (q.next())
                rows.push_back({q.value(0).toString(), q.value(1).toString()});
            return rows;
        });
}
