// The label PDF as other programs read it: poppler's pdfinfo must find every page
// with its label's size and the document's information, pdftotext every text
// (characters outside Latin-1 and ligatures included); runs that cannot be printed
// and a device that takes no bytes give a reason, never a PDF reported as written.

#include "server/labels/Label.h"
#include "server/labels/PdfLabels.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Labels;

// m_work holds the written PDF that pdfinfo and pdftotext read, and is removed together with the
// test object.
class TestLabelPdf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pagesAndTexts();
    void nothingToPrint();
    void deviceRefusesBytes();

private:
    QTemporaryDir m_work;
};

namespace {

// Runs the program and returns its standard output; a run that lasts over 60 s or exits non-zero
// returns a bracketed text with standard error instead, which fails the callers' contains checks
// and shows the reason.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Builds one run from layoutFor(code) and fixed label data, so only the name, EAN and copy count
// vary.
LabelRun labelRun(const QString &code, const QString &name, const QString &ean, int copies = 1)
{
    LabelRun r;
    r.layout = layoutFor(code);
    r.data = {name,
              QStringLiteral("10001"),
              ean,
              QStringLiteral("Regal A-01-1"),
              199,
              250,
              QStringLiteral("kg"),
              QDate(2026, 12, 12)};
    r.copies = copies;
    return r;
}

} // namespace

void TestLabelPdf::pagesAndTexts()
{
    const QString polish = QStringLiteral("\u0141\u00f3d\u017a Pfifferlinge 2 \u20ac");
    // Two copies on layout 5 and one label on layout 7 make three pages, because the run with EAN
    // 123 produces none.
    const std::vector<LabelRun> runs = {
        labelRun(QStringLiteral("5"), polish, QStringLiteral("4006381000017"), 2),
        labelRun(QStringLiteral("5"), QStringLiteral("kein Strichcode"), QStringLiteral("123")), // left out
        labelRun(QStringLiteral("7"), QStringLiteral("Wei\u00dfwurst 250 g"), QStringLiteral("40000206")),
    };
    QString error;
    const std::optional<QByteArray> pdf = renderPdf(runs, QStringLiteral("Druckauftrag \u0141 7"), &error);
    QVERIFY2(pdf, qPrintable(error));
    QVERIFY(m_work.isValid());
    const QString file = m_work.filePath(QStringLiteral("labels.pdf"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(*pdf), pdf->size());
    out.close();

    // simplified() turns the output into one line with single spaces, so each check ends with a
    // space or with pts to keep 3 from matching 30.
    const QString info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                         QStringLiteral("-l"), QStringLiteral("3"), file})
                             .simplified();
    QVERIFY2(info.contains(QStringLiteral("Pages: 3 ")), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Title: Druckauftrag \u0141 7 ")), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Creator: KORVEL korvel-server ")), qPrintable(info));
    // 58 × 40 mm twice, then 100 × 30 mm, in points.
    QVERIFY2(info.contains(QStringLiteral("Page 1 size: 164.41 x 113.39 pts")), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Page 2 size: 164.41 x 113.39 pts")), qPrintable(info));
    QVERIFY2(info.contains(QStringLiteral("Page 3 size: 283.46 x 85.04 pts")), qPrintable(info));

    const QString text = run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    // pdftotext ends each page with a form feed, so the split leaves a trailing part; at least
    // three parts are required.
    const QStringList pages = text.split(QLatin1Char('\f'));
    QVERIFY2(pages.size() >= 3, qPrintable(text));
    // Pages 0 and 1 are the two copies, so both must show the Polish name, 1,99 € and the article
    // number.
    for (int page : {0, 1}) {
        for (const QString &part : {polish, QStringLiteral("1,99 \u20ac"), QStringLiteral("Art.-Nr. 10001")})
            QVERIFY2(pages[page].simplified().contains(part), qPrintable(pages[page]));
    }
    QVERIFY2(pages[2].contains(QStringLiteral("Wei\u00dfwurst 250 g")), qPrintable(pages[2]));
    QVERIFY2(pages[2].contains(QStringLiteral("Regal A-01-1")), qPrintable(pages[2]));
}

void TestLabelPdf::nothingToPrint()
{
    // An empty list, a bad check digit and an unknown layout code must all give the same error
    // text and no PDF.
    const std::vector<std::vector<LabelRun>> cases = {
        {},
        {labelRun(QStringLiteral("5"), QStringLiteral("Brot"),
                  QStringLiteral("4006381000018"))}, // bad check digit
        {labelRun(QStringLiteral("99"), QStringLiteral("Brot"),
                  QStringLiteral("4006381000017"))}, // no layout
    };
    for (const std::vector<LabelRun> &runs : cases) {
        QString error;
        QVERIFY(!renderPdf(runs, QStringLiteral("Leer"), &error));
        QCOMPARE(error, QStringLiteral("kein druckbares Etikett"));
    }
}

void TestLabelPdf::deviceRefusesBytes()
{
    QByteArray bytes;
    // A buffer opened read-only takes no bytes, so the overload that writes to a device must fail
    // and give a reason.
    QBuffer readOnly(&bytes);
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QString error;
    QVERIFY(
        !renderPdf({labelRun(QStringLiteral("5"), QStringLiteral("Brot"), QStringLiteral("4006381000017"))},
                   QStringLiteral("Nirgends"), &readOnly, &error));
    QVERIFY2(error.startsWith(QStringLiteral("PDF l\u00e4sst sich nicht schreiben")), qPrintable(error));
}

QTEST_MAIN(TestLabelPdf)
#include "TestLabelPdf.moc"
