/*
 * Draws the same model with a plain QTableView and with a FilledGridTableView set up alike, and
 * requires their pixels to match. Each data row picks a Variant that setUp() applies to both
 * views: hidden headers, pixel scrolling, hidden sections, few rows, another style, or outer
 * lines. The views are compared once as whole grabs. They are then compared for four viewport
 * regions, which painted() renders over magenta the way partial repaints would draw them.
 */
#include "ui/FilledGridTableView.h"
#include "ui/OneLayoutDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

// The filled grid looks exactly as the view's own: the same table is drawn by a plain
// QTableView and by FilledGridTableView, whole and for parts of the viewport.
class TestFilledGridTableView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void looksAsTheViewsOwnGrid_data();
    void looksAsTheViewsOwnGrid();
};

namespace {

// Each value is one data row of looksAsTheViewsOwnGrid, and setUp() branches on it.
enum Variant {
    Plain,
    RowNumbersHidden,
    TitlesHidden,
    Scrolled,
    SectionsHidden,
    FewRows,
    WindowsStyle,
    OuterLines
};

// A style that asks for the table's outer lines where a header is hidden (neither
// Fusion nor Windows does).
class OuterLinesStyle : public QProxyStyle
{
public:
    OuterLinesStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Only this hint changes; every other hint comes from Fusion.
        if (hint == SH_Table_AlwaysDrawLeftTopGridLines)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

void setUp(QTableView &view, QStandardItemModel &model, Variant variant)
{
    view.setModel(&model);
    view.setWordWrap(false);
    // Both views use OneLayoutDelegate, so only the grid drawing can differ between them.
    view.setItemDelegate(new OneLayoutDelegate(&view));
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    // Fixed rows of font height plus 6 pixels give both views the same row positions; columns 2, 4
    // and 5 keep the default width.
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.setColumnWidth(0, 61);
    view.setColumnWidth(1, 90);
    view.setColumnWidth(3, 33);
    view.resize(420, 260);
    if (variant == WindowsStyle) {
        // Its own style object: a style belongs to the widget it is set on.
        QStyle *style = QStyleFactory::create(QStringLiteral("Windows"));
        // Parented to the view, so it is deleted together with it.
        style->setParent(&view);
        view.setStyle(style);
    }
    if (variant == OuterLines) {
        auto *style = new OuterLinesStyle;
        style->setParent(&view);
        view.setStyle(style);
        // The horizontal header is hidden here and the vertical one below, so both outer lines
        // come from the style hint.
        view.horizontalHeader()->hide();
    }
    if (variant == RowNumbersHidden || variant == Scrolled || variant == SectionsHidden ||
        variant == WindowsStyle || variant == OuterLines)
        view.verticalHeader()->hide();
    if (variant == TitlesHidden)
        view.horizontalHeader()->hide();
    if (variant == SectionsHidden) {
        // Row 2 and column 1 are hidden, so a hidden section lies inside the visible grid.
        view.setRowHidden(2, true);
        view.setColumnHidden(1, true);
    }
    view.show();
    // Scroll modes and positions are set after show(); 37 and 29 are pixel offsets, not section
    // counts.
    if (variant == Scrolled) {
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.verticalScrollBar()->setValue(37);
        view.horizontalScrollBar()->setValue(29);
    }
    // Row 1 becomes current, so with row selection its look is part of the comparison.
    view.setCurrentIndex(model.index(1, 0));
}

// The viewport painted for region only, over a marker colour.
QImage painted(QTableView &view, const QRegion &region)
{
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels outside the region, or left unpainted inside it, stay magenta in both images, so only
    // what each view draws for the region is compared.
    image.fill(Qt::magenta);
    view.viewport()->render(&image, QPoint(), region, QWidget::DrawChildren);
    return image;
}

} // namespace

void TestFilledGridTableView::looksAsTheViewsOwnGrid_data()
{
    QTest::addColumn<int>("variant");
    QTest::addRow("plain") << int(Plain);
    QTest::addRow("row numbers hidden") << int(RowNumbersHidden);
    QTest::addRow("column titles hidden") << int(TitlesHidden);
    QTest::addRow("scrolled by pixels both ways") << int(Scrolled);
    QTest::addRow("a row and a column hidden") << int(SectionsHidden);
    QTest::addRow("fewer rows than the list holds") << int(FewRows);
    QTest::addRow("Windows style, row numbers hidden") << int(WindowsStyle);
    QTest::addRow("outer lines, both headers hidden") << int(OuterLines);
}

void TestFilledGridTableView::looksAsTheViewsOwnGrid()
{
    QFETCH(int, variant);
    // FewRows leaves 3 rows, fewer than fit, so the viewport has empty space below the last row.
    const int rows = variant == FewRows ? 3 : 40;
    QStandardItemModel model(rows, 6);
    for (int r = 0; r < rows; ++r) {
        // Only 5 of the 6 columns get items, so the last column holds empty cells without a
        // background.
        for (int c = 0; c < 5; ++c) {
            auto *item = new QStandardItem(QStringLiteral("Zeile %1 Spalte %2 Müller").arg(r).arg(c));
            // Odd rows are pale yellow and even rows white.
            item->setBackground(r % 2 ? QColor(255, 255, 180) : QColor(255, 255, 255));
            model.setItem(r, c, item);
        }
    }

    QTableView byQt;
    FilledGridTableView filled;
    setUp(byQt, model, Variant(variant));
    setUp(filled, model, Variant(variant));
    QVERIFY(QTest::qWaitForWindowExposed(&byQt));
    QVERIFY(QTest::qWaitForWindowExposed(&filled));

    // Whole grabs come first, headers and scroll bars included.
    QVERIFY(filled.grab().toImage() == byQt.grab().toImage());
    // Parts as an update paints them: a cell, a strip across, two pieces at once, one
    // starting on a row's and a column's first pixel.
    const QRect cell = byQt.visualRect(model.index(4, 2));
    // The regions are taken from byQt; since both views share one setup, the same places apply to
    // filled.
    const QRegion parts[] = {
        QRegion(cell),
        QRegion(0, 50, 300, 17),
        QRegion(5, 5, 40, 90) + QRegion(120, 100, 200, 30),
        QRegion(byQt.columnViewportPosition(3), byQt.rowViewportPosition(std::min(5, rows - 1)), 80, 40),
    };
    for (const QRegion &whole : parts) {
        // A paint event never reaches beyond the viewport.
        const QRegion part = whole & byQt.viewport()->rect();
        const QImage expected = painted(byQt, part);
        const QImage actual = painted(filled, part);
        // On a mismatch, both images are saved to the working directory for inspection.
        if (actual != expected) {
            expected.save(QStringLiteral("grid-expected.png"));
            actual.save(QStringLiteral("grid-actual.png"));
        }
        // The failure message names the clipped region's bounding rectangle.
        QVERIFY2(actual == expected, qPrintable(QStringLiteral("region %1,%2 %3x%4")
                                                    .arg(part.boundingRect().x())
                                                    .arg(part.boundingRect().y())
                                                    .arg(part.boundingRect().width())
                                                    .arg(part.boundingRect().height())));
    }
}

QTEST_MAIN(TestFilledGridTableView)
#include "TestFilledGridTableView.moc"
