// The orders and lookups against a real korvel-server with the demo data: the partner
// search with its narrowing, the criteria and code lists, purchase and customer
// orders with the rows they store, and the article code.
//
// Demo partners used here (company 1): 520 suppliers "M]LLER 001" … "M]LLER 520"
// (70001 …, search key "MUELLER …", accounts 1600/1600/1610/1620 in turn), 130 more
// such as "MEIER 1" and "\LM]HLE 1"; customers "SCHR\DER 01" … "SCHR\DER 20" (20001 …)
// in the groups A, GH, GA, PR, HK in turn.

#include "DemoServer.h"

#include "protocol/ErrorNumbers.h"
#include "server/classes/KorvelData.h"

#include <QTest>

// Every test runs against one demo server that is started once and shared by all tests.
class TestOrderClasses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void partnerSearch_data();
    void partnerSearch();
    void partnerSearchOfUnknownKind();
    void criteriaLists();
    void purchaseOrderDefaults();
    void purchaseOrder_data();
    void purchaseOrder();
    void customerOrder_data();
    void customerOrder();
    void articleCode_data();
    void articleCode();

private:
    // Because this server is shared, rows written by earlier tests remain; the order tests
    // therefore look only at numbers above the highest one seen before the call.
    DemoServer m_demo;
};

void TestOrderClasses::initTestCase()
{
    // If the start fails in initTestCase, no test of the class runs.
    QVERIFY2(m_demo.start(), qPrintable(m_demo.errorString()));
}

void TestOrderClasses::partnerSearch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    // The company, partner kind, name prefix and criteria go in; the test expects a hit count and
    // optionally the first five columns of the first row.
    QTest::addColumn<QStringList>("first"); // empty: not compared

    const QStringList firstMueller{"70001", "MÜLLER 001", "M}ller Frischdienst Bremen", "28195",
                                   "Bahnhofstra~e 2"};
    QTest::addRow("supplier prefix as the client sends it")
        << QStringList{"1", "L", "MUEL", ""} << 520 << firstMueller;
    // An umlaut in the prefix reaches the same search key as "MUEL", so the result is the same 520
    // hits.
    QTest::addRow("prefix typed with an umlaut")
        << QStringList{"1", "L", "M\u00dcL", ""} << 520 << firstMueller;
    QTest::addRow("prefix in lower case") << QStringList{"1", "L", "m\u00fcl", ""} << 520 << firstMueller;
    // "MUELLER 01" matches numbers 010 to 019, which gives 10 hits starting with 70010.
    QTest::addRow("longer prefix") << QStringList{"1", "L", "MUELLER 01", ""} << 10
                                   << QStringList{"70010", "MÜLLER 010", "M}ller Backwaren Hamburg", "20095",
                                                  "Hauptstra~e 11"};
    // The accounts repeat 1600, 1600, 1610, 1620, so half of the 520 suppliers, 260, carry 1600.
    QTest::addRow("collective account with its trailing blank")
        << QStringList{"1", "L", "MUEL", "1600 "} << 260 << firstMueller;
    // The account filter narrows the 10 hits of "MUELLER 01" to 3.
    QTest::addRow("account narrows a longer prefix")
        << QStringList{"1", "L", "MUELLER 01", "1610 "} << 3 << QStringList{};
    // An empty prefix returns all 650 suppliers (520 plus 130), with no cap on the number of rows.
    QTest::addRow("600 and more matches, all delivered")
        << QStringList{"1", "L", "", ""} << 650 << QStringList{};
    // "M" matches 525 partners, and the first row is the one whose search key sorts lowest.
    QTest::addRow("ordered by short name")
        << QStringList{"1", "L", "M", ""} << 525
        << QStringList{"70576", "MEIER 1", "Meier Fleischwaren Oldenburg", "26122", "Industriestra~e 56"};
    QTest::addRow("stored umlaut found through the key")
        << QStringList{"1", "L", "OELM", ""} << 5 << QStringList{};
    QTest::addRow("no match") << QStringList{"1", "L", "XYZ", ""} << 0 << QStringList{};
    // A count of -1 marks that the call must fail with OtherCompany, because company 2 is not the
    // login's company.
    QTest::addRow("other company than the login's")
        << QStringList{"2", "L", "MUEL", ""} << -1 << QStringList{};
    // For suppliers a fifth argument is ignored, so the count stays at 520.
    QTest::addRow("a fifth parameter does not narrow suppliers")
        << QStringList{"1", "L", "MUEL", "", "99"} << 520 << firstMueller;
    QTest::addRow("customers") << QStringList{"1", "K", "SCHR", "", ""} << 20
                               << QStringList{"20001", "SCHRÖDER 01", "Schr|der Hamburg", "20095",
                                              "Hauptstra~e 1"};
    // The five groups repeat over the 20 customers, so each group holds 4 of them.
    QTest::addRow("one-character group with its blank")
        << QStringList{"1", "K", "SCHR", "A ", ""} << 4 << QStringList{};
    QTest::addRow("two-character group") << QStringList{"1", "K", "SCHR", "GH", ""} << 4 << QStringList{};
    QTest::addRow("postcode prefix") << QStringList{"1", "K", "SCHR", "", "24"} << 5 << QStringList{};
    QTest::addRow("group and postcode")
        << QStringList{"1", "K", "SCHR", "A ", "24"} << 1
        << QStringList{"20011", "SCHRÖDER 11", "Schr|der Kiel", "24103", "Hauptstra~e 11"};
    // With the postcode argument left out, the result equals the row with "A " and no postcode.
    QTest::addRow("customers with four parameters")
        << QStringList{"1", "K", "SCHR", "A "} << 4 << QStringList{};
}

// Expected failures are checked by their error number alone. Otherwise the test checks the count
// and the first row, and every row must be six wide with an empty sixth field.
void TestOrderClasses::partnerSearch()
{
    QFETCH(QStringList, args);
    QFETCH(int, count);
    QFETCH(QStringList, first);
    // failureOf runs the call and hands back the error it raised, and the test compares only that
    // error's number.
    if (count < 0) {
        QCOMPARE(failureOf([&] {
                     m_demo.query(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"),
                                  QVariantList(args.begin(), args.end()), 6);
                 }).number,
                 ErrorNumber::OtherCompany);
        return;
    }
    const QList<QStringList> rows = m_demo.query(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"),
                                                 QVariantList(args.begin(), args.end()), 6);
    QCOMPARE(rows.size(), count);
    if (!first.isEmpty())
        QCOMPARE(rows.front().mid(0, 5), first);
    // Every hit starts with the key, and the hits come in the order of their keys.
    const QString key = Korvel::searchKey(args.at(2));
    QString previous;
    for (const QStringList &row : rows) {
        QCOMPARE(row.size(), 6);
        QCOMPARE(row.at(5), QString()); // five columns only
        const QString rowKey = Korvel::searchKey(row.at(1));
        QVERIFY2(rowKey.startsWith(key), qPrintable(row.join(QLatin1Char('|'))));
        // previous starts empty, so the first row always passes; after that the keys must not
        // decrease.
        QVERIFY2(previous <= rowKey, qPrintable(previous + QStringLiteral(" > ") + rowKey));
        previous = rowKey;
    }
}

// An unknown partner kind must fail with BadArgument, and the error text must name the parameter.
void TestOrderClasses::partnerSearchOfUnknownKind()
{
    const ServerError e = failureOf([&] {
        m_demo.query(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"), {"1", "X", "MUEL", ""}, 5);
    });
    QCOMPARE(e.number, Korvel::Error::BadArgument);
    QVERIFY2(e.text.contains(QStringLiteral("Partnerart")), qPrintable(e.text));
}

// Compares three lookup lists in full: the collective accounts for suppliers, the customer groups,
// and the article codes used below in articleCode.
void TestOrderClasses::criteriaLists()
{
    QCOMPARE(m_demo.query(QStringLiteral("KV.KontoSammelKontoKreis"), QStringLiteral("SaKontoBez"),
                          {"1", "L", "", ""}, 2),
             (QList<QStringList>{{"1600", "Verbindlichkeiten Inland"},
                                 {"1610", "Verbindlichkeiten EU-Ausland"},
                                 {"1620", "Verbindlichkeiten Gro~h{ndler"}}));
    // "J": the active groups only.
    QCOMPARE(
        m_demo.query(QStringLiteral("KV.ParKundenGruppen"), QStringLiteral("Gruppen"), {"1", "", "J"}, 2),
        (QList<QStringList>{{"A", "Stammkunden"},
                            {"GA", "Gastronomie"},
                            {"GH", "Gro~h{ndler"},
                            {"HK", "Handelsketten"},
                            {"PR", "Privatkunden"}}));
    QCOMPARE(m_demo.query(QStringLiteral("KV.ParACOD"), QStringLiteral("Liste"), {"1"}, 2),
             (QList<QStringList>{{"1", "Neuheit"},
                                 {"2", "Aktionsartikel"},
                                 {"3", "Saisonartikel"},
                                 {"4", "Sonderposten"},
                                 {"5", "Auslauf"},
                                 {"9", "Bestellsperre"}}));
}

// The defaults name entries of the lists, so the dialog can select them.
void TestOrderClasses::purchaseOrderDefaults()
{
    // Reads a parameter of company 1 under "MDE"; an unknown name returns an empty string, as
    // DefNix shows.
    auto para = [&](const char *name) {
        return m_demo.tarvok(QStringLiteral("GetPara"), {"1", "MDE", QString::fromLatin1(name)});
    };
    const QList<QStringList> orderTypes =
        m_demo.query(QStringLiteral("Tarvok.Main"), QStringLiteral("ListeBart"), {"1"}, 3);
    const QList<QStringList> deliveryTypes =
        m_demo.query(QStringLiteral("Tarvok.Main"), QStringLiteral("ListeLart"), {"1"}, 3);
    QCOMPARE(orderTypes, (QList<QStringList>{{"1", "NB", "Normalbestellung"},
                                             {"1", "EB", "Eilbestellung"},
                                             {"1", "SG", "Streckengesch{ft"},
                                             {"1", "AB", "Aktionsbestellung"}}));
    // Only the size and the last entry of the delivery types are fixed here.
    QCOMPARE(deliveryTypes.size(), 4);
    QCOMPARE(deliveryTypes.back(), (QStringList{"1", "FH", "Frei Haus (K}hlfahrzeug)"}));

    QCOMPARE(para("DefBestart"), QStringLiteral("NB"));
    QCOMPARE(para("DefLiefart"), QStringLiteral("SP"));
    QCOMPARE(para("DefBew"), QStringLiteral("L"));
    QCOMPARE(para("DefNix"), QString());
    // The default delivery type must appear in the delivery type list.
    QVERIFY(std::any_of(deliveryTypes.begin(), deliveryTypes.end(),
                        [&](const QStringList &row) { return row.at(1) == para("DefLiefart"); }));
    // Asking for a company other than the login's must fail with OtherCompany.
    QCOMPARE(failureOf([&] {
                 m_demo.query(QStringLiteral("Tarvok.Main"), QStringLiteral("ListeBart"), {"2"}, 3);
             }).number,
             ErrorNumber::OtherCompany);
}

void TestOrderClasses::purchaseOrder_data()
{
    QTest::addColumn<QString>("supplier");
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("valuation");
    QTest::addColumn<QString>("deliveryType");
    QTest::addColumn<QString>("orderType");
    QTest::addColumn<QStringList>("phrases");
    // supplier|personnel|order type|delivery type|valuation|user|location, and the
    // positions article|quantity|valuation; nothing stored when positions is empty.
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("positions");

    // A capture with one valid line, shared by the rows that test the header fields.
    const QString capture = QStringLiteral("10001;2\r\n");
    QTest::addRow("duplicates add up, negative quantities valued, unusable lines named")
        << "70001"
        << "10001;2\r\n4006381000017;3\r\n10002;-1\r\n4711;1\r\nabc\r\n10004;0\r\n"
        << "L"
        << "SP"
        << "NB"
        << QStringList{"f\u00fcr Lieferant 70001 M\u00fcller Frischdienst Bremen angelegt: 2 Positionen.",
                       "Zeile 4 (4711;1): Artikel unbekannt", "Zeile 5 (abc): kein",
                       "Zeile 6 (10004;0): Menge 0"}
        << "70001|MUS|NB|SP|L|MUS|02" << QStringList{"10001|5|", "10002|-1|L"};
    // Both a comma and a point work as the decimal mark, and both CRLF and LF end a line: 1.5 plus
    // 0.25 gives 1.75.
    QTest::addRow("decimal quantities")
        << "70002"
        << "10001;1,5\r\n10001;0.25\n"
        << "D"
        << "PD"
        << "EB" << QStringList{"1 Position."} << "70002|MUS|EB|PD|D|MUS|02" << QStringList{"10001|1.75|"};
    // 2 and -2 cancel for 10001, which leaves a single position for 10002.
    QTest::addRow("quantities that cancel out")
        << "70003"
        << "10001;2\r\n10001;-2\r\n10002;1\r\n"
        << "A"
        << "SA"
        << "SG" << QStringList{"1 Position.", "Artikel 10001: die Mengen heben sich auf"}
        << "70003|MUS|SG|SA|A|MUS|02" << QStringList{"10002|1|"};
    // The blanks are trimmed, so 70004 is stored.
    QTest::addRow("blanks around the supplier number")
        << " 70004 " << capture << "L"
        << "SP"
        << "NB" << QStringList{"Lieferant 70004 "} << "70004|MUS|NB|SP|L|MUS|02" << QStringList{"10001|2|"};
    const QString none = QStringLiteral("es wurde keine Bestellung angelegt");
    QTest::addRow("unknown supplier")
        << "99999" << capture << "L"
        << "SP"
        << "NB" << QStringList{"Lieferant \u201e99999\u201c ist unbekannt", none} << "" << QStringList{};
    QTest::addRow("no supplier") << "" << capture << "L"
                                 << "SP"
                                 << "NB" << QStringList{"Kein Lieferant angegeben", none} << ""
                                 << QStringList{};
    QTest::addRow("no order type") << "70001" << capture << "L"
                                   << "SP"
                                   << "" << QStringList{"Keine Bestellart angegeben", none} << ""
                                   << QStringList{};
    QTest::addRow("unknown order type")
        << "70001" << capture << "L"
        << "SP"
        << "ZZ" << QStringList{"Bestellart \u201eZZ\u201c ist unbekannt", none} << "" << QStringList{};
    QTest::addRow("no delivery type")
        << "70001" << capture << "L"
        << ""
        << "NB" << QStringList{"Keine Lieferart angegeben", none} << "" << QStringList{};
    QTest::addRow("unknown delivery type")
        << "70001" << capture << "L"
        << "ZZ"
        << "NB" << QStringList{"Lieferart \u201eZZ\u201c ist unbekannt", none} << "" << QStringList{};
    QTest::addRow("unknown valuation")
        << "70001" << capture << "X"
        << "SP"
        << "NB" << QStringList{"Bewertung \u201eX\u201c ist ung\u00fcltig", none} << "" << QStringList{};
    // When no line is usable nothing is stored, yet the reply still names the rejected lines.
    QTest::addRow("no usable line") << "70001"
                                    << "4711;1\r\n10001;0\r\n"
                                    << "L"
                                    << "SP"
                                    << "NB"
                                    << QStringList{"Keine verwendbare Zeile", none, "Zeile 1 (4711;1)"} << ""
                                    << QStringList{};
}

// Creates a purchase order through tarvok. It checks the reply phrases, the single new header row,
// the reply's leading order number and the positions in order.
void TestOrderClasses::purchaseOrder()
{
    QFETCH(QString, supplier);
    QFETCH(QString, capture);
    QFETCH(QString, valuation);
    QFETCH(QString, deliveryType);
    QFETCH(QString, orderType);
    QFETCH(QStringList, phrases);
    QFETCH(QString, order);
    QFETCH(QStringList, positions);

    // The highest order number before the call; nr > before then isolates the order made by this
    // call.
    const QString before = m_demo.sql(QStringLiteral("SELECT COALESCE(MAX(nr), 0) FROM bestellung")).value(0);
    const QString reply = m_demo.tarvok(QStringLiteral("Bestellung"),
                                        {"1", supplier, "MUS", capture, valuation, deliveryType, orderType});
    QString missing;
    // containsAll writes the phrases it could not find into missing, and that text becomes the
    // failure message.
    QVERIFY2(containsAll(reply, phrases, &missing), qPrintable(missing));

    const QStringList orders =
        m_demo.sql(QStringLiteral("SELECT nr, lieferant, personal, bestellart, lieferart, "
                                  "bewertung, benutzer, standort FROM bestellung WHERE nr > ?"),
                   {before});
    // An empty positions list means no order row may exist.
    if (positions.isEmpty()) {
        QCOMPARE(orders, QStringList());
        return;
    }
    QCOMPARE(orders.size(), 1);
    // The first field is the order number, and the remaining fields must equal the expected
    // header.
    const QString number = orders[0].section(QLatin1Char('|'), 0, 0);
    QCOMPARE(orders[0].section(QLatin1Char('|'), 1), order);
    QVERIFY2(reply.startsWith(QStringLiteral("Bestellung %1 ").arg(number)), qPrintable(reply));
    QCOMPARE(
        m_demo.sql(QStringLiteral("SELECT artikel, menge, bewertung FROM bestellpos WHERE bestellung = ? "
                                  "ORDER BY pos"),
                   {number}),
        positions);
}

void TestOrderClasses::customerOrder_data()
{
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<QStringList>("positions"); // article|quantity; nothing stored when empty

    // 2 plus 1 gives 3 for 10001, while -1 for 10002 stays a separate position.
    QTest::addRow("with an info text")
        << "20001"
        << "Bitte bis Freitag liefern \u2013 Gr\u00fc\u00dfe"
        << "10001;2\r\n10001;1\r\n10002;-1\r\n4711;1\r\n"
        << QStringList{"f\u00fcr Kunde 20001 Schr\u00f6der Hamburg angelegt: 2 Positionen.",
                       "Zeile 4 (4711;1): Artikel unbekannt"}
        << QStringList{"10001|3", "10002|-1"};
    // The capture code 40000206 is expected to be stored as article 10020.
    QTest::addRow("with an empty info text") << "20002"
                                             << ""
                                             << "40000206;4\r\n"
                                             << QStringList{"1 Position."} << QStringList{"10020|4"};
    QTest::addRow("unknown customer")
        << "29999"
        << "Info"
        << "10001;1\r\n"
        << QStringList{"Kunde \u201e29999\u201c ist unbekannt", "es wurde kein Auftrag angelegt"}
        << QStringList{};
    QTest::addRow("no customer") << ""
                                 << ""
                                 << "10001;1\r\n"
                                 << QStringList{"Kein Kunde angegeben"} << QStringList{};
    QTest::addRow("no usable line") << "20001"
                                    << ""
                                    << "abc\r\n"
                                    << QStringList{"Keine verwendbare Zeile", "Zeile 1 (abc)"}
                                    << QStringList{};
}

// Uses the same pattern as purchaseOrder, for customer orders.
void TestOrderClasses::customerOrder()
{
    QFETCH(QString, customer);
    QFETCH(QString, info);
    QFETCH(QString, capture);
    QFETCH(QStringList, phrases);
    QFETCH(QStringList, positions);

    const QString before = m_demo.sql(QStringLiteral("SELECT COALESCE(MAX(nr), 0) FROM auftrag")).value(0);
    const QString reply = m_demo.tarvok(QStringLiteral("Auftrag"), {"1", "MUS", customer, info, capture});
    QString missing;
    QVERIFY2(containsAll(reply, phrases, &missing), qPrintable(missing));

    // This query returns each column as its own string, so the fields are compared by position.
    const QList<QStringList> orders = m_demo.server.sql(
        QStringLiteral("SELECT nr, kunde, personal, info, benutzer FROM auftrag WHERE nr > ?"), {before});
    if (positions.isEmpty()) {
        QCOMPARE(orders, QList<QStringList>{});
        return;
    }
    QCOMPARE(orders.size(), 1);
    const QString number = orders[0].at(0);
    // Both the personnel and the user are expected to be the MUS sent with the call.
    QCOMPARE(orders[0].mid(1), (QStringList{customer, "MUS", info, "MUS"}));
    QVERIFY2(reply.startsWith(QStringLiteral("Auftrag %1 ").arg(number)), qPrintable(reply));
    QCOMPARE(
        m_demo.sql(QStringLiteral("SELECT artikel, menge FROM auftragpos WHERE auftrag = ? ORDER BY pos"),
                   {number}),
        positions);
}

void TestOrderClasses::articleCode_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("phrases");
    // Each row also carries the expected codes of 10001, 10002 and 10004, in that order, joined
    // with "|".
    QTest::addColumn<QString>("after"); // codes of 10001, 10002, 10004; before: all empty

    // The capture names 10001 twice, plus a code that resolves to 10002 and an unknown 4711, so
    // the reply counts 2 articles.
    const QString capture = QStringLiteral("10001;1\r\n4006381000024;2\r\n10001;1\r\n4711;1\r\n");
    QTest::addRow("Auslauf") << capture << "5"
                             << QStringList{"Artikelcode 5 (Auslauf) bei 2 Artikeln gesetzt.",
                                            "Zeile 4 (4711;1): Artikel unbekannt"}
                             << "5|5|";
    // The code is trimmed to 9, and only 10004 is changed.
    QTest::addRow("code with blanks")
        << "10004;1\r\n"
        << " 9 " << QStringList{"Artikelcode 9 (Bestellsperre) bei 1 Artikel"} << "||9";
    // An unknown code changes nothing, so all three codes stay empty.
    QTest::addRow("unknown code") << capture << "77"
                                  << QStringList{"Artikelcode \u201e77\u201c ist unbekannt",
                                                 "nichts ge\u00e4ndert"}
                                  << "||";
    QTest::addRow("no code") << capture << ""
                             << QStringList{"Kein Artikelcode angegeben", "nichts ge\u00e4ndert"} << "||";
    QTest::addRow("no usable line") << "4711;1\r\n"
                                    << "5" << QStringList{"Keine verwendbare Zeile", "nichts ge\u00e4ndert"}
                                    << "||";
}

void TestOrderClasses::articleCode()
{
    QFETCH(QString, capture);
    QFETCH(QString, code);
    QFETCH(QStringList, phrases);
    QFETCH(QString, after);
    // Clears the three codes first, so each row starts from empty regardless of what earlier rows
    // set on the shared server.
    m_demo.server.sql(
        QStringLiteral("UPDATE artikel SET acod = '' WHERE nummer IN ('10001', '10002', '10004')"));
    const QString reply = m_demo.tarvok(QStringLiteral("Artikelcode"), {"1", capture, code});
    QString missing;
    QVERIFY2(containsAll(reply, phrases, &missing), qPrintable(missing));
    // The codes are ordered by article number and joined with "|", so "5|5|" means 10001 and 10002
    // were set and 10004 was not.
    QCOMPARE(
        m_demo
            .sql(QStringLiteral("SELECT acod FROM artikel WHERE firma = '1' AND nummer IN ('10001', '10002', "
                                "'10004') ORDER BY nummer"))
            .join(QLatin1Char('|')),
        after);
}

QTEST_GUILESS_MAIN(TestOrderClasses)
#include "TestOrderClasses.moc"
