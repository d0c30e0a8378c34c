/*
 * Checks that SelectAllText selects all of a line edit's text both ways. With true, focus stays on
 * the other edit; with false, focus moves to the edit.
 */
#include "ui/SelectAllText.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

class TestSelectAllText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectAllText();
};

void TestSelectAllText::selectAllText()
{
    QWidget window;
    auto *edit = new QLineEdit(QStringLiteral("geheim"), &window);
    auto *other = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QVERIFY(other->hasFocus());

    SelectAllText(edit, true);
    QCOMPARE(edit->selectedText(), QStringLiteral("geheim"));
    QVERIFY(other->hasFocus());

    // Deselects first, so the second selection can only come from the call with false.
    edit->deselect();
    SelectAllText(edit, false);
    QCOMPARE(edit->selectedText(), QStringLiteral("geheim"));
    QVERIFY(edit->hasFocus());
}

QTEST_MAIN(TestSelectAllText)
#include "TestSelectAllText.moc"
