// ShapedText must draw what QPainter::drawText draws and measure what QFontMetricsF
// measures. Each case is drawn by QPainter into a PDF of Qt's and by ShapedText into a
// PDF of LabelPdfWriter, twice (the second time lower down, from a layout of its own);
// both pages are rasterised with pdftoppm and must show the same ink, so a line put
// elsewhere, a line too many or too few, or a missing clip shows.

#include "server/labels/LabelPdfWriter.h"
#include "server/labels/ShapedText.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Labels::LabelPdfWriter;
using Labels::ShapedText;

class TestShapedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsDrawText_data();
    void sameAsDrawText();
    void digitsOnBaseline();

private:
    QTemporaryDir m_work;
};

namespace {

constexpr qreal kDots = 600 / 25.4; // the label PDF's units per millimetre
const QSizeF kPage(100, 60);        // millimetres

// One 100 × 60 mm page drawn by QPainter at 600 dpi.
QByteArray painterPdf(const std::function<void(QPainter &)> &draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(600);
    writer.setPageSize(QPageSize(kPage, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter(&writer);
    draw(painter);
    painter.end();
    return bytes;
}

// The same page drawn by LabelPdfWriter.
QByteArray writerPdf(const std::function<void(LabelPdfWriter &)> &draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    LabelPdfWriter writer(&buffer, QStringLiteral("Test"));
    writer.beginPage(kPage);
    draw(writer);
    if (!writer.endPage() || !writer.finish())
        return {};
    return bytes;
}

// The page at 150 dpi in grey.
QImage rasterised(const QByteArray &pdf, const QString &folder, const QString &name)
{
    const QString file = folder + QLatin1Char('/') + name;
    QFile out(file + QStringLiteral(".pdf"));
    if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size())
        return {};
    out.close();
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-gray"), QStringLiteral("-png"),
             QStringLiteral("-singlefile"), out.fileName(), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QImage(file + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

struct InkDifference
{
    int ink = 0;       // dark pixels of the expected page
    int differing = 0; // pixels dark on one page and light on the other
};

// Compared over the top left area both pages have (Qt rounds the page to whole points).
InkDifference compareInk(const QImage &expected, const QImage &actual)
{
    InkDifference d;
    const int width = qMin(expected.width(), actual.width());
    const int height = qMin(expected.height(), actual.height());
    for (int y = 0; y < height; ++y) {
        const uchar *e = expected.constScanLine(y);
        const uchar *a = actual.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            d.ink += e[x] < 128;
            d.differing += std::abs(int(e[x]) - int(a[x])) > 160;
        }
    }
    return d;
}

QFont sans(qreal pt, bool bold)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    font.setPointSizeF(pt);
    return font;
}

} // namespace

void TestShapedText::sameAsDrawText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QRectF>("mm");
    QTest::addColumn<qreal>("pt");
    QTest::addColumn<bool>("bold");

    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int wrap = Qt::TextWordWrap;
    const QString longName =
        QStringLiteral("M\u00fcsli Fr\u00fcchte mit Haselnuss und Honig, Vorratspackung 750 g");
    QTest::addRow("one line") << QStringLiteral("K\u00e4se Gouda jung 250 g") << (left | wrap)
                              << QRectF(3, 2, 52, 10) << 9.0 << true;
    QTest::addRow("two lines") << longName << (left | wrap) << QRectF(3, 2, 52, 10) << 9.0 << true;
    // Lines past the bottom are not drawn and the rest is clipped to the area.
    QTest::addRow("overflows, clipped")
        << longName.repeated(12) << (left | wrap) << QRectF(3, 2, 52, 10) << 4.0 << true;
    QTest::addRow("right, too wide") << QStringLiteral("Art.-Nr. 123456789012345678")
                                     << int(Qt::AlignRight | Qt::AlignVCenter) << QRectF(42, 27, 14, 4) << 6.0
                                     << false;
    QTest::addRow("centred") << QStringLiteral("ANGEBOT") << int(Qt::AlignHCenter | Qt::AlignVCenter)
                             << QRectF(0, 0.5, 58, 6.5) << 13.0 << true;
    QTest::addRow("centred lines") << longName << (int(Qt::AlignHCenter | Qt::AlignVCenter) | wrap)
                                   << QRectF(3, 7, 40, 12) << 8.0 << true;
    QTest::addRow("bottom") << QStringLiteral("1 kg = 7,96 \u20ac") << int(Qt::AlignLeft | Qt::AlignBottom)
                            << QRectF(3, 21, 52, 8) << 6.5 << false;
    QTest::addRow("line ends and tabs") << QStringLiteral("Zeile eins\nZeile\tzwei\r") << (left | wrap)
                                        << QRectF(4, 9, 92, 20) << 10.0 << false;
    // Several length variants: drawText draws the first that fits.
    const QString variants = longName + QChar(0x9c) + QStringLiteral("M\u00fcsli Fr\u00fcchte 750 g");
    QTest::addRow("variants, the long one fits") << variants << left << QRectF(3, 2, 95, 10) << 6.0 << true;
    QTest::addRow("variants, the short one") << variants << left << QRectF(3, 2, 52, 10) << 9.0 << true;
    QTest::addRow("ligatures") << QStringLiteral("Pfifferlinge frisch, Waffeln") << left
                               << QRectF(3, 2, 90, 10) << 12.0 << false;
}

void TestShapedText::sameAsDrawText()
{
    QFETCH(QString, text);
    QFETCH(int, flags);
    QFETCH(QRectF, mm);
    QFETCH(qreal, pt);
    QFETCH(bool, bold);
    const QRectF area(mm.x() * kDots, mm.y() * kDots, mm.width() * kDots, mm.height() * kDots);
    const QRectF lower = area.translated(0, 100);

    QSizeF measured;
    const QByteArray byPainter = painterPdf([&](QPainter &painter) {
        painter.setFont(sans(pt, bold));
        measured = QFontMetricsF(painter.font(), painter.device()).boundingRect(area, flags, text).size();
        painter.drawText(area, flags, text);
        painter.drawText(lower, flags, text);
    });
    QSizeF needed;
    const QByteArray byShapedText = writerPdf([&](LabelPdfWriter &writer) {
        const QFont font(sans(pt, bold), LabelPdfWriter::dotsDevice());
        const ShapedText shaped = ShapedText::inArea(text, font, area, flags);
        needed = shaped.neededSize();
        shaped.draw(writer);
        ShapedText::inArea(text, font, lower, flags).draw(writer);
    });
    QCOMPARE(needed, measured);
    QVERIFY(m_work.isValid());
    const QString name =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QImage expected = rasterised(byPainter, m_work.path(), name + QStringLiteral("-painter"));
    const QImage actual = rasterised(byShapedText, m_work.path(), name + QStringLiteral("-shaped"));
    QVERIFY(!expected.isNull() && !actual.isNull());
    const InkDifference d = compareInk(expected, actual);
    QVERIFY(d.ink > 200);
    // Antialiased edges may differ by a shade; a line out of place differs by its ink.
    QVERIFY2(d.differing * 50 < d.ink, qPrintable(QStringLiteral("%1 of %2").arg(d.differing).arg(d.ink)));
}

// The digits under a barcode: drawn from a point on the baseline, each group measured
// for its alignment, the same groups replayed on every label.
void TestShapedText::digitsOnBaseline()
{
    const QStringList groups = {QStringLiteral("4"), QStringLiteral("006381"), QStringLiteral("000017"),
                                QStringLiteral(">")};
    const QPointF origin(183.109375, 907.73);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(86);
    QList<qreal> advances;
    const QByteArray byPainter = painterPdf([&](QPainter &painter) {
        painter.setFont(font);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < groups.size(); ++i) {
                advances.append(QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(groups[i]));
                painter.drawText(origin + QPointF(i * 300.3, round * 200), groups[i]);
            }
        }
    });
    QList<qreal> shapedAdvances;
    const QByteArray byShapedText = writerPdf([&](LabelPdfWriter &writer) {
        std::vector<ShapedText> shaped;
        for (const QString &group : groups)
            shaped.push_back(ShapedText::onBaseline(group, QFont(font, LabelPdfWriter::dotsDevice())));
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < groups.size(); ++i) {
                shapedAdvances.append(shaped[size_t(i)].advance());
                shaped[size_t(i)].drawAt(writer, origin + QPointF(i * 300.3, round * 200));
            }
        }
    });
    QCOMPARE(shapedAdvances, advances);
    const QImage expected = rasterised(byPainter, m_work.path(), QStringLiteral("digits-painter"));
    const QImage actual = rasterised(byShapedText, m_work.path(), QStringLiteral("digits-shaped"));
    QVERIFY(!expected.isNull() && !actual.isNull());
    const InkDifference d = compareInk(expected, actual);
    QVERIFY(d.ink > 200);
    QVERIFY2(d.differing * 50 < d.ink, qPrintable(QStringLiteral("%1 of %2").arg(d.differing).arg(d.ink)));
}

QTEST_MAIN(TestShapedText)
#include "TestShapedText.moc"
