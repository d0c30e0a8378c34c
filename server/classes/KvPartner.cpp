// Suppliers and customers: KV.KontoSammelKontoKreis (collective accounts, and the
// supplier table), KV.ParKundenGruppen (customer groups, and the customer table) and
// the partner search KV.Windows.KkrSuche. Short names are matched through their
// search key (upper case, umlauts spelt out), so "M]LLER 017" is found as "MUEL".

#include "server/ClassRegistry.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"
#include "server/classes/KorvelData.h"

#include <QSqlQuery>
#include <QVariant>

using namespace Korvel;

namespace {

// Demo address texts in stored form; entries are picked by an index modulo the table size, so any
// counter selects one.
const char *const Cities[][2] = {{"20095", "Hamburg"},  {"28195", "Bremen"},   {"24103", "Kiel"},
                                 {"23552", "L}beck"},   {"30159", "Hannover"}, {"26122", "Oldenburg"},
                                 {"21335", "L}neburg"}, {"25746", "Heide"},    {"27568", "Bremerhaven"},
                                 {"24937", "Flensburg"}};
const char *const Streets[] = {"Hauptstra~e", "Bahnhofstra~e",   "Gro~e Elbstra~e", "Am Markt",
                               "M}hlenweg",   "Industriestra~e", "Schlo~allee",     "Hafenstra~e",
                               "K|nigstra~e", "Gartenweg"};
const char *const Trades[] = {"Gro~handel", "Frischdienst",    "Backwaren", "Getr{nke",
                              "Feinkost",   "Obst und Gem}se", "K{serei",   "Fleischwaren"};
// Short name and name of the suppliers besides the many M]LLER.
const char *const SupplierBases[][2] = {{"ALBRECHT", "Albrecht"},
                                        {"B[CKEREI NORD", "B{ckerei Nord"},
                                        {"BRAUNS", "Brauns"},
                                        {"D\\RING", "D|ring"},
                                        {"ELBE FRISCH", "Elbe Frisch"},
                                        {"FISCHER", "Fischer"},
                                        {"GR]N", "Gr}n"},
                                        {"HANSEN", "Hansen"},
                                        {"JENSEN", "Jensen"},
                                        {"K]HNE", "K}hne"},
                                        {"LANGE", "Lange"},
                                        {"MEIER", "Meier"},
                                        {"NORDMILCH", "Nordmilch"},
                                        {"\\LM]HLE", "\\lm}hle"},
                                        {"PETERSEN", "Petersen"},
                                        {"RICHTER", "Richter"},
                                        {"SCHR\\DER", "Schr|der"},
                                        {"S]DFRUCHT", "S}dfrucht"},
                                        {"THIELE", "Thiele"},
                                        {"WAGNER", "Wagner"},
                                        {"WEBER", "Weber"},
                                        {"ZIMMERMANN", "Zimmermann"},
                                        {"HOFMANN", "Hofmann"},
                                        {"KR]GER", "Kr}ger"},
                                        {"LORENZ", "Lorenz"},
                                        {"OTTO", "Otto"}};
const char *const CustomerBases[][2] = {
    {"SCHR\\DER", "Schr|der"}, {"K]STER", "K}ster"},         {"FR\\HLICH", "Fr|hlich"},
    {"BECKER", "Becker"},      {"HARTMANN", "Hartmann"},     {"WOLF", "Wolf"},
    {"KOCH", "Koch"},          {"SCHULZ", "Schulz"},         {"B\\HM", "B|hm"},
    {"LEHMANN", "Lehmann"},    {"HOTEL NORD", "Hotel Nord"}, {"GASTHOF L\\WEN", "Gasthof L|wen"}};
// "1600" appears twice, so i % 4 gives it half of the suppliers.
const char *const SupplierAccounts[] = {"1600", "1600", "1610", "1620"};
// Picked by i % 5; this covers only the first five groups, so no demo customer falls into the
// inactive group "X".
const char *const CustomerGroups[] = {"A", "GH", "GA", "PR", "HK"};

// Suppliers sharing one short-name base, each with a three-digit suffix from 001 to 520, so a
// prefix search on that base returns many rows.
constexpr int kMuellers = 520;
constexpr int kCustomersPerBase = 20;

// The demo literals are plain bytes read as Latin-1.
QString latin1(const char *s)
{
    return QString::fromLatin1(s);
}

// Example: i = 23 gives the street at place 3 and house number 24.
QString street(int i)
{
    return latin1(Streets[i % int(std::size(Streets))]) + QLatin1Char(' ') + QString::number(i % 90 + 1);
}

// The search key is stored beside the short name, so partnerSearch can match it by prefix; the
// city follows i % 10 and the account i % 4.
void insertSupplier(QSqlDatabase &db, int number, const QString &shortName, const QString &name, int i)
{
    const auto &city = Cities[i % int(std::size(Cities))];
    Sql::exec(db, QStringLiteral("INSERT INTO lieferant VALUES ('1', ?, ?, ?, ?, ?, ?, ?, ?)"),
              {QString::number(number), shortName, searchKey(shortName), name, latin1(city[0]),
               latin1(city[1]), street(i), latin1(SupplierAccounts[i % int(std::size(SupplierAccounts))])});
}

void createSupplierDemo(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    // Collective accounts of both kinds, L for suppliers and K for customers, all in company "1".
    const char *const accounts[][3] = {{"L", "1600", "Verbindlichkeiten Inland"},
                                       {"L", "1610", "Verbindlichkeiten EU-Ausland"},
                                       {"L", "1620", "Verbindlichkeiten Gro~h{ndler"},
                                       {"K", "1400", "Forderungen Inland"},
                                       {"K", "1410", "Forderungen Gastst{tten"}};
    for (const auto &a : accounts)
        Sql::exec(db, QStringLiteral("INSERT INTO sammelkonto VALUES ('1', ?, ?, ?)"),
                  {latin1(a[0]), latin1(a[1]), latin1(a[2])});

    // Suppliers are numbered 70001 to 70520 first, then 70521 to 70650 for the 26 other bases
    // times five.
    int number = 70000;
    for (int i = 1; i <= kMuellers; ++i) {
        const auto &city = Cities[i % int(std::size(Cities))];
        insertSupplier(
            db, ++number, QStringLiteral("M]LLER %1").arg(i, 3, 10, QLatin1Char('0')),
            QStringLiteral("M}ller %1 %2").arg(latin1(Trades[i % int(std::size(Trades))]), latin1(city[1])),
            i);
    }
    // i runs on across all bases, so cities, trades and accounts keep rotating rather than
    // restarting for each base.
    int i = 0;
    for (const auto &base : SupplierBases) {
        for (int k = 1; k <= 5; ++k, ++i) {
            const auto &city = Cities[i % int(std::size(Cities))];
            insertSupplier(
                db, ++number, latin1(base[0]) + QLatin1Char(' ') + QString::number(k),
                QStringLiteral("%1 %2 %3")
                    .arg(latin1(base[1]), latin1(Trades[i % int(std::size(Trades))]), latin1(city[1])),
                i);
        }
    }
}

void createCustomerDemo(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    const char *const groups[][3] = {{"A", "Stammkunden", "J"},    {"GH", "Gro~h{ndler", "J"},
                                     {"GA", "Gastronomie", "J"},   {"PR", "Privatkunden", "J"},
                                     {"HK", "Handelsketten", "J"}, {"X", "Gesperrt (fr}here Kunden)", "N"}};
    for (const auto &g : groups)
        Sql::exec(db, QStringLiteral("INSERT INTO kundengruppe VALUES ('1', ?, ?, ?)"),
                  {latin1(g[0]), latin1(g[1]), latin1(g[2])});

    // Twelve bases times kCustomersPerBase give customers 20001 to 20240.
    int number = 20000;
    int i = 0;
    for (const auto &base : CustomerBases) {
        for (int k = 1; k <= kCustomersPerBase; ++k, ++i) {
            // Spreads cities further than i % 10 alone; example: i = 7 gives (1 + 21) % 10 = 2.
            const auto &city = Cities[(i / 5 + i * 3) % int(std::size(Cities))];
            // The two-digit suffix, from 01 to 20, keeps the short names of one base distinct and
            // in order.
            const QString shortName = latin1(base[0]) + QStringLiteral(" %1").arg(k, 2, 10, QLatin1Char('0'));
            Sql::exec(db, QStringLiteral("INSERT INTO kunde VALUES ('1', ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {QString::number(++number), shortName, searchKey(shortName),
                       QString(latin1(base[1]) + QLatin1Char(' ') + latin1(city[1])), latin1(city[0]),
                       latin1(city[1]), street(i),
                       latin1(CustomerGroups[i % int(std::size(CustomerGroups))])});
        }
    }
}

} // namespace

// KkrSuche(company, kind "L"/"K", short name, account (L) or group (K) [, postcode (K)]):
// number, short name (display form), name, postcode, street; ordered by short name. Empty criteria
// do not narrow; the client sends the account and group with trailing blanks.
std::vector<QStringList> partnerSearch(QueryCall &call)
{
    // The kind is matched after trimming and without regard to case; anything but L or K is a
    // failure, not an empty result.
    const QString kind = call.arg(1).trimmed().toUpper();
    if (kind != QLatin1String("L") && kind != QLatin1String("K"))
        throw CallFailure{
            Error::BadArgument,
            QStringLiteral("Partnerart \u201e%1\u201c ist unbekannt (L oder K).").arg(call.arg(1))};
    const bool suppliers = kind == QLatin1String("L");
    // Built the same way as the suchbegriff column, so the prefix test compares like with like; an
    // empty key has length 0 and matches every row.
    const QString key = searchKey(call.arg(2).trimmed());
    // Narrows by sammelkonto for suppliers and by gruppe for customers; trimming removes the
    // blanks the client pads with.
    const QString narrow = call.arg(3).trimmed();
    // A postcode is ignored for suppliers, even when one is sent.
    const QString postcode = suppliers ? QString() : call.arg(4).trimmed();

    // Only the table name is formatted in, and only from two literals; every value the caller
    // sends is bound.
    QString sql = QStringLiteral("SELECT nummer, kurzname, name, plz, strasse FROM %1 "
                                 "WHERE firma = ? AND substr(suchbegriff, 1, length(?)) = ?")
                      .arg(suppliers ? QLatin1String("lieferant") : QLatin1String("kunde"));
    // The key is bound twice: once for length(?), once for the comparison.
    QVariantList binds{call.arg(0), key, key};
    if (!narrow.isEmpty()) {
        sql += suppliers ? QStringLiteral(" AND sammelkonto = ?") : QStringLiteral(" AND gruppe = ?");
        binds.append(narrow);
    }
    if (!postcode.isEmpty()) {
        sql += QStringLiteral(" AND substr(plz, 1, length(?)) = ?");
        binds << postcode << postcode;
    }
    QSqlDatabase &db = call.ns.database();
    // Rows with the same search key are ordered by short name, then by the dialect's
    // leading-integer expression of nummer, then by nummer itself.
    sql += QStringLiteral(" ORDER BY suchbegriff, kurzname, %1, nummer")
               .arg(SqlDialect::leadingInteger(SqlDialect::of(db), QStringLiteral("nummer")));
    QSqlQuery q = Sql::exec(db, sql, binds);
    // Five columns per row, matching the SELECT above.
    std::vector<QStringList> rows = Sql::texts(q, 5);
    // The client shows the short name as it comes (it converts only name and street),
    // so it is answered in display form.
    for (QStringList &row : rows)
        row[1] = toDisplay(row[1]);
    return rows;
}

void registerKvPartner(ClassRegistry &registry)
{
    // The supplier table lieferant is created and filled with this class, beside the collective
    // accounts it refers to.
    registry.add(QStringLiteral("KV.KontoSammelKontoKreis"))
        .companyArgument(0)
        .schema([](Namespace &ns) {
            QSqlDatabase &db = ns.database();
            // art: L for supplier accounts, K for customer accounts.
            Sql::exec(db,
                      QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS sammelkonto (firma TEXT NOT NULL, art TEXT NOT NULL, "
                          "konto TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (firma, art, konto))"));
            Sql::exec(db,
                      QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS lieferant (firma TEXT NOT NULL, nummer TEXT NOT NULL, "
                          "kurzname TEXT NOT NULL, suchbegriff TEXT NOT NULL, name TEXT NOT NULL, "
                          "plz TEXT NOT NULL, ort TEXT NOT NULL, strasse TEXT NOT NULL, "
                          "sammelkonto TEXT NOT NULL, PRIMARY KEY (firma, nummer))"));
            // The index covers the company filter and the first sort column of partnerSearch.
            Sql::exec(db,
                      QStringLiteral(
                          "CREATE INDEX IF NOT EXISTS lieferant_suche ON lieferant (firma, suchbegriff)"));
        })
        .demo(createSupplierDemo)
        // SaKontoBez(company, kind, "", ""): account, name; an empty kind lists all.
        .query(QStringLiteral("SaKontoBez"), [](QueryCall &call) {
            // An empty kind after trimming matches every kind of the company.
            const QString kind = call.arg(1).trimmed();
            QSqlQuery q = Sql::exec(call.ns.database(),
                                    QStringLiteral("SELECT konto, name FROM sammelkonto WHERE firma = ? "
                                                   "AND (? = '' OR art = ?) ORDER BY konto"),
                                    {call.arg(0), kind, kind});
            return Sql::texts(q, 2);
        });

    // The customer table kunde is created and filled with this class, beside the groups its gruppe
    // column refers to.
    registry.add(QStringLiteral("KV.ParKundenGruppen"))
        .companyArgument(0)
        .schema([](Namespace &ns) {
            QSqlDatabase &db = ns.database();
            Sql::exec(db,
                      QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS kundengruppe (firma TEXT NOT NULL, code TEXT NOT NULL, "
                          "name TEXT NOT NULL, aktiv TEXT NOT NULL, PRIMARY KEY (firma, code))"));
            Sql::exec(db, QStringLiteral(
                              "CREATE TABLE IF NOT EXISTS kunde (firma TEXT NOT NULL, nummer TEXT NOT NULL, "
                              "kurzname TEXT NOT NULL, suchbegriff TEXT NOT NULL, name TEXT NOT NULL, "
                              "plz TEXT NOT NULL, ort TEXT NOT NULL, strasse TEXT NOT NULL, "
                              "gruppe TEXT NOT NULL, PRIMARY KEY (firma, nummer))"));
            // The same search index as lieferant_suche, for customers.
            Sql::exec(db,
                      QStringLiteral("CREATE INDEX IF NOT EXISTS kunde_suche ON kunde (firma, suchbegriff)"));
        })
        .demo(createCustomerDemo)
        // Gruppen(company, code, active): code, name; empty arguments do not narrow,
        // "J" lists the active groups only.
        .query(QStringLiteral("Gruppen"), [](QueryCall &call) {
            // Both filters are optional: an empty code or active value after trimming leaves that
            // condition true for every row.
            const QString code = call.arg(1).trimmed();
            const QString active = call.arg(2).trimmed();
            QSqlQuery q =
                Sql::exec(call.ns.database(),
                          QStringLiteral("SELECT code, name FROM kundengruppe WHERE firma = ? "
                                         "AND (? = '' OR code = ?) AND (? = '' OR aktiv = ?) ORDER BY code"),
                          {call.arg(0), code, code, active, active});
            return Sql::texts(q, 2);
        });
}
