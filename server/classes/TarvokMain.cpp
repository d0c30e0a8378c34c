// Tarvok.Main: the lists the client reads at start-up (printers, label types), the
// job's location, and the article, printer and label tables behind the article
// actions and the orders.

#include "server/classes/TarvokMain.h"

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/classes/KorvelData.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

void createArticleTables(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    // aktiv: J active, N inactive, Z the third state the branches use; etikett: the
    // article's own default label type (empty: the printer's).
    Sql::exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS artikel (firma TEXT NOT NULL, nummer TEXT NOT NULL, "
                           "ean TEXT NOT NULL, name TEXT NOT NULL, aktiv TEXT NOT NULL, acod TEXT NOT NULL, "
                           "regal TEXT NOT NULL, etikett TEXT NOT NULL, vkpreis INTEGER NOT NULL DEFAULT 0, "
                           "inhalt INTEGER NOT NULL DEFAULT 0, grundeinheit TEXT NOT NULL DEFAULT '', "
                           "PRIMARY KEY (firma, nummer))"));
    Sql::exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS artikel_ean ON artikel (firma, ean)"));
    Sql::exec(db, QStringLiteral(
                      "CREATE TABLE IF NOT EXISTS drucker (firma TEXT NOT NULL, name TEXT NOT NULL, "
                      "pos INTEGER NOT NULL, etikett_artikel TEXT NOT NULL, etikett_regal TEXT NOT NULL, "
                      "ausgabe TEXT NOT NULL DEFAULT 'pdf:etiketten', PRIMARY KEY (firma, name))"));
    Sql::exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS etikettart (firma TEXT NOT NULL, code TEXT NOT NULL, "
                           "pos INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY (firma, code))"));
    // art: "Artikel" or "Regal"; etikettart: as asked ("" = the defaults, per line);
    // status: "" until printed, then "gedruckt" or "fehlgeschlagen: …"; ausgabe: where
    // the labels went.
    Sql::exec(
        db, QStringLiteral("CREATE TABLE IF NOT EXISTS druckauftrag (nr INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "firma TEXT NOT NULL, drucker TEXT NOT NULL, etikettart TEXT NOT NULL, "
                           "art TEXT NOT NULL, zeit TEXT NOT NULL, job INTEGER NOT NULL, "
                           "benutzer TEXT NOT NULL, standort TEXT NOT NULL, status TEXT NOT NULL DEFAULT '', "
                           "ausgabe TEXT NOT NULL DEFAULT '')"));
    // zeile: the line of the capture text; anzahl: labels to print; status: as the
    // job's, per line ("gedruckt" or why not).
    Sql::exec(db, QStringLiteral(
                      "CREATE TABLE IF NOT EXISTS druckzeile (auftrag INTEGER NOT NULL, "
                      "pos INTEGER NOT NULL, zeile INTEGER NOT NULL, artikel TEXT NOT NULL, "
                      "etikettart TEXT NOT NULL, anzahl INTEGER NOT NULL, status TEXT NOT NULL DEFAULT '', "
                      "PRIMARY KEY (auftrag, pos))"));
}

// Bases and sizes give every demo article a name of its own; the bases use the
// stored form, so some names carry umlauts.
const char *const ArticleBases[] = {
    "K{se Gouda jung",
    "Emmentaler K{se",
    "M}sli Fr}chte",
    "Gr}ner Tee",
    "Wei~wurst",
    "Vollmilch 3,5 %",
    "Butter mild ges{uert",
    "Roggenbrot",
    "Apfelsaft naturtr}b",
    "Orangensaft",
    "Mineralwasser still",
    "Kaffee ganze Bohne",
    "Schokolade Zartbitter",
    "Nudeln Spiralen",
    "Reis Langkorn",
    "Tomaten passiert",
    "Oliven|l nativ",
    "Sonnenblumen|l",
    "Senf mittelscharf",
    "Tomatenketchup",
    "Bratwurst Th}ringer Art",
    "Leberk{se",
    "Schlagsahne 30 %",
    "Joghurt Erdbeere",
    "Speisequark mager",
    "H{hnchenbrustfilet",
    "Lachs ger{uchert",
    "Kartoffeln festkochend",
    "[pfel Elstar",
    "Gew}rzgurken",
};
const struct
{
    const char *text;
    int content; // thousandths of the base unit
    const char *baseUnit;
} ArticleSizes[] = {{"250 g", 250, "kg"},       {"500 g", 500, "kg"}, {"1 kg", 1000, "kg"},
                    {"6 St}ck", 6000, "St}ck"}, {"1 l", 1000, "l"},   {"0,5 l", 500, "l"},
                    {"200 g", 200, "kg"},       {"400 g", 400, "kg"}, {"750 ml", 750, "l"},
                    {"100 g", 100, "kg"}};
constexpr int kDemoArticles = 300;
// The demo's printers write PDFs into the data folder.
const QString kDemoPrinterOutput = QStringLiteral("pdf:etiketten");

void createArticleDemo(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    const QString company = QStringLiteral("1");
    constexpr int bases = int(std::size(ArticleBases));
    for (int i = 1; i <= kDemoArticles; ++i) {
        const QString number = QString::number(10000 + i);
        // Every 20th article has an EAN-8, the others an EAN-13.
        const QString body = i % 20 == 0 ? QStringLiteral("4000%1").arg(i, 3, 10, QLatin1Char('0'))
                                         : QStringLiteral("4006381%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString ean = body + QString::number(Korvel::eanCheckDigit(body));
        const auto &size = ArticleSizes[((i - 1) / bases) % int(std::size(ArticleSizes))];
        const QString name = QString::fromLatin1(ArticleBases[(i - 1) % bases]) + QLatin1Char(' ') +
                             QString::fromLatin1(size.text);
        // Prices from 0,49 to 9,99 in steps of 50 cents.
        const int price = (i * 37 % 20 + 1) * 50 - 1;
        const QString active = i % 10 == 7   ? QStringLiteral("N")
                               : i % 10 == 9 ? QStringLiteral("Z")
                                             : QStringLiteral("J");
        const QString code = i % 25 == 0   ? QStringLiteral("5")
                             : i % 12 == 0 ? QStringLiteral("2")
                                           : QString();
        const QString shelf = i % 17 == 0 ? QString()
                                          : QStringLiteral("Regal %1-%2-%3")
                                                .arg(QChar(u'A' + (i - 1) / 50))
                                                .arg((i - 1) % 50 / 5 + 1, 2, 10, QLatin1Char('0'))
                                                .arg((i - 1) % 5 + 1);
        const QString label = i % 30 == 3 ? QStringLiteral("12") : QString();
        Sql::exec(
            db,
            QStringLiteral("INSERT INTO artikel (firma, nummer, ean, name, aktiv, acod, regal, etikett, "
                           "vkpreis, inhalt, grundeinheit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {company, number, ean, name, active, code, shelf, label, price, size.content,
             QString::fromLatin1(size.baseUnit)});
    }

    const struct
    {
        const char *code;
        const char *name;
    } labels[] = {{"5", "Preisetikett"},     {"7", "Regaletikett"},       {"8", "Regaletikett gross"},
                  {"12", "Angebotsetikett"}, {"15", "Grundpreisetikett"}, {"20", "Versandetikett"}};
    int pos = 0;
    for (const auto &l : labels)
        Sql::exec(db, QStringLiteral("INSERT INTO etikettart VALUES (?, ?, ?, ?)"),
                  {company, QString::fromLatin1(l.code), ++pos, QString::fromLatin1(l.name)});

    const struct
    {
        const char *name;
        const char *article;
        const char *shelf;
    } printers[] = {{"PR-KASSE-1", "5", "7"}, {"PR-LAGER", "5", "8"}, {"PR-BUERO", "15", "7"}};
    pos = 0;
    for (const auto &p : printers)
        Sql::exec(
            db,
            QStringLiteral("INSERT INTO drucker (firma, name, pos, etikett_artikel, etikett_regal, ausgabe) "
                           "VALUES (?, ?, ?, ?, ?, ?)"),
            {company, QString::fromLatin1(p.name), ++pos, QString::fromLatin1(p.article),
             QString::fromLatin1(p.shelf), kDemoPrinterOutput});
}

QStringList column(QSqlQuery &q)
{
    QStringList out;
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

} // namespace

void registerTarvokMain(ClassRegistry &registry)
{
    ServerClass &tarvok = registry.add(QStringLiteral("Tarvok.Main"));
    tarvok.companyArgument(0, {QStringLiteral("setStandort")})
        .schema([](Namespace &ns) {
            createArticleTables(ns);
            createOrderTables(ns);
        })
        .demo([](Namespace &ns) {
            createArticleDemo(ns);
            createOrderDemo(ns);
        })
        // setStandort(location): the job's location, as ^STAND($J) and in the audit. A
        // user who may not change the location stays at the one of the login.
        .method(QStringLiteral("setStandort"),
                [](MethodCall &call) {
                    call.job.moveTo(call.arg(0).trimmed());
                    return QString();
                })
        // getDruckerOrt(company): the label printers, "`"-separated.
        .method(QStringLiteral("getDruckerOrt"),
                [](MethodCall &call) {
                    QSqlQuery q = Sql::exec(
                        call.ns.database(),
                        QStringLiteral("SELECT name FROM drucker WHERE firma = ? ORDER BY pos, name"),
                        {call.arg(0)});
                    return column(q).join(QLatin1Char('`'));
                })
        // getEtiketten(company): "code|name" of each label type, "`"-separated. The
        // client shows the names as sent, so they go out in display form.
        .method(QStringLiteral("getEtiketten"), [](MethodCall &call) {
            QSqlQuery q = Sql::exec(
                call.ns.database(),
                QStringLiteral("SELECT code, name FROM etikettart WHERE firma = ? ORDER BY pos, code"),
                {call.arg(0)});
            QStringList items;
            while (q.next())
                items.append(q.value(0).toString() + QLatin1Char('|') +
                             Korvel::toDisplay(q.value(1).toString()));
            return items.join(QLatin1Char('`'));
        });
    addArticleActions(tarvok);
    addArticleInfo(tarvok);
    addOrderMethods(tarvok);
}
