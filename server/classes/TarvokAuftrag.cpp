// Tarvok.Main, the orders: the defaults and lists of the purchase order dialog, the
// purchase order (Bestellung), the customer order (Auftrag) and the article code.
// An order is stored only when its partner and codes are valid and at least one line
// can be used; it is then stored whole, in one transaction.

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/classes/KorvelData.h"
#include "server/classes/TarvokMain.h"

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

using namespace Korvel;

// Creates the tables behind the order methods: the parameter table that GetPara reads, the two
// code tables that codeList lists and purchaseOrder checks, and a header table and a line table
// for purchase orders and for customer orders. Every statement uses IF NOT EXISTS, so running the
// schema step again leaves existing tables and rows alone.
void createOrderTables(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    Sql::exec(db, QStringLiteral(
                      "CREATE TABLE IF NOT EXISTS parameter (firma TEXT NOT NULL, bereich TEXT NOT NULL, "
                      "name TEXT NOT NULL, wert TEXT NOT NULL, PRIMARY KEY (firma, bereich, name))"));
    // Order types and delivery types share one shape: a code per company, pos as the sort key that
    // codeList orders by, and the description bez.
    for (const char *table : {"bestellart", "lieferart"})
        Sql::exec(db,
                  QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (firma TEXT NOT NULL, code TEXT NOT NULL, "
                                 "pos INTEGER NOT NULL, bez TEXT NOT NULL, PRIMARY KEY (firma, code))")
                      .arg(QLatin1String(table)));
    // bewertung: how positions with a negative quantity are valued (D, L, A).
    Sql::exec(db,
              QStringLiteral("CREATE TABLE IF NOT EXISTS bestellung (nr INTEGER PRIMARY KEY AUTOINCREMENT, "
                             "firma TEXT NOT NULL, lieferant TEXT NOT NULL, personal TEXT NOT NULL, "
                             "bestellart TEXT NOT NULL, lieferart TEXT NOT NULL, bewertung TEXT NOT NULL, "
                             "zeit TEXT NOT NULL, job INTEGER NOT NULL, benutzer TEXT NOT NULL, "
                             "standort TEXT NOT NULL)"));
    // Lines are keyed by their order's nr and a position that purchaseOrder numbers from 1.
    // bewertung is filled only on lines with a negative quantity and is empty on the others.
    Sql::exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS bestellpos (bestellung INTEGER NOT NULL, "
                                 "pos INTEGER NOT NULL, artikel TEXT NOT NULL, menge REAL NOT NULL, "
                                 "bewertung TEXT NOT NULL, PRIMARY KEY (bestellung, pos))"));
    // The AUTOINCREMENT nr is the order number that customerOrder reads back through Sql::insertId
    // and reports to the user.
    Sql::exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS auftrag (nr INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "firma TEXT NOT NULL, kunde TEXT NOT NULL, personal TEXT NOT NULL, "
                                 "info TEXT NOT NULL, zeit TEXT NOT NULL, job INTEGER NOT NULL, "
                                 "benutzer TEXT NOT NULL, standort TEXT NOT NULL)"));
    Sql::exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS auftragpos (auftrag INTEGER NOT NULL, "
                                 "pos INTEGER NOT NULL, artikel TEXT NOT NULL, menge REAL NOT NULL, "
                                 "PRIMARY KEY (auftrag, pos))"));
}

// Fills company "1" with four order types, four delivery types and three defaults in area MDE. The
// defaults name codes inserted here, so a client that sends them unchanged passes the code checks
// in purchaseOrder.
void createOrderDemo(Namespace &ns)
{
    QSqlDatabase &db = ns.database();
    const QString company = QStringLiteral("1");
    const struct
    {
        const char *table;
        const char *code;
        const char *text;
    } codes[] = {
        {"bestellart", "NB", "Normalbestellung"}, {"bestellart", "EB", "Eilbestellung"},
        {"bestellart", "SG", "Streckengesch{ft"}, {"bestellart", "AB", "Aktionsbestellung"},
        {"lieferart", "SP", "Spedition"},         {"lieferart", "PD", "Paketdienst"},
        {"lieferart", "SA", "Selbstabholung"},    {"lieferart", "FH", "Frei Haus (K}hlfahrzeug)"},
    };
    // One counter runs over both tables, so order types get pos 1 to 4 and delivery types get 5 to
    // 8. Only the order within each table matters, because codeList filters by table before it
    // sorts.
    int pos = 0;
    for (const auto &c : codes)
        Sql::exec(db, QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?)").arg(QLatin1String(c.table)),
                  {company, QString::fromLatin1(c.code), ++pos, QString::fromLatin1(c.text)});
    const struct
    {
        const char *name;
        const char *value;
    } params[] = {{"DefBestart", "NB"}, {"DefLiefart", "SP"}, {"DefBew", "L"}};
    // DefBew "L" is one of the valuations D, L and A that purchaseOrder accepts.
    for (const auto &p : params)
        Sql::exec(db, QStringLiteral("INSERT INTO parameter VALUES (?, 'MDE', ?, ?)"),
                  {company, QString::fromLatin1(p.name), QString::fromLatin1(p.value)});
}

namespace {

// Appended to every refusal from purchaseOrder, so each error message also says that nothing was
// stored.
const QString kNoOrder = QStringLiteral(" \u2013 es wurde keine Bestellung angelegt.");
const QString kNoCustomerOrder = QStringLiteral(" \u2013 es wurde kein Auftrag angelegt.");

struct Position
{
    QString article;
    Milli quantity = 0;
};

// The known articles of the capture with their quantities; lines of the same article
// add up. Articles whose lines cancel out to 0 give no position.
std::vector<Position> positions(QSqlDatabase &db, const QString &company, const QString &capture,
                                Problems &problems, QStringList &notes)
{
    // Articles are looked up only within the given company.
    ArticleLookup lookup(db, company);
    std::vector<Position> out;
    // Maps an article number to its slot in out, so repeated lines merge while out keeps the order
    // in which articles first appear. Example: lines A 2, B 1 and A -2 give A with 0 and B with 1,
    // and then A is dropped with a note.
    QHash<QString, size_t> index;
    for (const CaptureLine &line : parseCapture(capture)) {
        // A bad line is reported and skipped; the remaining lines are still used.
        if (!line.usable()) {
            problems.add(line);
            continue;
        }
        // Zero is checked before the lookup, so a line with quantity 0 and an unknown article is
        // reported as "Menge 0".
        if (line.milli == 0) {
            problems.add(line, QStringLiteral("Menge 0"));
            continue;
        }
        const Article *article = lookup.find(line.article);
        if (!article) {
            problems.add(line, QStringLiteral("Artikel unbekannt"));
            continue;
        }
        // The key is the number of the resolved article, not the typed text. Two different inputs
        // that find the same article therefore add up in one position.
        auto it = index.find(article->number);
        if (it == index.end()) {
            it = index.insert(article->number, out.size());
            out.push_back({article->number, 0});
        }
        out[*it].quantity += line.milli;
    }
    // Cancelling is judged on the sum, not per line: A 3 and A -3 give no position, while A 3 and
    // A -1 give one position of 2.
    std::vector<Position> kept;
    for (const Position &p : out) {
        if (p.quantity == 0)
            notes.append(
                QStringLiteral("Artikel %1: die Mengen heben sich auf, keine Position.").arg(p.article));
        else
            kept.push_back(p);
    }
    return kept;
}

// The stored name of a partner, or nullopt when there is none with that number.
std::optional<QString> partnerName(QSqlDatabase &db, const char *table, const QString &company,
                                   const QString &number)
{
    // The table name is inserted as text, and the callers here pass only the literals "lieferant"
    // and "kunde". Only the first row found is used.
    QSqlQuery q = Sql::exec(
        db, QStringLiteral("SELECT name FROM %1 WHERE firma = ? AND nummer = ?").arg(QLatin1String(table)),
        {company, number});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

// True when at least one row matches the company and the code exactly.
bool codeExists(QSqlDatabase &db, const char *table, const QString &company, const QString &code)
{
    return Sql::exec(
               db, QStringLiteral("SELECT 1 FROM %1 WHERE firma = ? AND code = ?").arg(QLatin1String(table)),
               {company, code})
        .next();
}

// Notes follow the message after a blank line. An empty list adds nothing.
QString notesText(const QStringList &notes)
{
    return notes.isEmpty() ? QString() : QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
}

// 1 gives "1 Position"; 0 or 3 give "0 Positionen" or "3 Positionen".
QString positionsText(size_t n)
{
    return n == 1 ? QStringLiteral("1 Position") : QStringLiteral("%1 Positionen").arg(n);
}

// ListeBart / ListeLart(company): company, code, description (stored form).
Query codeList(const char *table)
{
    // Rows are sorted by pos, then by code. The description goes out in stored form; unlike
    // getEtiketten, it is not passed through toDisplay.
    return [table](QueryCall &call) {
        QSqlQuery q =
            Sql::exec(call.ns.database(),
                      QStringLiteral("SELECT firma, code, bez FROM %1 WHERE firma = ? ORDER BY pos, code")
                          .arg(QLatin1String(table)),
                      {call.arg(0)});
        std::vector<QStringList> rows;
        while (q.next())
            rows.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
        return rows;
    };
}

// Bestellung(company, supplier, personnel code, capture, valuation, delivery type, order type)
QString purchaseOrder(MethodCall &call)
{
    // Checks run in a fixed order: supplier, order type, delivery type, valuation, then the lines.
    // The first failure returns its message, and nothing is written before all checks pass.
    QSqlDatabase &db = call.ns.database();
    const QString company = call.arg(0);
    const QString supplier = call.arg(1).trimmed();
    // The valuation is trimmed and uppercased, so " l" is accepted and stored as "L".
    const QString valuation = call.arg(4).trimmed().toUpper();
    const QString deliveryType = call.arg(5).trimmed();
    const QString orderType = call.arg(6).trimmed();

    if (supplier.isEmpty())
        return QStringLiteral("Kein Lieferant angegeben") + kNoOrder;
    const std::optional<QString> name = partnerName(db, "lieferant", company, supplier);
    if (!name)
        return QStringLiteral("Lieferant \u201e%1\u201c ist unbekannt").arg(supplier) + kNoOrder;
    if (orderType.isEmpty())
        return QStringLiteral("Keine Bestellart angegeben") + kNoOrder;
    if (!codeExists(db, "bestellart", company, orderType))
        return QStringLiteral("Bestellart \u201e%1\u201c ist unbekannt").arg(orderType) + kNoOrder;
    if (deliveryType.isEmpty())
        return QStringLiteral("Keine Lieferart angegeben") + kNoOrder;
    if (!codeExists(db, "lieferart", company, deliveryType))
        return QStringLiteral("Lieferart \u201e%1\u201c ist unbekannt").arg(deliveryType) + kNoOrder;
    // The error message quotes the argument as typed, not the normalised form.
    if (valuation != QLatin1String("D") && valuation != QLatin1String("L") && valuation != QLatin1String("A"))
        return QStringLiteral("Bewertung \u201e%1\u201c ist ung\u00fcltig (erlaubt sind D, L und A)")
                   .arg(call.arg(4)) +
               kNoOrder;

    Problems problems;
    QStringList notes;
    // The capture is parsed only after the header checks pass, so problems in the lines are not
    // reported while the header is invalid.
    const std::vector<Position> lines = positions(db, company, call.arg(3), problems, notes);
    // This happens when every line failed or every sum cancelled out. Both the problems and the
    // notes are returned so the user sees why.
    if (lines.empty())
        return QStringLiteral("Keine verwendbare Zeile") + kNoOrder + problems.text() + notesText(notes);

    Transaction transaction(db);
    // The time comes from now(); the job number, user and location come from the calling job.
    const qint64 number =
        Sql::insertId(db,
                      QStringLiteral("INSERT INTO bestellung (firma, lieferant, personal, bestellart, "
                                     "lieferart, bewertung, zeit, job, benutzer, standort) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      {company, supplier, call.arg(2).trimmed(), orderType, deliveryType, valuation, now(),
                       call.job.number(), jobUser(call.job), jobLocation(call.job)},
                      QStringLiteral("nr"));
    int pos = 0;
    Prepared insert(db, QStringLiteral("INSERT INTO bestellpos VALUES (?, ?, ?, ?, ?)"));
    // A line stores the valuation only when its quantity is negative. Example: with valuation L,
    // quantities 5 and -2 store "" and "L".
    for (const Position &p : lines)
        insert.exec({number, ++pos, p.article, toDouble(p.quantity), p.quantity < 0 ? valuation : QString()});
    transaction.commit();
    // Skipped lines and notes are appended even on success, so a partly used capture is reported.
    return QStringLiteral("Bestellung %1 f\u00fcr Lieferant %2 %3 angelegt: %4.")
               .arg(number)
               .arg(supplier, toDisplay(*name), positionsText(lines.size())) +
           problems.text() + notesText(notes);
}

// Auftrag(company, personnel code, customer, info text, capture)
QString customerOrder(MethodCall &call)
{
    // Follows the same path as purchaseOrder but checks only the customer; there are no codes and
    // no valuation. The arguments come in a different order: customer 2, personnel 1, info 3,
    // capture 4.
    QSqlDatabase &db = call.ns.database();
    const QString company = call.arg(0);
    const QString customer = call.arg(2).trimmed();
    if (customer.isEmpty())
        return QStringLiteral("Kein Kunde angegeben") + kNoCustomerOrder;
    const std::optional<QString> name = partnerName(db, "kunde", company, customer);
    if (!name)
        return QStringLiteral("Kunde \u201e%1\u201c ist unbekannt").arg(customer) + kNoCustomerOrder;

    Problems problems;
    QStringList notes;
    const std::vector<Position> lines = positions(db, company, call.arg(4), problems, notes);
    if (lines.empty())
        return QStringLiteral("Keine verwendbare Zeile") + kNoCustomerOrder + problems.text() +
               notesText(notes);

    Transaction transaction(db);
    // The info text is kept as the user typed it.
    const qint64 number =
        Sql::insertId(db,
                      QStringLiteral("INSERT INTO auftrag (firma, kunde, personal, info, zeit, job, "
                                     "benutzer, standort) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {company, customer, call.arg(1).trimmed(), call.arg(3), now(), call.job.number(),
                       jobUser(call.job), jobLocation(call.job)},
                      QStringLiteral("nr"));
    int pos = 0;
    Prepared insert(db, QStringLiteral("INSERT INTO auftragpos VALUES (?, ?, ?, ?)"));
    // Positions are numbered from 1 in the order in which the articles first appeared.
    for (const Position &p : lines)
        insert.exec({number, ++pos, p.article, toDouble(p.quantity)});
    transaction.commit();
    return QStringLiteral("Auftrag %1 f\u00fcr Kunde %2 %3 angelegt: %4.")
               .arg(number)
               .arg(customer, toDisplay(*name), positionsText(lines.size())) +
           problems.text() + notesText(notes);
}

// Artikelcode(company, capture, code): sets the code on the known articles.
QString articleCode(MethodCall &call)
{
    // Checks the code against acod, collects the distinct known articles from the capture, and
    // then writes the code into artikel.acod for each of them.
    QSqlDatabase &db = call.ns.database();
    const QString company = call.arg(0);
    const QString code = call.arg(2).trimmed();
    const QString nothing = QStringLiteral(" \u2013 es wurde nichts ge\u00e4ndert.");
    if (code.isEmpty())
        return QStringLiteral("Kein Artikelcode angegeben") + nothing;
    QSqlQuery c =
        Sql::exec(db, QStringLiteral("SELECT bez FROM acod WHERE firma = ? AND code = ?"), {company, code});
    // Only the description is read; it is converted to display form for the reply.
    if (!c.next())
        return QStringLiteral("Artikelcode \u201e%1\u201c ist unbekannt").arg(code) + nothing;
    const QString description = toDisplay(c.value(0).toString());

    Problems problems;
    ArticleLookup lookup(db, company);
    QSet<QString> articles; // each article once, however many lines name it
    // Quantities are not checked here, so a line with quantity 0 still selects its article.
    for (const CaptureLine &line : parseCapture(call.arg(1))) {
        if (!line.usable()) {
            problems.add(line);
            continue;
        }
        const Article *article = lookup.find(line.article);
        if (!article)
            problems.add(line, QStringLiteral("Artikel unbekannt"));
        else
            articles.insert(article->number);
    }
    // Known articles are written even when other lines failed; nothing is written only when no
    // article was found.
    if (articles.isEmpty())
        return QStringLiteral("Keine verwendbare Zeile") + nothing + problems.text();
    Transaction transaction(db);
    Prepared update(db, QStringLiteral("UPDATE artikel SET acod = ? WHERE firma = ? AND nummer = ?"));
    // The order in which a QSet is iterated is unspecified; here each update is independent, so
    // the order does not matter.
    for (const QString &number : std::as_const(articles))
        update.exec({code, company, number});
    transaction.commit();
    // The count is of distinct articles: "1 Artikel", otherwise for example "4 Artikeln".
    return QStringLiteral("Artikelcode %1 (%2) bei %3 gesetzt.")
               .arg(code, description,
                    articles.size() == 1 ? QStringLiteral("1 Artikel")
                                         : QStringLiteral("%1 Artikeln").arg(articles.size())) +
           problems.text();
}

} // namespace

// Registers the parameter lookup, the two code lists and the three order methods on the class
// passed in; registerTarvokMain calls it after the article methods.
void addOrderMethods(ServerClass &tarvok)
{
    tarvok
        // GetPara(company, area, name): a stored parameter, "" when there is none.
        .method(
            QStringLiteral("GetPara"),
            [](MethodCall &call) {
                QSqlQuery q = Sql::exec(
                    call.ns.database(),
                    QStringLiteral("SELECT wert FROM parameter WHERE firma = ? AND bereich = ? AND name = ?"),
                    {call.arg(0), call.arg(1), call.arg(2)});
                // A missing parameter gives an empty string, not an error.
                return q.next() ? q.value(0).toString() : QString();
            })
        .query(QStringLiteral("ListeBart"), codeList("bestellart"))
        .query(QStringLiteral("ListeLart"), codeList("lieferart"))
        .method(QStringLiteral("Bestellung"), purchaseOrder)
        .method(QStringLiteral("Auftrag"), customerOrder)
        .method(QStringLiteral("Artikelcode"), articleCode);
}
