// Tarvok.Main's article actions against a real korvel-server with the demo data:
// capture texts against the replies and the rows they leave in the database.
//
// Demo articles used here (company 1): 10001 "K{se Gouda jung 250 g" EAN 4006381000017
// Regal A-01-1; 10002 EAN 4006381000024 Regal A-01-2; 10003 with its own label type 12;
// 10017 without shelf place; 10020 EAN-8 40000206. Printers PR-KASSE-1 (defaults 5 and
// 7) and PR-LAGER (5 and 8).

#include "DemoServer.h"

#include "protocol/ErrorNumbers.h"
#include "server/classes/KorvelData.h"

#include <QTest>

// Qt test case that drives the Tarvok.Main article methods against one running demo server; every
// test function shares that server and its database, so rows and flags written by one test
// function stay visible to the ones run after it.
class TestArticleMethods : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quantities_data();
    void quantities();
    void labels_data();
    void labels();
    void activeFlags_data();
    void activeFlags();
    void captureReplies_data();
    void captureReplies();
    void summary_data();
    void summary();
    void articleInfo_data();
    void articleInfo();
    void articleInfoAuditAndLimits();
    void articleNumberBeforeEan_data();
    void articleNumberBeforeEan();
    void articleInfoRefusedBeforeLogin();

private:
    // Started once in initTestCase and used by every test; changes made through it are not rolled
    // back between rows or test functions.
    DemoServer m_demo;
};

void TestArticleMethods::initTestCase()
{
    // Every later test needs the server, so a failed start ends the whole case with the server's
    // own error text as the message.
    QVERIFY2(m_demo.start(), qPrintable(m_demo.errorString()));
}

// The quantity field as branches type it: decimal comma or point, blanks anywhere.
void TestArticleMethods::quantities_data()
{
    // Each row is a single capture line in the form article;quantity[;remark].
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("problem"); // empty: usable
    // Quantity in thousandths, as parseCapture stores it: "2,5" gives 2500 and " 0.125 " gives
    // 125; only checked when problem is empty.
    QTest::addColumn<qint64>("milli");
    QTest::addRow("whole") << "10001;3"
                           << "" << qint64(3000);
    QTest::addRow("decimal comma") << "10001;2,5"
                                   << "" << qint64(2500);
    QTest::addRow("decimal point and blanks") << " 10001 ; 0.125 "
                                              << "" << qint64(125);
    // Blanks inside the number are dropped before parsing, so "1 2" reads as 12 and gives 12000.
    QTest::addRow("blank inside") << "10001;1 2"
                                  << "" << qint64(12000);
    QTest::addRow("leading zeros") << "10001;0005"
                                   << "" << qint64(5000);
    // A missing whole part counts as zero: ",5" is 0.5, which gives 500.
    QTest::addRow("no digits before the comma") << "10001;,5"
                                                << "" << qint64(500);
    // Parsing accepts a negative quantity; the label methods reject it later with their own rule
    // on the number of labels.
    QTest::addRow("negative") << "10001;-4"
                              << "" << qint64(-4000);
    // A third field is ignored by the quantity parser; ArtikelRegal and EANTest replace it in
    // their replies.
    QTest::addRow("remark after the quantity") << "10001;2;Regal A-01-1"
                                               << "" << qint64(2000);
    QTest::addRow("letters") << "10001;x"
                             << "Menge \u201ex\u201c ung\u00fcltig" << qint64(0);
    QTest::addRow("unit after the number") << "10001;3 Stk"
                                           << "ung\u00fcltig" << qint64(0);
    QTest::addRow("exponent") << "10001;1e3"
                              << "ung\u00fcltig" << qint64(0);
    QTest::addRow("two separators") << "10001;1,2,3"
                                    << "ung\u00fcltig" << qint64(0);
    // Thousandths hold three decimals, so a fourth one is refused instead of being rounded away.
    QTest::addRow("four decimals") << "10001;1,2345"
                                   << "Nachkommastellen" << qint64(0);
    // A 13-digit number in the quantity field is refused as too large rather than being taken for
    // a scanned EAN.
    QTest::addRow("EAN in the quantity") << "10001;4006381000017"
                                         << "zu gro\u00df" << qint64(0);
    QTest::addRow("only a sign") << "10001;-"
                                 << "ung\u00fcltig" << qint64(0);
    QTest::addRow("no quantity") << "10001;"
                                 << "Menge fehlt" << qint64(0);
    QTest::addRow("no article") << " ;2"
                                << "Artikel fehlt" << qint64(0);
    QTest::addRow("no separator") << "10001"
                                  << "kein \u201e;\u201c" << qint64(0);
    QTest::addRow("blanks only") << "   "
                                 << "leere Zeile" << qint64(0);
}

void TestArticleMethods::quantities()
{
    QFETCH(QString, line);
    QFETCH(QString, problem);
    QFETCH(qint64, milli);
    // Parsed locally without the server; one input line must give exactly one CaptureLine, whether
    // usable or not.
    const std::vector<Korvel::CaptureLine> lines = Korvel::parseCapture(line);
    QCOMPARE(lines.size(), size_t(1));
    if (problem.isEmpty()) {
        QVERIFY2(lines[0].usable(), qPrintable(lines[0].problem));
        QCOMPARE(lines[0].article, QStringLiteral("10001"));
        QCOMPARE(lines[0].milli, milli);
    } else {
        // Only a fragment of the message is compared, so the reason texts can be worded around it.
        QVERIFY2(lines[0].problem.contains(problem), qPrintable(lines[0].problem));
    }
}

void TestArticleMethods::labels_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("labelType");
    // Phrases that must all appear somewhere in the reply, in any order.
    QTest::addColumn<QStringList>("phrases");
    // The print job's printer|kind|asked label type|user|location and its lines
    // line|article|label type|count; no job at all when lines is empty.
    QTest::addColumn<QString>("job");
    QTest::addColumn<QStringList>("lines");

    // Printer defaults per the header: PR-KASSE-1 uses 5 for article labels and 7 for shelf
    // labels, PR-LAGER uses 5 and 8.
    const QString cash = QStringLiteral("PR-KASSE-1");
    QTest::addRow("known EAN") << "ArtikelEtikett"
                               << "4006381000017;1\r\n"
                               << cash << "5"
                               << QStringList{"Druckauftrag", "an PR-KASSE-1: 1 Artikeletikett aus 1 Zeile",
                                              "5 Preisetikett"}
                               << "PR-KASSE-1|Artikel|5|MUS|02" << QStringList{"1|10001|5|1"};
    // For label methods the quantity is the number of labels, so "10002;3" asks for three labels
    // of one article.
    QTest::addRow("article number, quantity is the number of labels")
        << "ArtikelEtikett"
        << "10002;3\r\n"
        << cash << "5" << QStringList{"3 Artikeletiketten aus 1 Zeile"} << "PR-KASSE-1|Artikel|5|MUS|02"
        << QStringList{"1|10002|5|3"};
    QTest::addRow("EAN-8") << "ArtikelEtikett"
                           << "40000206;2\r\n"
                           << cash << "12" << QStringList{"12 Angebotsetikett"}
                           << "PR-KASSE-1|Artikel|12|MUS|02" << QStringList{"1|10020|12|2"};
    // The job keeps the label type as asked, which is empty here, while each line stores the type
    // actually used: 10003 takes its own type 12 and 10001 falls back to the printer's 5.
    QTest::addRow("no label type: the article's own, else the printer's")
        << "ArtikelEtikett"
        << "10003;1\r\n10001;1\r\n"
        << cash << "" << QStringList{"Vorgabe von Artikel oder Drucker"} << "PR-KASSE-1|Artikel||MUS|02"
        << QStringList{"1|10003|12|1", "2|10001|5|1"};
    // With no type asked, a shelf label on PR-LAGER takes that printer's shelf default, 8, and not
    // the article's own type 12.
    QTest::addRow("shelf labels take the printer's shelf default")
        << "RegalEtikett"
        << "10003;1\r\n"
        << "PR-LAGER"
        << "" << QStringList{"1 Regaletikett aus 1 Zeile", "Vorgabe des Druckers"} << "PR-LAGER|Regal||MUS|02"
        << QStringList{"1|10003|8|1"};
    // The same article twice gives two job lines, 1 and 2, not one merged line, and 1 + 2 = 3
    // labels in all.
    QTest::addRow("duplicate lines print once each")
        << "RegalEtikett"
        << "10001;1\r\n10001;2\r\n"
        << cash << "7" << QStringList{"3 Regaletiketten aus 2 Zeilen"} << "PR-KASSE-1|Regal|7|MUS|02"
        << QStringList{"1|10001|7|1", "2|10001|7|2"};
    QTest::addRow("blanks around the fields, LF line ends, no final break")
        << "ArtikelEtikett"
        << " 4006381000017 ; 2 \n10002;1" << cash << "5" << QStringList{"3 Artikeletiketten"}
        << "PR-KASSE-1|Artikel|5|MUS|02" << QStringList{"1|10001|5|2", "2|10002|5|1"};
    QTest::addRow("unusable lines are named with their reason")
        << "ArtikelEtikett"
        << "10001;1\r\n4711;1\r\nabc\r\n10002;x\r\n\r\n10004;1,5\r\n;2\r\n10005;0\r\n10006;1\r\n"
        << cash << "5"
        << QStringList{"2 Artikeletiketten aus 2 Zeilen",
                       "Nicht verwendet wurden 7 Zeilen:",
                       "Zeile 2 (4711;1): Artikel unbekannt",
                       "Zeile 3 (abc): kein \u201e;\u201c",
                       "Zeile 4 (10002;x): Menge \u201ex\u201c ung\u00fcltig",
                       "Zeile 5: leere Zeile",
                       "Zeile 6 (10004;1,5): Anzahl Etiketten muss eine ganze Zahl von 1 bis 999 sein",
                       "Zeile 7 (;2): Artikel fehlt",
                       "Zeile 8 (10005;0): Anzahl Etiketten"}
        << "PR-KASSE-1|Artikel|5|MUS|02" << QStringList{"1|10001|5|1", "9|10006|5|1"};
    // An unknown printer, an empty printer or an unknown label type refuses the whole request, so
    // no job row is written at all.
    QTest::addRow("unknown printer") << "ArtikelEtikett"
                                     << "10001;1\r\n"
                                     << "PR-NIX"
                                     << "5"
                                     << QStringList{"Drucker \u201ePR-NIX\u201c ist unbekannt",
                                                    "nichts gedruckt"}
                                     << "" << QStringList{};
    QTest::addRow("no printer") << "RegalEtikett"
                                << "10001;1\r\n"
                                << ""
                                << "7" << QStringList{"Kein Drucker angegeben", "nichts gedruckt"} << ""
                                << QStringList{};
    QTest::addRow("unknown label type")
        << "ArtikelEtikett"
        << "10001;1\r\n"
        << cash << "99" << QStringList{"Etikettenart \u201e99\u201c ist unbekannt", "nichts gedruckt"} << ""
        << QStringList{};
    // Twenty-one lines of 999 labels each make 21 × 999 = 20979, which is above the limit of 20000
    // per job, so nothing is printed.
    QTest::addRow("more labels than a job takes")
        << "ArtikelEtikett" << QStringLiteral("10001;999\r\n").repeated(21) << cash << "5"
        << QStringList{"keine Artikeletiketten gedruckt: 20979 Etiketten sind zu viele",
                       "h\u00f6chstens 20000"}
        << "" << QStringList{};
    // When no line is usable no job is created, yet the reply still lists the unusable lines.
    QTest::addRow("no usable line") << "ArtikelEtikett"
                                    << "4711;1\r\nabc\r\n"
                                    << cash << "5"
                                    << QStringList{"keine Artikeletiketten gedruckt",
                                                   "Zeile 1 (4711;1): Artikel unbekannt"}
                                    << "" << QStringList{};
}

void TestArticleMethods::labels()
{
    QFETCH(QString, method);
    QFETCH(QString, capture);
    QFETCH(QString, printer);
    QFETCH(QString, labelType);
    QFETCH(QStringList, phrases);
    QFETCH(QString, job);
    QFETCH(QStringList, lines);

    // Highest job number before the call; only jobs with a greater number are taken as written by
    // this call, which keeps rows left by earlier rows out of the check.
    const QString before =
        m_demo.sql(QStringLiteral("SELECT COALESCE(MAX(nr), 0) FROM druckauftrag")).value(0);
    // Every call is made for company 1, the company the demo login belongs to.
    const QString reply = m_demo.tarvok(method, {QStringLiteral("1"), capture, printer, labelType});
    QString missing;
    QVERIFY2(containsAll(reply, phrases, &missing), qPrintable(missing));

    const QStringList jobs = m_demo.sql(
        QStringLiteral(
            "SELECT nr, drucker, art, etikettart, benutzer, standort FROM druckauftrag WHERE nr > ?"),
        {before});
    // Rows that expect no lines must leave no new job behind.
    if (lines.isEmpty()) {
        QCOMPARE(jobs, QStringList());
        return;
    }
    QCOMPARE(jobs.size(), 1);
    // The first field is the job number; the rest of the row, from the printer on, is compared
    // with the expected job text.
    const QString number = jobs[0].section(QLatin1Char('|'), 0, 0);
    QCOMPARE(jobs[0].section(QLatin1Char('|'), 1), job);
    // The reply must begin with the number of the job just written, followed by a blank.
    QVERIFY2(reply.startsWith(QStringLiteral("Druckauftrag %1 ").arg(number)), qPrintable(reply));
    // Lines are read in pos order and must match the expected line|article|label type|count rows
    // exactly.
    QCOMPARE(m_demo.sql(
                 QStringLiteral("SELECT zeile, artikel, etikettart, anzahl FROM druckzeile WHERE auftrag = ? "
                                "ORDER BY pos"),
                 {number}),
             lines);
}

void TestArticleMethods::activeFlags_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("flag"); // third argument of ArtikelAktivkennzeichen
    QTest::addColumn<QStringList>("phrases");
    // Joined in article-number order, which matches the order of the SELECT at the end of
    // activeFlags.
    QTest::addColumn<QString>("after"); // flags of 10001, 10002, 10004, 10005; before: N N J Z

    const QString unchanged = QStringLiteral("N N J Z");
    QTest::addRow("activate by EAN and article number")
        << "ArtikelAktivieren"
        << "4006381000017;1\r\n10002;1\r\n"
        << "" << QStringList{"2 Artikel aktiviert."} << "J J J Z";
    // 10001 appears twice but counts as one changed article; the unknown 4711 is reported by its
    // line and does not stop the change.
    QTest::addRow("activate: duplicates count once, unknown named")
        << "ArtikelAktivieren"
        << "10001;1\r\n10001;5\r\n4711;1\r\n"
        << "" << QStringList{"1 Artikel aktiviert.", "Zeile 3 (4711;1): Artikel unbekannt"} << "J N J Z";
    QTest::addRow("deactivate") << "ArtikelDeaktivieren"
                                << "10004;1\r\n10005;1"
                                << "" << QStringList{"2 Artikel deaktiviert."} << "N N N N";
    QTest::addRow("flag Z") << "ArtikelAktivkennzeichen"
                            << "10001;1\r\n10004;1\r\n"
                            << "Z" << QStringList{"Aktivkennzeichen Z bei 2 Artikeln gesetzt."} << "Z N Z Z";
    // The flag is trimmed, so " J " sets J.
    QTest::addRow("flag with blanks around it")
        << "ArtikelAktivkennzeichen"
        << "10005;1\r\n"
        << " J " << QStringList{"Aktivkennzeichen J bei 1 Artikel gesetzt."} << "N N J J";
    // Each of these flags, including the empty one and lowercase "j", refuses the whole call and
    // leaves all four flags as they were.
    for (const char *flag : {"X", "", "JN", "j", "1"})
        QTest::addRow("flag \"%s\" refused", flag)
            << "ArtikelAktivkennzeichen"
            << "10001;1\r\n10004;1\r\n"
            << flag
            << QStringList{QStringLiteral("Aktivkennzeichen \u201e%1\u201c ist ung\u00fcltig")
                               .arg(QLatin1String(flag)),
                           "nichts ge\u00e4ndert"}
            << unchanged;
    QTest::addRow("no usable line") << "ArtikelAktivieren"
                                    << "abc\r\n10001;x\r\n"
                                    << ""
                                    << QStringList{"kein Artikel ge\u00e4ndert", "Zeile 1 (abc)",
                                                   "Zeile 2 (10001;x): Menge"}
                                    << unchanged;
    // No phrases: this row is run for company 2 and expects a refusal instead of a reply.
    QTest::addRow("article of another company") << "ArtikelAktivieren"
                                                << "10001;1\r\n"
                                                << "" << QStringList{} << unchanged;
}

void TestArticleMethods::activeFlags()
{
    QFETCH(QString, method);
    QFETCH(QString, capture);
    QFETCH(QString, flag);
    QFETCH(QStringList, phrases);
    QFETCH(QString, after);

    // Resets the four flags to N N J Z before every row, since each row changes them and the
    // server keeps the changes.
    m_demo.server.sql(
        QStringLiteral("UPDATE artikel SET aktiv = CASE nummer WHEN '10004' THEN 'J' WHEN '10005' "
                       "THEN 'Z' ELSE 'N' END WHERE nummer IN ('10001', '10002', '10004', '10005')"));
    // The company is chosen by the data tag, so renaming that row in activeFlags_data would
    // silently run it for company 1.
    const QString company =
        QLatin1String(QTest::currentDataTag()) == QLatin1String("article of another company")
            ? QStringLiteral("2")
            : QStringLiteral("1");
    QStringList args{company, capture};
    // Only ArtikelAktivkennzeichen takes the flag as a third argument; the other two methods get
    // two.
    if (method == QLatin1String("ArtikelAktivkennzeichen"))
        args.append(flag);
    if (company == QLatin1String("1")) {
        const QString reply = m_demo.tarvok(method, args);
        QString missing;
        QVERIFY2(containsAll(reply, phrases, &missing), qPrintable(missing));
    } else {
        // The login is for company 1.
        QCOMPARE(failureOf([&] { m_demo.tarvok(method, args); }).number, ErrorNumber::OtherCompany);
    }
    // Reads the flags of company 1 only, so even the refused company 2 row must leave N N J Z in
    // place.
    QCOMPARE(m_demo
                 .sql(QStringLiteral("SELECT aktiv FROM artikel WHERE firma = '1' AND nummer IN "
                                     "('10001', '10002', '10004', '10005') ORDER BY nummer"))
                 .join(QLatin1Char(' ')),
             after);
}

// ArtikelRegal and EANTest answer a new capture text, line for line.
void TestArticleMethods::captureReplies_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QString>("reply");

    // Each line is answered with its article and quantity fields and a third field holding the
    // shelf place or the reason; empty lines stay empty, and a line with no ";" gets an empty
    // quantity field.
    QTest::addRow("shelf places")
        << "ArtikelRegal"
        << "4006381000017;1\r\n10017;2\r\n4711;1\r\n\r\nabc\r\n10002;x\r\n"
        << "4006381000017;1;Regal A-01-1\r\n10017;2;kein Regalplatz\r\n4711;1;Artikel unbekannt\r\n\r\n"
           "abc;;ohne Menge\r\n10002;x;Menge \u201ex\u201c ung\u00fcltig\r\n";
    // An existing third field is overwritten, and LF input still gets CRLF line ends in the reply.
    QTest::addRow("shelf places again replace the remark")
        << "ArtikelRegal"
        << "4006381000017;1;Artikel unbekannt\n10002;1"
        << "4006381000017;1;Regal A-01-1\r\n10002;1;Regal A-01-2\r\n";
    // Lines that are blank or only blanks give an empty reply, not empty lines.
    QTest::addRow("shelf places of blank lines only") << "ArtikelRegal"
                                                      << "\r\n  \r\n"
                                                      << "";
    // Each line is judged twice, as an EAN check and as an article lookup; a wrong check digit
    // names the right one, a plain article number is reported as no EAN-8/EAN-13 but still found,
    // and blanks around the key are trimmed in the reply.
    QTest::addRow("EAN test")
        << "EANTest"
        << "4006381000017;1\r\n4006381000018;1\r\n40000206;1\r\n40000207;1\r\n4006381999991;1\r\n10001;1\r\n"
           "4006381000017\r\n\r\n 4006381000024 ;x\r\n"
        << "4006381000017;1;EAN-13 g\u00fcltig, Artikel bekannt\r\n"
           "4006381000018;1;EAN-13 Pr\u00fcfziffer falsch (richtig w\u00e4re 7), Artikel unbekannt\r\n"
           "40000206;1;EAN-8 g\u00fcltig, Artikel bekannt\r\n"
           "40000207;1;EAN-8 Pr\u00fcfziffer falsch (richtig w\u00e4re 6), Artikel unbekannt\r\n"
           "4006381999991;1;EAN-13 g\u00fcltig, Artikel unbekannt\r\n"
           "10001;1;keine EAN-8/EAN-13, Artikel bekannt\r\n"
           "4006381000017;;EAN-13 g\u00fcltig, Artikel bekannt, ohne Menge\r\n"
           "\r\n"
           "4006381000024;x;EAN-13 g\u00fcltig, Artikel bekannt, Menge \u201ex\u201c ung\u00fcltig\r\n";
    QTest::addRow("EAN test of nothing") << "EANTest"
                                         << ""
                                         << "";
}

void TestArticleMethods::captureReplies()
{
    QFETCH(QString, method);
    QFETCH(QString, capture);
    QFETCH(QString, reply);
    QCOMPARE(m_demo.tarvok(method, {QStringLiteral("1"), capture}), reply);
}

void TestArticleMethods::summary_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<QStringList>("phrases");
    // 10001 is given once by number and once by its EAN, so its quantities add up to 2 + 3 = 5;
    // with 10002 at 1,5 and 10004 at -1 the total is 5,5 over 3 articles from the 4 usable lines,
    // the unknown 4711 being left out.
    QTest::addRow("quantities add up per article, names in display form")
        << "10001;2\r\n4006381000017;3\r\n10002;1,5\r\n4711;1\r\n10004;-1\r\n"
        << QStringList{"Erfasst: 3 Artikel in 4 Zeilen, Gesamtmenge 5,5",
                       "\n10001 K\u00e4se Gouda jung 250 g: 5\n10002 Emmentaler K\u00e4se 250 g: 1,5\n10004 "
                       "Gr\u00fcner Tee 250 g: -1",
                       "Zeile 4 (4711;1): Artikel unbekannt"};
    QTest::addRow("nothing usable") << "4711;1\r\n"
                                    << QStringList{"Keine verwendbare Zeile.", "Artikel unbekannt"};
}

void TestArticleMethods::summary()
{
    QFETCH(QString, capture);
    QFETCH(QStringList, phrases);
    // Sent to VozoDuzoz for company 1; only phrases of the reply are checked, not its full text.
    const QString reply = m_demo.tarvok(QStringLiteral("VozoDuzoz"), {QStringLiteral("1"), capture});
    QString missing;
    QVERIFY2(containsAll(reply, phrases, &missing), qPrintable(missing));
}

// ArtikelInfo answers per key, in the order asked: key|article|name|price|unit
// price|shelf|active|code in display form, an unknown key alone.
void TestArticleMethods::articleInfo_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("items");
    // An article of another company, under a number and EAN company 1 does not have.
    // (Words both databases take: no INSERT OR IGNORE.)
    m_demo.server.sql(QStringLiteral("INSERT INTO artikel (firma, nummer, ean, name, aktiv, acod, regal, "
                                     "etikett, vkpreis) VALUES ('2', '99001', '2000000000022', 'Fremd', 'J', "
                                     "'', 'Regal X', '', 100) ON CONFLICT DO NOTHING"));

    QTest::addRow("article number")
        << "10001"
        << QStringList{
               "10001|10001|K\u00e4se Gouda jung 250 g|8,99 \u20ac|1 kg = 35,96 \u20ac|Regal A-01-1|J|"};
    // Keys are separated by backticks, and the answer keeps the order in which they were asked.
    QTest::addRow("EAN-13, EAN-8")
        << "4006381000024`40000206"
        << QStringList{"4006381000024|10002|Emmentaler K\u00e4se 250 g|7,49 \u20ac|1 kg = 29,96 \u20ac|Regal "
                       "A-01-2|J|",
                       "40000206|10020|Tomatenketchup 250 g|0,49 \u20ac|1 kg = 1,96 \u20ac|Regal A-04-5|J|"};
    // The answer does not filter out inactive articles: N and Z are reported as stored, an article
    // without a shelf place has an empty shelf field, and the last field carries the article code.
    QTest::addRow("inactive without shelf place, flag Z, article code")
        << "10017`10019`10025"
        << QStringList{
               "10017|10017|Oliven\u00f6l nativ 250 g|4,99 \u20ac|1 kg = 19,96 \u20ac||N|",
               "10019|10019|Senf mittelscharf 250 g|1,99 \u20ac|1 kg = 7,96 \u20ac|Regal A-04-4|Z|",
               "10025|10025|Speisequark mager 250 g|2,99 \u20ac|1 kg = 11,96 \u20ac|Regal A-05-5|J|5"};
    // Separators in stored texts, which the answer must not take as its own.
    m_demo.server.sql(QStringLiteral("INSERT INTO artikel (firma, nummer, ean, name, aktiv, acod, regal, "
                                     "etikett, vkpreis) VALUES ('1', '99002', '', 'Back`Ware {|}', 'J', '', "
                                     "'Regal `B', '', 0) ON CONFLICT DO NOTHING"));
    // A price of 0 leaves both price fields empty, and the backticks of the stored texts come back
    // as apostrophes, so splitting the answer on backticks still yields one item.
    QTest::addRow("separators in the texts, no price")
        << "99002" << QStringList{"99002|99002|Back'Ware \u00e4\u00f6\u00fc|||Regal 'B|J|"};
    // Keys are trimmed, the empty key is skipped and the second 99999 is not answered again;
    // company 2's article, asked by its number or its EAN, is treated as unknown and answered by
    // its key alone.
    QTest::addRow("unknown, another company's article, each key once")
        << " 99999 `99001`2000000000022``99999" << QStringList{"99999", "99001", "2000000000022"};
    QTest::addRow("nothing asked") << "" << QStringList{};
}

void TestArticleMethods::articleInfo()
{
    QFETCH(QString, keys);
    QFETCH(QStringList, items);
    // The flags as the demo made them (activeFlags changes them).
    m_demo.server.sql(QStringLiteral("UPDATE artikel SET aktiv = 'J' WHERE nummer IN ('10001', '10002')"));
    const QString answer = m_demo.tarvok(QStringLiteral("ArtikelInfo"), {QStringLiteral("1"), keys});
    // An empty answer is mapped to an empty list, since splitting an empty string would give one
    // empty item.
    QCOMPARE(answer.isEmpty() ? QStringList{} : answer.split(QLatin1Char('`')), items);
}

// The audit counts the keys instead of keeping them and the rows; too many keys at
// once and another company's articles are refused.
void TestArticleMethods::articleInfoAuditAndLimits()
{
    // Audit rows after this sequence number belong to the calls made below.
    const qint64 seq = m_demo.server.lastAuditSeq();
    QStringList keys;
    // Keys 10001 up to 11000, 1000 in all.
    for (int i = 0; i < 1000; ++i)
        keys.append(QString::number(10001 + i));
    m_demo.tarvok(QStringLiteral("ArtikelInfo"), {QStringLiteral("1"), keys.join(QLatin1Char('`'))});
    QList<AuditEntry> rows;
    for (const AuditEntry &e : m_demo.server.audit(seq)) {
        if (e.member == QLatin1String("ArtikelInfo"))
            rows.append(e);
    }
    // One call writes one audit row, however many keys it asked for.
    QCOMPARE(rows.size(), 1);
    // The audit keeps the company and a key count in place of the key list.
    QCOMPARE(rows.at(0).arguments, (QStringList{QStringLiteral("1"), QStringLiteral("1000 Schl\u00fcssel")}));
    // The stored answer is a count too: 1000 keys read, 300 of them found.
    QCOMPARE(rows.at(0).answer, QStringLiteral("1000 Schl\u00fcssel gelesen, 300 bekannt"));

    // Adding 5000 unknown keys gives 1000 + 5000 = 6000 keys, which the server refuses as a bad
    // argument.
    for (int i = 0; i < 5000; ++i)
        keys.append(QStringLiteral("X%1").arg(i));
    const ServerError tooMany = failureOf([&] {
        m_demo.tarvok(QStringLiteral("ArtikelInfo"), {QStringLiteral("1"), keys.join(QLatin1Char('`'))});
    });
    QCOMPARE(tooMany.number, Korvel::Error::BadArgument);
    // A refused call has no answer to count from: its keys are counted.
    const QList<AuditEntry> after = m_demo.server.audit(seq);
    // Searched from the newest row backwards, so the refused call is found and not the earlier
    // successful one.
    const auto refused = std::find_if(after.rbegin(), after.rend(), [](const AuditEntry &e) {
        return e.member == QLatin1String("ArtikelInfo") && e.failed();
    });
    QVERIFY(refused != after.rend());
    // The refused call is audited with its 6000 keys counted from the arguments.
    QCOMPARE(refused->arguments, (QStringList{QStringLiteral("1"), QStringLiteral("6000 Schl\u00fcssel")}));
    const ServerError otherCompany = failureOf([&] {
        // The login belongs to company 1, so asking for company 2's article is refused rather than
        // answered as unknown.
        m_demo.tarvok(QStringLiteral("ArtikelInfo"), {QStringLiteral("2"), QStringLiteral("99001")});
    });
    QCOMPARE(otherCompany.number, ErrorNumber::OtherCompany);
}

// Small catalogues are read at once, large ones asked per article; both find an
// article by number before another one by the same EAN.
void TestArticleMethods::articleNumberBeforeEan_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<int>("fillers");
    // Companies 4 and 3 are separate from company 1 and from each other, so the count check in the
    // test sees only the rows inserted there.
    QTest::addRow("small catalogue") << "4" << 0;
    // PreloadLimit filler articles plus the three test articles take the catalogue above the
    // preload limit, so lookups are made per article instead of preloading the catalogue.
    QTest::addRow("large catalogue") << "3" << Korvel::ArticleLookup::PreloadLimit;
}

void TestArticleMethods::articleNumberBeforeEan()
{
    QFETCH(QString, company);
    QFETCH(int, fillers);
    // A user of that company, logged in on a job of its own (the demo job's ticket
    // stays as it is).
    const QString code = QStringLiteral("F") + company;
    const QString password = QStringLiteral("kennwort-") + company;
    // A user of the test company is needed, since the demo login belongs to company 1 and other
    // companies are refused.
    QVERIFY(m_demo.server.addUser(code, password, company));
    // Forgets cached login tickets so that the new factory logs in for itself and does not reuse
    // the demo job's ticket.
    CacheFactory::forgetLoginTickets();
    CacheFactory factory;
    QVERIFY(factory.Connect(m_demo.server.connectionString()));
    // Sets the company and the user code on the new job before the login, which must then report
    // that user code.
    xecute(factory, QStringLiteral("S FIRMA=%1,FIL=0,PERSONAL=\"%2\"").arg(company, code));
    QCOMPARE(logInTo(factory, password, company), code);
    // Article 1 carries EAN 2000000000008 while another article has the number 2000000000008; a
    // lookup of that key must pick the article with that number, Regal S-2, not the one with that
    // EAN, Regal S-1.
    m_demo.server.sql(
        QStringLiteral("INSERT INTO artikel (firma, nummer, ean, name, aktiv, acod, regal, etikett) "
                       "VALUES (?, '1', '2000000000008', 'Eins', 'J', '', 'Regal S-1', ''),"
                       " (?, '2000000000008', '', 'Zwei', 'J', '', 'Regal S-2', ''),"
                       " (?, '3', '2000000000015', 'Drei', 'J', '', 'Regal S-3', '')"),
        {company, company, company});
    // Recursive query making rows x = 1 to fillers, named F1, F2 and so on; the "WHERE ? > 0"
    // start leaves the set empty when fillers is 0, so the small catalogue gets no fillers.
    m_demo.server.sql(
        QStringLiteral(
            "WITH RECURSIVE n(x) AS (SELECT 1 WHERE ? > 0 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
            "INSERT INTO artikel (firma, nummer, ean, name, aktiv, acod, regal, etikett) "
            "SELECT ?, 'F' || x, '', 'F', 'J', '', '', '' FROM n"),
        {fillers, fillers, company});
    // Confirms the company holds exactly fillers + 3 articles, so each row is known to be on its
    // side of the preload limit.
    QCOMPARE(m_demo.sql(QStringLiteral("SELECT COUNT(*) FROM artikel WHERE firma = ?"), {company}),
             QStringList{QString::number(fillers + 3)});
    // Created through the new factory, so the call runs as that company's user.
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    // The other two keys are still found by number or EAN, the unknown 9 is named, and the replies
    // keep the order of the capture lines.
    QCOMPARE(tarvok
                 ->call(QStringLiteral("ArtikelRegal"),
                        {company, QStringLiteral("2000000000008;1\r\n1;1\r\n2000000000015;1\r\n9;1\r\n")})
                 .toString(),
             QStringLiteral("2000000000008;1;Regal S-2\r\n1;1;Regal S-1\r\n2000000000015;1;Regal S-3\r\n"
                            "9;1;Artikel unbekannt\r\n"));
}

// Before a login the lookup is closed like every other company data.
void TestArticleMethods::articleInfoRefusedBeforeLogin()
{
    // Without dropping the cached tickets the new factory could use an earlier login and the call
    // would not be refused.
    CacheFactory::forgetLoginTickets();
    CacheFactory stranger;
    QVERIFY(stranger.Connect(m_demo.server.connectionString()));
    // Creating the object and calling it both run inside failureOf, so a refusal from either one
    // is caught.
    const ServerError refused = failureOf([&] {
        std::unique_ptr<ServerObject> tarvok = stranger.New(QStringLiteral("Tarvok.Main"));
        tarvok->call(QStringLiteral("ArtikelInfo"), {QStringLiteral("1"), QStringLiteral("10001")});
    });
    // The expected refusal is NotLoggedIn, not OtherCompany, even though company 1 is the demo
    // company.
    QCOMPARE(refused.number, ErrorNumber::NotLoggedIn);
}

QTEST_GUILESS_MAIN(TestArticleMethods)
#include "TestArticleMethods.moc"
