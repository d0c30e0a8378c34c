// ShapedText must draw what QPainter::drawText draws: the same PDF page content, glyph
// for glyph and position for position, and measure what QFontMetricsF measures. Each
// case is drawn on a page of its own by both, twice (the second time from the kept
// layout), and the pages' content streams compared.

#include "server/labels/ShapedText.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTest>

#include <functional>

using Labels::ShapedText;

class TestShapedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsDrawText_data();
    void sameAsDrawText();
    void digitsOnBaseline();
};

namespace {

constexpr qreal kDots = 600 / 25.4; // the label PDF's units per millimetre

// The page content streams of a PDF, uncompressed, in page order.
QList<QByteArray> pageContents(const QByteArray &pdf)
{
    QList<QByteArray> pages;
    static const QRegularExpression stream(QStringLiteral("stream\\r?\\n"));
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch m = stream.match(QString::fromLatin1(pdf), from);
        if (!m.hasMatch())
            break;
        const qsizetype start = m.capturedEnd();
        const qsizetype end = pdf.indexOf("endstream", start);
        if (end < 0)
            break;
        QByteArray packed = pdf.mid(start, end - start);
        // qUncompress wants the size in front; any size large enough will do.
        packed.prepend(QByteArray::fromHex("00100000"));
        const QByteArray content = qUncompress(packed);
        if (content.startsWith("/GSa gs"))
            pages.append(content);
        from = end + qsizetype(sizeof("endstream")) - 1;
    }
    return pages;
}

// One 100 × 60 mm page per call of draw.
QByteArray pdfOf(int pages, const std::function<void(QPainter &, int page)> &draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(600);
    writer.setPageSize(QPageSize(QSizeF(100, 60), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        draw(painter, page);
    }
    painter.end();
    return bytes;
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

    QSizeF measured;
    const QByteArray byPainter = pdfOf(1, [&](QPainter &painter, int) {
        painter.setFont(sans(pt, bold));
        measured = QFontMetricsF(painter.font(), painter.device()).boundingRect(area, flags, text).size();
        painter.drawText(area, flags, text);
        painter.drawText(area.translated(0, 100), flags, text);
    });
    QSizeF needed;
    const QByteArray byShapedText = pdfOf(1, [&](QPainter &painter, int) {
        painter.setFont(sans(pt, bold));
        const QFont font = painter.font();
        const ShapedText shaped = ShapedText::inArea(text, font, area, flags);
        needed = shaped.neededSize();
        shaped.draw(painter);
        ShapedText::inArea(text, font, area.translated(0, 100), flags).draw(painter);
    });
    QCOMPARE(needed, measured);
    const QList<QByteArray> expected = pageContents(byPainter);
    QCOMPARE(expected.size(), 1);
    QVERIFY(expected[0].contains(" Tj"));
    QCOMPARE(pageContents(byShapedText), expected);
}

// The digits under a barcode: drawn from a point on the baseline, each group measured
// for its alignment, the same groups replayed on every label.
void TestShapedText::digitsOnBaseline()
{
    const QStringList groups = {QStringLiteral("4"), QStringLiteral("006381"), QStringLiteral("000017"),
                                QStringLiteral(">")};
    const QPointF origin(183.109375, 907.73);
    QList<qreal> advances;
    const QByteArray byPainter = pdfOf(1, [&](QPainter &painter, int) {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(86);
        painter.setFont(font);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < groups.size(); ++i) {
                advances.append(QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(groups[i]));
                painter.drawText(origin + QPointF(i * 300.3, round * 200), groups[i]);
            }
        }
    });
    QList<qreal> shapedAdvances;
    const QByteArray byShapedText = pdfOf(1, [&](QPainter &painter, int) {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(86);
        painter.setFont(font);
        std::vector<ShapedText> shaped;
        for (const QString &group : groups)
            shaped.push_back(ShapedText::onBaseline(group, painter.font()));
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < groups.size(); ++i) {
                shapedAdvances.append(shaped[size_t(i)].advance());
                shaped[size_t(i)].drawAt(painter, origin + QPointF(i * 300.3, round * 200));
            }
        }
    });
    QCOMPARE(shapedAdvances, advances);
    const QList<QByteArray> expected = pageContents(byPainter);
    QCOMPARE(expected.size(), 1);
    QCOMPARE(pageContents(byShapedText), expected);
}

QTEST_MAIN(TestShapedText)
#include "TestShapedText.moc"
