// KV.ParACOD: the article codes a branch may set (Tarvok.Main.Artikelcode checks
// against them). The client shows the descriptions unconverted, so the demo keeps
// them free of umlauts.

#include "server/ClassRegistry.h"
#include "server/Namespace.h"
#include "server/Sql.h"

#include <QSqlQuery>
#include <QVariant>

void registerKvParAcod(ClassRegistry &registry)
{
    // The company is taken from argument 0 of the class's calls.
    registry.add(QStringLiteral("KV.ParACOD"))
        .companyArgument(0)
        .schema([](Namespace &ns) {
            Sql::exec(
                ns.database(),
                QStringLiteral("CREATE TABLE IF NOT EXISTS acod (firma TEXT NOT NULL, code TEXT NOT NULL, "
                               "pos INTEGER NOT NULL, bez TEXT NOT NULL, PRIMARY KEY (firma, code))"));
        })
        .demo([](Namespace &ns) {
            // Demo codes in the order the list returns them; pos records that order.
            const char *const codes[][2] = {{"1", "Neuheit"},       {"2", "Aktionsartikel"},
                                            {"3", "Saisonartikel"}, {"4", "Sonderposten"},
                                            {"5", "Auslauf"},       {"9", "Bestellsperre"}};
            int pos = 0;
            // ++pos numbers the codes from 1 in the order of the table above.
            for (const auto &c : codes)
                Sql::exec(ns.database(), QStringLiteral("INSERT INTO acod VALUES ('1', ?, ?, ?)"),
                          {QString::fromLatin1(c[0]), ++pos, QString::fromLatin1(c[1])});
        })
        // Liste(company): code, description.
        .query(QStringLiteral("Liste"), [](QueryCall &call) {
            // Sorted by pos first, so the list keeps the demo order even where codes would sort
            // differently as text; code only breaks ties.
            QSqlQuery q =
                Sql::exec(call.ns.database(),
                          QStringLiteral("SELECT code, bez FROM acod WHERE firma = ? ORDER BY pos, code"),
                          {call.arg(0)});
            std::vector<QStringList> rows;
            while (q.next())
                rows.push_back({q.value(0).toString(), q.value(1).toString()});
            return rows;
        });
}
