// GUIKORVEL.Menue: the locations of a company for the login dialog, and the location
// of a workstation. The client shows the location lines as sent, so they are kept
// free of umlauts.

#include "server/ClassRegistry.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"

#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

void registerGuiKorvelMenue(ClassRegistry &registry)
{
    registry.add(QStringLiteral("GUIKORVEL.Menue"))
        .schema([](Namespace &ns) {
            QSqlDatabase &db = ns.database();
            Sql::exec(db, QStringLiteral(
                              "CREATE TABLE IF NOT EXISTS standort (firma TEXT NOT NULL, code TEXT NOT NULL, "
                              "pos INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY (firma, code))"));
            // arbeitsplatz: workstation name in lower case.
            Sql::exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS arbeitsplatz (name TEXT PRIMARY KEY, "
                                         "standort TEXT NOT NULL)"));
        })
        .demo([](Namespace &ns) {
            QSqlDatabase &db = ns.database();
            const char *const locations[][2] = {{"01", "Zentrale Hamburg"},
                                                {"02", "Filiale Bremen"},
                                                {"03", "Filiale Kiel"},
                                                {"04", "Lager Luebeck"}};
            int pos = 0;
            for (const auto &l : locations)
                Sql::exec(db, QStringLiteral("INSERT INTO standort VALUES ('1', ?, ?, ?)"),
                          {QString::fromLatin1(l[0]), ++pos, QString::fromLatin1(l[1])});
            // The machine the demo runs on is a workstation of Bremen too, so a client
            // started beside the server finds its location.
            const QString workstation = SqlDialect::upsert(
                QStringLiteral("arbeitsplatz"), {QStringLiteral("name")}, {QStringLiteral("standort")});
            Sql::exec(db, workstation, {QStringLiteral("demo-pc"), QStringLiteral("02")});
            const QString host = QSysInfo::machineHostName().trimmed().toLower();
            if (!host.isEmpty())
                Sql::exec(db, workstation, {host, QStringLiteral("02")});
        })
        // getStandorte(company): "code name" per location, "`"-separated.
        .method(QStringLiteral("getStandorte"),
                [](MethodCall &call) {
                    QSqlQuery q = Sql::exec(
                        call.ns.database(),
                        QStringLiteral(
                            "SELECT code || ' ' || name FROM standort WHERE firma = ? ORDER BY pos, code"),
                        {call.arg(0)});
                    QStringList items;
                    while (q.next())
                        items.append(q.value(0).toString());
                    return items.join(QLatin1Char('`'));
                })
        // getDeviceStandort(workstation): its location code; "" for an unknown one.
        .method(QStringLiteral("getDeviceStandort"), [](MethodCall &call) {
            QSqlQuery q = Sql::exec(call.ns.database(),
                                    QStringLiteral("SELECT standort FROM arbeitsplatz WHERE name = ?"),
                                    {call.arg(0).trimmed().toLower()});
            return q.next() ? q.value(0).toString() : QString();
        });
}
