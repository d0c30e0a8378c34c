/*
 * Grabs one QTableView twice, first with its default delegate and then with OneLayoutDelegate
 * installed, and requires identical images. The data rows vary the enabled state, focus, elide
 * mode and style. The model mixes empty cells, a text too long for its column, wide and accented
 * letters, shaded rows and one right-aligned cell.
 */
#include "ui/OneLayoutDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>

#include <memory>

// The delegate paints what the style paints, pixel for pixel: the same view is
// grabbed with the default delegate and with this one.
class TestOneLayoutDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paintsAsTheStyle_data();
    void paintsAsTheStyle();
};

void TestOneLayoutDelegate::paintsAsTheStyle_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<Qt::TextElideMode>("elide");
    // The backgrounds of these two styles are filled by the delegate itself.
    QTest::addColumn<QString>("style");
    const QString fusion = QStringLiteral("Fusion");
    QTest::addRow("focused") << true << true << Qt::ElideRight << fusion;
    QTest::addRow("without focus") << true << false << Qt::ElideRight << fusion;
    QTest::addRow("disabled") << false << false << Qt::ElideRight << fusion;
    QTest::addRow("elided in the middle") << true << true << Qt::ElideMiddle << fusion;
    QTest::addRow("Windows style") << true << true << Qt::ElideRight << QStringLiteral("Windows");
}

void TestOneLayoutDelegate::paintsAsTheStyle()
{
    QFETCH(bool, enabled);
    QFETCH(bool, focused);
    QFETCH(Qt::TextElideMode, elide);
    QFETCH(QString, style);

    QStandardItemModel model(5, 3);
    // Row 1 holds a long name for the elide mode to cut; row 3 holds a run of wide letters and
    // umlauts, and two cells are empty.
    const QString texts[5][3] = {
        {QStringLiteral("70001"), QStringLiteral("MÜLLER 001"), QStringLiteral("Müller Frischdienst Bremen")},
        {QStringLiteral("70002"), QString(),
         QStringLiteral("Großhandel mit einem sehr langen Namen, der nicht passt")},
        {QStringLiteral("70003"), QStringLiteral("rechts"), QStringLiteral("Käserei")},
        {QStringLiteral("WWWWWWWWWWWW"), QStringLiteral("ÄÖÜ äöü ß"), QString()},
        {QStringLiteral("1"), QStringLiteral("x"), QStringLiteral("Straße 1")},
    };
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 3; ++c) {
            auto *item = new QStandardItem(texts[r][c]);
            // Rows 0, 2 and 4 get a background; the others keep the style's.
            if (r % 2 == 0)
                item->setBackground(QColor(255, 255, 180));
            model.setItem(r, c, item);
        }
    }
    // The only right-aligned cell, so the delegate's alignment handling is compared too.
    model.item(2, 1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Declared before the view, so it outlives it; setStyle() does not give the view ownership of
    // the style.
    std::unique_ptr<QStyle> ownStyle(QStyleFactory::create(style));
    QVERIFY(ownStyle);
    QTableView view;
    view.setStyle(ownStyle.get());
    view.setModel(&model);
    view.setWordWrap(false);
    view.setTextElideMode(elide);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setColumnWidth(0, 60);
    view.setColumnWidth(2, 150);
    view.resize(360, 200);
    view.setEnabled(enabled);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (focused) {
        // The window is made active before focusing, so a focused view draws with the active look.
        QApplication::setActiveWindow(&view);
        view.setFocus();
    }
    view.setCurrentIndex(model.index(1, 0));

    // The default delegate's picture comes first; the same view, data and state are then drawn
    // again by the new delegate.
    const QImage byStyle = view.grab().toImage();
    view.setItemDelegate(new OneLayoutDelegate(&view));
    const QImage byDelegate = view.grab().toImage();
    // Sizes are compared first, for a clearer failure than the bare image comparison gives.
    QCOMPARE(byDelegate.size(), byStyle.size());
    QVERIFY(byDelegate == byStyle);
}

QTEST_MAIN(TestOneLayoutDelegate)
#include "TestOneLayoutDelegate.moc"
