/*
 * Tests ProgramLog, the newest-first store that WriteLog fills, together with frmProgrammverlauf,
 * the single window whose tree view mirrors that store. init gives every test a fresh
 * TestEnvironment and an empty log. cleanup hides the window, which survives from test to test,
 * then drops the environment. The tests cover the 100-row limit, the level cut-off, how ';' splits
 * entries into stored fields and shown columns, the view after a clear, and that the close box
 * only hides the window while still storing its position.
 */
#include "session/ProgramLog.h"
#include "ui/VelmStandard.h"
#include "workspace/frmProgrammverlauf.h"

#include "TestEnvironment.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

namespace {

// Only the three columns are read; entryFillsTheColumns shows that any extra fields end up joined
// in the last one.
QStringList columns(const QTreeWidgetItem *item)
{
    return {item->text(0), item->text(1), item->text(2)};
}

QStringList shownRow(int index)
{
    // Index 0 is the newest row, matching the order of ProgramLog.
    return columns(frmProgrammverlauf::instance().Verlauf->topLevelItem(index));
}

// What the close box of the window manager delivers.
void closeByUser(QWidget *window)
{
    // A spontaneous close event delivered synchronously, as the window manager's close box would
    // send it.
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
}

} // namespace

class TestDialogsProgramLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void keepsTheNewest100NewestFirst();
    void levelDecidesWhetherARowIsAdded_data();
    void levelDecidesWhetherARowIsAdded();
    void entryFillsTheColumns_data();
    void entryFillsTheColumns();
    void viewFollowsTheStoreAfterClear();
    void closeBoxOnlyHidesTheWindow();

private:
    // The window is created once per process; every test has its own settings file.
    std::unique_ptr<TestEnvironment> m_env;
};

void TestDialogsProgramLog::init()
{
    m_env = std::make_unique<TestEnvironment>();
    ProgramLog::instance().clear();
}

// The window is never destroyed between tests, so it is hidden here to give the next test a hidden
// window.
void TestDialogsProgramLog::cleanup()
{
    frmProgrammverlauf::instance().hide();
    m_env.reset();
}

void TestDialogsProgramLog::keepsTheNewest100NewestFirst()
{
    // The window is created before any entry is written, so the test shows that the view follows
    // new rows rather than only copying the store when the window is created.
    frmProgrammverlauf::instance(); // the window exists before the entries and follows them
    // 101 entries overflow the limit by one. The oldest, "1", is dropped, leaving 101 first and 2
    // last.
    for (int i = 1; i <= 101; ++i)
        WriteLog(QStringLiteral("Test.Schritt"), QString::number(i), QStringLiteral("p"), 40);

    const ProgramLog &log = ProgramLog::instance();
    QCOMPARE(log.rowCount(), 100);
    QCOMPARE(log.rowTexts().first(), QStringLiteral("Test.Schritt;101;p"));
    QCOMPARE(log.rowTexts().last(), QStringLiteral("Test.Schritt;2;p"));

    QTreeWidget *list = frmProgrammverlauf::instance().Verlauf;
    QCOMPARE(list->topLevelItemCount(), 100);
    // Row i shows 101 - i: row 0 shows 101 and row 99 shows 2.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(list->topLevelItem(i)->text(1), QString::number(101 - i));
}

// A row is added for every level below 255, including negative ones such as -1. 255 and 256 add
// nothing.
void TestDialogsProgramLog::levelDecidesWhetherARowIsAdded_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("added");

    // clang-format off
    QTest::addRow("failure 0") << 0 << true;
    QTest::addRow("trace 40") << 40 << true;
    QTest::addRow("254") << 254 << true;
    QTest::addRow("255 adds nothing") << 255 << false;
    QTest::addRow("256 is not wrapped to 0") << 256 << false;
    QTest::addRow("-1 is not wrapped to 255") << -1 << true;
    // clang-format on
}

void TestDialogsProgramLog::levelDecidesWhetherARowIsAdded()
{
    QFETCH(int, level);
    QFETCH(bool, added);

    // Filling to 100 first means an added row pushes out entry "0". The last shown row is then "1"
    // when the row was added and still "0" when it was not.
    for (int i = 0; i < 100; ++i)
        WriteLog(QStringLiteral("Test.Voll"), QString::number(i), QString(), 40);
    // The spy is created after filling, so it counts only the call under test: one changed signal
    // when a row is added, none otherwise.
    QSignalSpy changed(&ProgramLog::instance(), &ProgramLog::changed);

    WriteLog(QStringLiteral("Test.Stufe"), QStringLiteral("x"), QString(), level);

    const QStringList top = added ? QStringList{"Test.Stufe", "x", ""} : QStringList{"Test.Voll", "99", ""};
    QCOMPARE(ProgramLog::instance().rowCount(), 100);
    QCOMPARE(ProgramLog::instance().row(0), top);
    QCOMPARE(changed.count(), added ? 1 : 0);
    QCOMPARE(frmProgrammverlauf::instance().Verlauf->topLevelItemCount(), 100);
    QCOMPARE(shownRow(0), top);
    QCOMPARE(shownRow(99).at(1), added ? QStringLiteral("1") : QStringLiteral("0"));
}

// The store splits on every ';' in any part, so "a;b", "Start" and "p" become four fields. The
// view puts the first two fields in their own columns and joins the rest with ';' in the third.
void TestDialogsProgramLog::entryFillsTheColumns_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("shown");

    // clang-format off
    QTest::addRow("three plain parts") << "cacheapi.Ende"
                                       << "Start"
                                       << "" << QStringList{"cacheapi.Ende", "Start", ""
    // clang-format on
}
                                       << QStringList{"cacheapi.Ende", "Start", ""};
    QTest::addRow("empty parts give empty columns")
        << ""
        << ""
        << "" << QStringList{"", "", ""} << QStringList{"", "", ""};
    QTest::addRow("text with ; spreads over the following columns")
        << "dbCall"
        << "Command_:;S X=1"
        << "Fehler #5 M6" << QStringList{"dbCall", "Command_:", "S X=1", "Fehler #5 M6"}
        << QStringList{"dbCall", "Command_:", "S X=1;Fehler #5 M6"};
    QTest::addRow("source with ; shifts everything")
        << "a;b"
        << "Start"
        << "p" << QStringList{"a", "b", "Start", "p"} << QStringList{"a", "b", "Start;p"};
}

void TestDialogsProgramLog::entryFillsTheColumns()
{
    QFETCH(QString, source);
    QFETCH(QString, text);
    QFETCH(QString, parameter);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);

    // Level 30 is below 255, so exactly one row is added.
    WriteLog(source, text, parameter, 30);

    QCOMPARE(ProgramLog::instance().rowCount(), 1);
    QCOMPARE(ProgramLog::instance().row(0), stored);
    // Nothing of an entry is lost on the screen, even past the last column.
    QCOMPARE(frmProgrammverlauf::instance().Verlauf->topLevelItemCount(), 1);
    QCOMPARE(shownRow(0), shown);
}

// After clear the view drops the old rows. Of the two later entries only the one with level 40
// appears, since level 255 adds nothing.
void TestDialogsProgramLog::viewFollowsTheStoreAfterClear()
{
    WriteLog(QStringLiteral("A"), QStringLiteral("1"), QString(), 40);
    WriteLog(QStringLiteral("A"), QStringLiteral("2"), QString(), 40);
    ProgramLog::instance().clear();
    WriteLog(QStringLiteral("B"), QStringLiteral("3"), QString(), 40);
    WriteLog(QStringLiteral("B"), QStringLiteral("4"), QString(), 255);

    QTreeWidget *list = frmProgrammverlauf::instance().Verlauf;
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(shownRow(0), (QStringList{"B", "3", ""}));
}

void TestDialogsProgramLog::closeBoxOnlyHidesTheWindow()
{
    WriteLog(QStringLiteral("Test.Vorher"), QStringLiteral("Start"), QString(), 40);

    frmProgrammverlauf::showLog();
    frmProgrammverlauf *window = &frmProgrammverlauf::instance();
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Programmverlauf"));
    QCOMPARE(window->Verlauf->headerItem()->text(0), QStringLiteral("Programmteil"));
    QCOMPARE(window->Verlauf->headerItem()->text(1), QStringLiteral("Text"));
    QCOMPARE(window->Verlauf->headerItem()->text(2), QStringLiteral("Parameter"));
    window->move(120, 80);

    // The close box hides the window without destroying it: instance() still returns the same
    // object afterwards.
    closeByUser(window);

    QVERIFY(!window->isVisible());
    QCOMPARE(&frmProgrammverlauf::instance(), window);
    // The place is kept although the window is never unloaded before the program ends.
    QSettings file(m_env->settingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("KORVEL MDE/Environ/0/frmProgrammverlauf/Left")).toInt(),
             qRound(120 * ScreenMetrics::primary().twipsPerPixel));

    // Entries written while the window is hidden still reach the view.
    WriteLog(QStringLiteral("Test.Nachher"), QStringLiteral("Ende"), QString(), 40);
    // Between the two: the entries of storing the position.
    const int rows = window->Verlauf->topLevelItemCount();
    // Equal counts show that the view followed the store the whole time, including the rows
    // written when the position was stored.
    QCOMPARE(rows, ProgramLog::instance().rowCount());
    QCOMPARE(shownRow(0), (QStringList{"Test.Nachher", "Ende", ""}));
    QCOMPARE(shownRow(rows - 1), (QStringList{"Test.Vorher", "Start", ""}));

    // Showing the window again reuses the same rows rather than rebuilding them.
    frmProgrammverlauf::showLog();
    QVERIFY(window->isVisible());
    QCOMPARE(window->Verlauf->topLevelItemCount(), rows);
}

QTEST_MAIN(TestDialogsProgramLog)
#include "TestDialogsProgramLog.moc"
