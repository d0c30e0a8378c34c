// Labels that come out of a real korvel-server with the demo data: PDFs read back with
// pdftoppm + zbarimg + pdftotext, ZPL received on a loopback socket, outputs that
// fail, and the print job's state and reprint.
//
// Demo articles: 10001 "Käse Gouda jung 250 g" EAN 4006381000017 Regal A-01-1;
// 10003 "Müsli Früchte 250 g" with its own label type 12; 10005 "Weißwurst 250 g";
// 10017 without shelf place; 10020 EAN-8 40000206. Printers PR-KASSE-1 (5, 7),
// PR-LAGER (5, 8), PR-BUERO (15, 7), all writing PDFs to DATA/etiketten.

#include "DemoServer.h"
#include "TestLogin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

// QtTest runs these private slots in the order they are declared, and all but olderDataFolder and
// the shelf layouts share one demo server. Printer outputs set by zplToSocket, failures and
// reprint therefore stay in the database for every later slot.
class TestLabelPrinting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test: the temporary folder must exist and the shared demo server
    // must be up, or every later slot would fail on its own.
    void initTestCase();
    void pdfLabelsScan();
    void shelfPlace_data();
    void shelfPlace();
    void zplToSocket();
    void partlyPrinted();
    void failures_data();
    void failures();
    void reprint();
    void badOutputRefused_data();
    void badOutputRefused();
    void olderDataFolder();

private:
    // korvel-server with --data of the running server and these arguments.
    int admin(const QStringList &args, QString *output = nullptr);
    // Both the exit code 0 and the confirmation line "Drucker P: Ausgabe T" are checked, so an
    // output string the tool quietly rewrote fails here rather than later in the print.
    void setOutput(const QString &printer, const QString &target);
    // Returns an empty string when no job has that number, because value(0) of an empty result
    // list is an empty QString.
    QString jobState(const QString &number);
    // KORVEL_KEEP_LABELS=FOLDER keeps the rendered pages (the README's picture comes
    // from there); else they go with the test's temporary folder.
    QString pagesFolder(const QString &name);
    // "Druckauftrag N …": N.
    static QString jobNumber(const QString &reply);

    // Started in initTestCase and shared by every slot, so label types inserted and outputs
    // switched in one test are still there in the next.
    DemoServer m_demo;
    // Holds rendered pages unless KORVEL_KEEP_LABELS is set, the ZPL files of reprint and the
    // plain file that failures uses to block a folder.
    QTemporaryDir m_work;
};

namespace {

// The exit code is written only when the process finished within 60 seconds. On a timeout the
// returned marker text makes the later comparison fail with a readable value. Only standard output
// is returned; standard error is dropped.
QString runTool(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return QStringLiteral("<%1 did not finish>").arg(program);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One PNG per page at 300 dpi; the paths in page order.
QStringList renderPages(const QString &pdf, const QString &folder)
{
    // pdftoppm does not create the folder itself. The prefix "page" makes it write files named
    // page-N.png, which the filter below picks up.
    QDir().mkpath(folder);
    // The tool's exit code is ignored here. A PDF that cannot be read yields no PNGs, and the
    // empty list then fails the page count comparison in the caller.
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                         pdf, folder + QStringLiteral("/page")});
    QStringList pages;
    // Sorting by QDir::Name is what puts the paths in page order. Only files matching page-*.png
    // count, so PNGs left in a kept folder by other prefixes are not mixed in.
    for (const QString &name :
         QDir(folder).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name))
        pages.append(folder + QLatin1Char('/') + name);
    return pages;
}

// Giving the same number to -f and -l limits the extraction to that one page, and "-" sends the
// text to standard output.
QString pageText(const QString &pdf, int page)
{
    const QString n = QString::number(page);
    // simplified() collapses line breaks and runs of blanks into single spaces, so a name such as
    // "Müsli Früchte 250 g" still matches when the layout wraps it.
    return runTool(QStringLiteral("pdftotext"),
                   {QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf, QStringLiteral("-")})
        .simplified();
}

QString scanned(const QString &png)
{
    // --raw prints only the decoded data and -q drops zbarimg's summary line. trimmed() removes
    // the trailing newline, so the result compares directly with an EAN string.
    return runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}).trimmed();
}

// The PDF named in a reply: "(PDF /path/N.pdf)".
QString pdfOf(const QString &reply)
{
    // Captures the path between "(PDF " and the closing parenthesis, which must end in ".pdf".
    // With no match the capture is empty, and QFile::exists or the path comparison in the caller
    // then fails.
    static const QRegularExpression pdf(QStringLiteral("\\(PDF ([^)]+\\.pdf)\\)"));
    return pdf.match(reply).captured(1);
}

} // namespace

void TestLabelPrinting::initTestCase()
{
    // Every file the tests write goes under this folder, so it must have been created.
    QVERIFY(m_work.isValid());
    QVERIFY2(m_demo.start(), qPrintable(m_demo.errorString()));
}

// Runs the built korvel-server as a command-line tool against the running server's data, returning
// -1 on a 60 second timeout or a crash.
int TestLabelPrinting::admin(const QStringList &args, QString *output)
{
    QProcess p;
    p.start(builtProgram("korvel-server"), m_demo.server.dataArguments() + args);
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestLabelPrinting::setOutput(const QString &printer, const QString &target)
{
    QString output;
    // The output forms seen in this file are pdf:FOLDER, zpl:HOST:PORT, zpl-file:FOLDER,
    // cups:QUEUE and aus.
    QCOMPARE(admin({QStringLiteral("--printer"), printer, QStringLiteral("--output"), target}, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("Drucker %1: Ausgabe %2").arg(printer, target)),
             qPrintable(output));
}

QString TestLabelPrinting::pagesFolder(const QString &name)
{
    const QString keep = qEnvironmentVariable("KORVEL_KEEP_LABELS");
    // The page folder's name is appended in both cases, so each test keeps its pages apart, for
    // example labels, partly or shelf-PR-LAGER.
    return (keep.isEmpty() ? m_work.path() : keep) + QLatin1Char('/') + name;
}

QString TestLabelPrinting::jobState(const QString &number)
{
    return m_demo.sql(QStringLiteral("SELECT status FROM druckauftrag WHERE nr = ?"), {number}).value(0);
}

QString TestLabelPrinting::jobNumber(const QString &reply)
{
    // Anchored at the start, and the blank after the digits must follow, so a reply without this
    // header yields an empty number.
    static const QRegularExpression job(QStringLiteral("^Druckauftrag (\\d+) "));
    return job.match(reply).captured(1);
}

// An EAN-13, an EAN-8, umlaut names, an article with its own label type, quantity 3:
// one page per copy, each scans to its article's EAN and shows its display name.
void TestLabelPrinting::pdfLabelsScan()
{
    // The arguments are company "1", lines of "article;quantity" separated by CRLF, the printer,
    // and an empty label type. Quantities 1+1+1+3 give the six labels checked below, and 10003
    // prints on its own type 12 rather than the printer's default.
    const QString reply =
        m_demo.tarvok(QStringLiteral("ArtikelEtikett"),
                      {QStringLiteral("1"), QStringLiteral("10001;1\r\n10020;1\r\n10005;1\r\n10003;3\r\n"),
                       QStringLiteral("PR-KASSE-1"), QString()});
    const QString number = jobNumber(reply);
    QVERIFY2(!number.isEmpty(), qPrintable(reply));
    const QString pdf = pdfOf(reply);
    // The PDF lies in the data folder under etiketten/PRINTER/JOBNUMBER.pdf. cleanPath normalises
    // the expected path so separators and dots compare equal.
    QCOMPARE(pdf, QDir::cleanPath(m_demo.server.dataDir() + QStringLiteral("/etiketten/PR-KASSE-1/") +
                                  number + QStringLiteral(".pdf")));
    // The leading newline ties the count "6" to the start of its own reply line.
    QVERIFY2(reply.contains(QStringLiteral("\n6 Etiketten auf PR-KASSE-1 (PDF ")), qPrintable(reply));
    QCOMPARE(jobState(number), QStringLiteral("gedruckt"));

    // One entry per page in the order of the request lines; the quantity 3 of 10003 appears as
    // three identical pages.
    const struct
    {
        const char *ean;
        const char *name;
        const char *more; // a further text of the page
    } expected[] = {
        {"4006381000017", "K\u00e4se Gouda jung 250 g", "Art.-Nr. 10001"},
        {"40000206", "Tomatenketchup 250 g", "Art.-Nr. 10020"},
        {"4006381000055", "Wei\u00dfwurst 250 g", "1 kg ="},
        {"4006381000031", "M\u00fcsli Fr\u00fcchte 250 g", "ANGEBOT"},
        {"4006381000031", "M\u00fcsli Fr\u00fcchte 250 g", "ANGEBOT"},
        {"4006381000031", "M\u00fcsli Fr\u00fcchte 250 g", "ANGEBOT"},
    };
    const QStringList pages = renderPages(pdf, pagesFolder(QStringLiteral("labels")));
    // A page more or less would shift every later EAN check, so the count is compared first.
    QCOMPARE(pages.size(), int(std::size(expected)));
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(scanned(pages[i]), QString::fromLatin1(expected[i].ean));
        // pdftotext counts pages from 1, hence i + 1.
        const QString text = pageText(pdf, i + 1);
        for (const char *part : {expected[i].name, expected[i].more})
            QVERIFY2(text.contains(QString::fromUtf8(part)),
                     qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(text)));
    }
}

void TestLabelPrinting::shelfPlace_data()
{
    QTest::addColumn<QString>("printer"); // its shelf default: 7 or 8
    // The row name is the label type the printer's shelf default is expected to select: 7 for
    // PR-KASSE-1 and 8 for PR-LAGER.
    QTest::addRow("Regaletikett") << "PR-KASSE-1";
    QTest::addRow("Regaletikett gross") << "PR-LAGER";
}

void TestLabelPrinting::shelfPlace()
{
    QFETCH(QString, printer);
    // 10001 has shelf place A-01-1 and 10017 has none, so page 1 shows the place and page 2 shows
    // "kein Regalplatz".
    const QString reply =
        m_demo.tarvok(QStringLiteral("RegalEtikett"),
                      {QStringLiteral("1"), QStringLiteral("10001;1\r\n10017;1\r\n"), printer, QString()});
    const QString pdf = pdfOf(reply);
    QVERIFY2(QFile::exists(pdf), qPrintable(reply));
    QVERIFY2(pageText(pdf, 1).contains(QStringLiteral("Regal A-01-1")), qPrintable(pageText(pdf, 1)));
    QVERIFY2(pageText(pdf, 2).contains(QStringLiteral("kein Regalplatz")), qPrintable(pageText(pdf, 2)));
    const QStringList pages = renderPages(pdf, pagesFolder(QStringLiteral("shelf-") + printer));
    QCOMPARE(pages.size(), 2);
    // The label of the article without a shelf place still carries a barcode that scans.
    QCOMPARE(scanned(pages[1]), QStringLiteral("4006381000178"));
}

// ZPL to a 9100-style printer: one ^XA … ^XZ per copy, ^BE for EAN-13, ^B8 for EAN-8.
void TestLabelPrinting::zplToSocket()
{
    QTcpServer printer;
    // Listening on port 0 lets the system pick a free loopback port, which the output string then
    // names.
    QVERIFY(printer.listen(QHostAddress::LocalHost));
    // The printer's output becomes a ZPL socket to this test's listener. PR-BUERO keeps it for the
    // rest of the run.
    setOutput(QStringLiteral("PR-BUERO"), QStringLiteral("zpl:127.0.0.1:%1").arg(printer.serverPort()));

    // The server connects and writes while this thread waits for the reply; the
    // bytes wait in the accepted connection's buffer.
    const QString reply = m_demo.tarvok(QStringLiteral("ArtikelEtikett"),
                                        {QStringLiteral("1"), QStringLiteral("10001;2\r\n40000206;1\r\n"),
                                         QStringLiteral("PR-BUERO"), QStringLiteral("5")});
    // 2 labels of 10001 plus 1 of the article with EAN-8 40000206 make 3 labels. The second line
    // names the article by its EAN instead of its number.
    QVERIFY2(reply.contains(
                 QStringLiteral("3 Etiketten auf PR-BUERO (ZPL an 127.0.0.1:%1)").arg(printer.serverPort())),
             qPrintable(reply));
    // The client's wait runs the event loop, so the connection may be pending already.
    QVERIFY(printer.hasPendingConnections() || printer.waitForNewConnection(10000));
    QTcpSocket *received = printer.nextPendingConnection();
    QByteArray bytes;
    // The loop reads until the server closes the connection or stays silent for 5 seconds. The
    // readAll after it collects bytes that arrived together with the disconnect.
    while (received->state() == QAbstractSocket::ConnectedState && received->waitForReadyRead(5000))
        bytes += received->readAll();
    bytes += received->readAll();

    // The non-greedy match makes each ^XA … ^XZ block a separate label. DotMatchesEverythingOption
    // lets a block span several lines.
    static const QRegularExpression label(QStringLiteral("\\^XA.*?\\^XZ"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList found;
    for (auto it = label.globalMatch(QString::fromUtf8(bytes)); it.hasNext();)
        found.append(it.next().captured());
    QCOMPARE(found.size(), 3);
    for (int i = 0; i < 2; ++i) {
        // Both copies of 10001 carry the first 12 of the 13 digits of 4006381000017 in their ^BE
        // field.
        QVERIFY2(found[i].contains(QStringLiteral("^BEN,")) &&
                     found[i].contains(QStringLiteral("^FD400638100001^FS")),
                 qPrintable(found[i]));
        // The ä of the name is sent as its UTF-8 bytes C3 A4 in underscore hex escapes, so the ZPL
        // stream holds only ASCII.
        QVERIFY2(found[i].contains(QStringLiteral("^FDK_C3_A4se Gouda jung 250 g^FS")), qPrintable(found[i]));
    }
    // The EAN-8 field likewise carries 7 of the 8 digits of 40000206.
    QVERIFY2(found[2].contains(QStringLiteral("^B8N,")) && found[2].contains(QStringLiteral("^FD4000020^FS")),
             qPrintable(found[2]));
    QCOMPARE(jobState(jobNumber(reply)), QStringLiteral("gedruckt"));
}

// A line whose label type has no layout stays out; the others print.
void TestLabelPrinting::partlyPrinted()
{
    // Label type 30 is given no layout. ON CONFLICT DO NOTHING lets this test and failures both
    // insert it into the shared database in either order.
    m_demo.sql(QStringLiteral(
        "INSERT INTO etikettart VALUES ('1', '30', 30, 'Sonderetikett') ON CONFLICT DO NOTHING"));
    m_demo.sql(QStringLiteral("UPDATE artikel SET etikett = '30' WHERE firma = '1' AND nummer = '10002'"));
    const QString reply = m_demo.tarvok(QStringLiteral("ArtikelEtikett"),
                                        {QStringLiteral("1"), QStringLiteral("10001;1\r\n10002;2\r\n"),
                                         QStringLiteral("PR-KASSE-1"), QString()});
    // The article is reset before any check, so a failing check cannot leave 10002 on type 30 for
    // later tests.
    m_demo.sql(QStringLiteral("UPDATE artikel SET etikett = '' WHERE firma = '1' AND nummer = '10002'"));
    QString missing;
    // 1 label of 10001 plus 2 of 10002 make 3, of which only the 1 of 10001 prints. The missing
    // line is named with its number, article, count and reason.
    QVERIFY2(
        containsAll(reply,
                    {QStringLiteral("\n1 von 3 Etiketten auf PR-KASSE-1 (PDF "),
                     QStringLiteral("Nicht gedruckt wurde 1 Zeile:\nZeile 2 (Artikel 10002, 2 Etiketten): "
                                    "Etikettenart \u201e30\u201c hat kein Layout")},
                    &missing),
        qPrintable(missing));
    const QString number = jobNumber(reply);
    // The job counts request lines rather than labels, so the summary reads 1 line of 2.
    QVERIFY2(jobState(number).startsWith(QStringLiteral("fehlgeschlagen: 1 Zeile von 2 nicht gedruckt")),
             qPrintable(jobState(number)));
    // Each request line keeps its own status in druckzeile, in request order: "gedruckt" for the
    // printed line and the reason text for the other.
    QCOMPARE(
        m_demo.sql(QStringLiteral("SELECT status FROM druckzeile WHERE auftrag = ? ORDER BY pos"), {number}),
        (QStringList{QStringLiteral("gedruckt"),
                     QStringLiteral("Etikettenart \u201e30\u201c hat kein Layout")}));
    const QStringList pages = renderPages(pdfOf(reply), pagesFolder(QStringLiteral("partly")));
    // The PDF holds only the printed line's single page, which scans as 10001's EAN.
    QCOMPARE(pages.size(), 1);
    QCOMPARE(scanned(pages[0]), QStringLiteral("4006381000017"));
}

void TestLabelPrinting::failures_data()
{
    // Each row sets PR-LAGER's output, prints 10001 and 10002, and expects both lines to fail with
    // the same reason.
    QTest::addColumn<QString>("output"); // "" leaves PR-LAGER's output alone
    QTest::addColumn<QString>("labelType");
    QTest::addColumn<QString>("reason"); // in the reply for the line and in the state

    // Binding and then closing gives a loopback port with no listener, so a connection to it is
    // refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 refusing = closed.serverPort();
    closed.close();
    QTest::addRow("socket refuses") << QStringLiteral("zpl:127.0.0.1:%1").arg(refusing) << "5"
                                    << QStringLiteral("Drucker 127.0.0.1:%1 nicht erreichbar").arg(refusing);
    QTest::addRow("CUPS queue unknown") << "cups:korvel-gibt-es-nicht"
                                        << "5"
                                        << "CUPS-Warteschlange korvel-gibt-es-nicht:";
    // A plain file is created at this path. The sub folder below it, and the printer folder below
    // that, cannot then be created, which produces the folder error.
    const QString file = m_work.filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    QTest::addRow("folder cannot be made")
        << QStringLiteral("pdf:%1/sub").arg(file) << "5"
        << QStringLiteral("Ordner %1/sub/PR-LAGER l\u00e4sst sich nicht anlegen").arg(file);
    // "aus" switches the printer's output off entirely.
    QTest::addRow("output switched off") << "aus"
                                         << "5"
                                         << "die Ausgabe des Druckers ist ausgeschaltet";
    // The output works here, and the failure comes from the explicit label type 30, which has no
    // layout.
    QTest::addRow("label type without layout") << "pdf:etiketten"
                                               << "30"
                                               << "Etikettenart \u201e30\u201c hat kein Layout";
}

// Nothing printed: the reply names the lines and why, the job stays with its state.
void TestLabelPrinting::failures()
{
    QFETCH(QString, output);
    QFETCH(QString, labelType);
    QFETCH(QString, reason);
    // PR-LAGER keeps the output of the last row processed. reprint sets its own outputs before it
    // prints.
    setOutput(QStringLiteral("PR-LAGER"), output);
    m_demo.sql(QStringLiteral(
        "INSERT INTO etikettart VALUES ('1', '30', 30, 'Sonderetikett') ON CONFLICT DO NOTHING"));

    // The label type from the row applies to both lines, so both fail for the same reason.
    const QString reply = m_demo.tarvok(QStringLiteral("ArtikelEtikett"),
                                        {QStringLiteral("1"), QStringLiteral("10001;1\r\n10002;2\r\n"),
                                         QStringLiteral("PR-LAGER"), labelType});
    QString missing;
    QVERIFY2(containsAll(reply,
                         {QStringLiteral("Es wurde nichts gedruckt."),
                          QStringLiteral("Nicht gedruckt wurden 2 Zeilen:"),
                          QStringLiteral("Zeile 1 (Artikel 10001, 1 Etikett): ") + reason,
                          QStringLiteral("Zeile 2 (Artikel 10002, 2 Etiketten): ") + reason,
                          QStringLiteral("bleibt gespeichert")},
                         &missing),
             qPrintable(missing));
    const QString number = jobNumber(reply);
    // The job's state begins with "fehlgeschlagen: " and carries the row's reason.
    QVERIFY2(jobState(number).startsWith(QStringLiteral("fehlgeschlagen: ")) &&
                 jobState(number).contains(reason),
             qPrintable(jobState(number)));
    // The LIKE pattern wraps the reason in %, so it counts lines whose status contains the reason.
    // Both lines must have it.
    QCOMPARE(m_demo.sql(QStringLiteral("SELECT COUNT(*) FROM druckzeile WHERE auftrag = ? AND status LIKE ?"),
                        {number, QString(QStringLiteral("%") + reason + QStringLiteral("%"))}),
             QStringList{QStringLiteral("2")});
}

// A job whose printer was unreachable prints with --reprint once the output works.
void TestLabelPrinting::reprint()
{
    // Same free-then-closed port as in failures, so the first print finds no printer and leaves a
    // failed job.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 refusing = closed.serverPort();
    closed.close();
    setOutput(QStringLiteral("PR-LAGER"), QStringLiteral("zpl:127.0.0.1:%1").arg(refusing));
    const QString reply =
        m_demo.tarvok(QStringLiteral("RegalEtikett"), {QStringLiteral("1"), QStringLiteral("10001;2\r\n"),
                                                       QStringLiteral("PR-LAGER"), QString()});
    const QString number = jobNumber(reply);
    QVERIFY2(jobState(number).startsWith(QStringLiteral("fehlgeschlagen")), qPrintable(reply));

    // A zpl-file output writes FOLDER/PRINTER/JOBNUMBER.zpl, which the file path below expects.
    setOutput(QStringLiteral("PR-LAGER"),
              QStringLiteral("zpl-file:") + m_work.filePath(QStringLiteral("zpl")));
    QString output;
    // --reprint prints the stored job again through the printer's current output.
    QCOMPARE(admin({QStringLiteral("--reprint"), number}, &output), 0);
    const QString file = m_work.filePath(QStringLiteral("zpl/PR-LAGER/%1.zpl").arg(number));
    QVERIFY2(output.contains(
                 QStringLiteral("Druckauftrag %1: 2 Etiketten auf PR-LAGER (ZPL %2).").arg(number, file)),
             qPrintable(output));
    // After a successful reprint the same job number reads "gedruckt".
    QCOMPARE(jobState(number), QStringLiteral("gedruckt"));
    QFile zpl(file);
    QVERIFY(zpl.open(QIODevice::ReadOnly));
    const QByteArray bytes = zpl.readAll();
    // Quantity 2 gives two labels, each opening with ^XA.
    QCOMPARE(bytes.count("^XA"), 2);
    QVERIFY(bytes.contains("Regal A-01-1"));

    // An unknown job number ends the tool with exit code 1 and names the job as missing.
    QCOMPARE(admin({QStringLiteral("--reprint"), QStringLiteral("999999")}, &output), 1);
    QVERIFY2(output.contains(QStringLiteral("Druckauftrag 999999 gibt es nicht")), qPrintable(output));
}

void TestLabelPrinting::badOutputRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Malformed output strings end the tool with exit code 2. An unknown printer ends it with exit
    // code 1.
    QTest::addRow("no port") << QStringList{"--printer", "PR-LAGER", "--output", "zpl:drucker"} << 2
                             << "HOST:PORT";
    QTest::addRow("unknown form") << QStringList{"--printer", "PR-LAGER", "--output", "fax:123"} << 2
                                  << "unbekannte Form";
    // A queue starting with "-" is refused as invalid.
    QTest::addRow("queue looks like an option")
        << QStringList{"--printer", "PR-LAGER", "--output", "cups:-oraw"} << 2
        << "Warteschlange ung\u00fcltig";
    QTest::addRow("unknown printer") << QStringList{"--printer", "PR-NIX", "--output", "aus"} << 1
                                     << "Drucker \u201ePR-NIX\u201c ist unbekannt";
}

void TestLabelPrinting::badOutputRefused()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QString output;
    QCOMPARE(admin(args, &output), exitCode);
    QVERIFY2(output.contains(message), qPrintable(output));
}

// Tables from before printers had outputs and articles prices: the server adds the
// columns on open, the printer writes PDFs into the data folder.
void TestLabelPrinting::olderDataFolder()
{
    // This test needs an SQLite data folder, so it is skipped when the tests run against
    // PostgreSQL.
    SKIP_ON_POSTGRES("Daten von vor den Schemaversionen gibt es nur als SQLite-Datenverzeichnis");
    TestServer::Options bare;
    // The server starts empty, without demo data, fault injection or test classes, so only the
    // tables written below exist.
    bare.demo = bare.allowFaults = bare.testClasses = false;
    TestServer server(bare);
    // The database file must exist before the server starts, because the server opens and upgrades
    // it on start.
    QVERIFY(QDir().mkpath(server.dataDir() + QStringLiteral("/namespaces")));
    {
        // A named connection keeps the default connection free. The inner block destroys db before
        // removeDatabase, which Qt expects once no QSqlDatabase uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(server.dataDir() + QStringLiteral("/namespaces/KORVEL.db"));
        QVERIFY(db.open());
        // These tables lack columns the server now expects, such as a printer's output and an
        // article's price. The name 'Alter K{se' uses the stored umlaut convention, in which {
        // stands for ä.
        for (const char *statement :
             {"CREATE TABLE artikel (firma TEXT NOT NULL, nummer TEXT NOT NULL, ean TEXT NOT NULL, name TEXT "
              "NOT "
              "NULL, aktiv TEXT NOT NULL, acod TEXT NOT NULL, regal TEXT NOT NULL, etikett TEXT NOT NULL, "
              "PRIMARY KEY (firma, nummer))",
              "CREATE TABLE drucker (firma TEXT NOT NULL, name TEXT NOT NULL, pos INTEGER NOT NULL, "
              "etikett_artikel TEXT NOT NULL, etikett_regal TEXT NOT NULL, PRIMARY KEY (firma, name))",
              "CREATE TABLE druckauftrag (nr INTEGER PRIMARY KEY AUTOINCREMENT, firma TEXT NOT NULL, drucker "
              "TEXT NOT NULL, etikettart TEXT NOT NULL, art TEXT NOT NULL, zeit TEXT NOT NULL, job INTEGER "
              "NOT "
              "NULL, benutzer TEXT NOT NULL, standort TEXT NOT NULL)",
              "CREATE TABLE druckzeile (auftrag INTEGER NOT NULL, pos INTEGER NOT NULL, zeile INTEGER NOT "
              "NULL, "
              "artikel TEXT NOT NULL, etikettart TEXT NOT NULL, anzahl INTEGER NOT NULL, PRIMARY KEY "
              "(auftrag, "
              "pos))",
              "INSERT INTO artikel VALUES ('1', '4711', '4006381000017', 'Alter K{se', 'J', '', 'Regal Z-1', "
              "'')",
              "INSERT INTO drucker VALUES ('1', 'PR-ALT', 1, '5', '7')"})
            QVERIFY2(QSqlQuery(db).exec(QString::fromLatin1(statement)), statement);
    }
    // The SQLite connection must be released before the server takes over the file.
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    CacheFactory factory;
    // A separate client connection to this server only, independent of any demo server.
    QVERIFY(factory.Connect(server.connectionString()));
    // The old folder knows no users: one is added now that the server has opened it.
    QVERIFY2(server.addUser(QStringLiteral("ALT"), QStringLiteral("altbestand")),
             qPrintable(server.errorString()));
    // The password added for the new user must lead back to its code, ALT.
    QCOMPARE(logInTo(factory, QStringLiteral("altbestand")), QStringLiteral("ALT"));
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    QVariantList args{QStringLiteral("1"), QStringLiteral("4711;2\r\n"), QStringLiteral("PR-ALT"), QString()};
    // Quantity 2 of article 4711 on the old printer, with an empty type so its shelf default 7 is
    // used.
    const QString reply = tarvok->call(QStringLiteral("RegalEtikett"), args).toString();
    const QString pdf = pdfOf(reply);
    QVERIFY2(reply.contains(QStringLiteral("2 Etiketten auf PR-ALT (PDF ")) && QFile::exists(pdf),
             qPrintable(reply));
    // With no output column in the old table, the printer falls back to PDFs in the data folder's
    // etiketten/PRINTER folder.
    QVERIFY(pdf.startsWith(server.dataDir() + QStringLiteral("/etiketten/PR-ALT/")));
    // Page 2 is the second copy. Its name shows the converted ä and its shelf place, and no €
    // appears because the old article has no price.
    const QString text = pageText(pdf, 2);
    QVERIFY2(text.contains(QStringLiteral("Alter K\u00e4se")) && text.contains(QStringLiteral("Regal Z-1")) &&
                 !text.contains(QStringLiteral("\u20ac")),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(TestLabelPrinting)
#include "TestLabelPrinting.moc"
