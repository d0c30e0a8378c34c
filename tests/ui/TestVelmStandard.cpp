/*
 * Tests getWindowPos and setWindowPos, which restore and store a window's place, size and state as
 * twips in the settings file, in a section named after the window's object name. A fixed
 * ScreenMetrics of 15 twips per pixel keeps the expected numbers plain. Each case runs in its own
 * TestEnvironment, values are placed with store() and read back from the file with stored(), and
 * init() clears ProgramLog so each case sees only its own log rows.
 */
#include "platform/SettingsStore.h"
#include "session/ProgramLog.h"
#include "ui/VelmStandard.h"

#include "TestEnvironment.h"

#include <QDialog>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// 1000 x 800 pixels at 96 dpi.
const ScreenMetrics kScreen{15000, 12000, 15.0};
// The object name of every test window, and so the settings section.
const QString kSection = QStringLiteral("FMTest");

// A window of 300 x 200 pixels at (100, 50): 4500 x 3000 twips at (1500, 750).
enum class Kind { SizableWindow, FixedWindow, Dialog, DialogWithMinMax, WindowWithMaxOnly };

// The kind decides only the class and window flags; place and size are the same for every kind.
std::unique_ptr<QWidget> makeWindow(Kind kind = Kind::SizableWindow)
{
    std::unique_ptr<QWidget> window;
    switch (kind) {
    case Kind::SizableWindow:
    case Kind::FixedWindow:
        window = std::make_unique<QWidget>();
        break;
    case Kind::Dialog:
        window = std::make_unique<QDialog>();
        break;
    case Kind::DialogWithMinMax:
        window = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::WindowMinMaxButtonsHint);
        break;
    case Kind::WindowWithMaxOnly:
        window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint |
                                                        Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint);
        break;
    }
    window->setObjectName(kSection);
    window->move(100, 50);
    window->resize(300, 200);
    if (kind == Kind::FixedWindow)
        window->setFixedSize(300, 200);
    return window;
}

QRect twips(const QWidget &window)
{
    // Takes the frame geometry and scales it by kScreen's 15 twips per pixel.
    const QRect r = window.frameGeometry();
    return QRect(r.x() * 15, r.y() * 15, r.width() * 15, r.height() * 15);
}

// Read straight from the file, so the place the values land in is checked too.
QVariant stored(const TestEnvironment &env, const QString &key)
{
    QSettings file(env.settingsFile(), QSettings::IniFormat);
    // The key path is "KORVEL MDE/Environ/0/FMTest/" followed by the key.
    return file.value(QStringLiteral("KORVEL MDE/Environ/0/") + kSection + QLatin1Char('/') + key);
}

void store(const QString &key, const QString &value)
{
    // Writes through SettingsStore under windowPositionsApp(), the same way the code under test
    // reads it.
    if (!value.isNull())
        SettingsStore::write(windowPositionsApp(), kSection, key, value);
}

} // namespace

class TestVelmStandard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ProgramLog::instance().clear(); }

    void restoresGeometry_data();
    void restoresGeometry();
    void restoresStateOnlyWhereAllowed_data();
    void restoresStateOnlyWhereAllowed();
    void leavesMinimisedOrMaximisedWindowAlone_data();
    void leavesMinimisedOrMaximisedWindowAlone();
    void storesByWindowState_data();
    void storesByWindowState();
    void roundTripThroughTheStore();
    void openCloseCyclesKeepTheSize_data();
    void openCloseCyclesKeepTheSize();
    void sectionIsTheWindowsOwnName();
};

void TestVelmStandard::restoresGeometry_data()
{
    // A null text leaves the key out of the store.
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QRect>("expected"); // twips

    // none is a null text, so store() leaves that key out.
    const QString none;
    // clang-format off
    QTest::addRow("nothing stored keeps the designed place") << none << none << none << none
                                                           << QRect(1500, 750, 4500, 3000);
    QTest::addRow("all stored, larger size") << "3000" << "1500" << "6000" << "4500" << QRect(3000, 1500, 6000, 4500);
    // The expected 7500 is half a screen width: what is left of 37500 after two whole widths of
    // 15000.
    QTest::addRow("left of two and a half screen widths") << "37500" << none << none << none
                                                         << QRect(7500, 750, 4500, 3000);
    // 15000 is not beyond the screen width, so it is kept.
    QTest::addRow("left of exactly one screen width stays") << "15000" << none << none << none
                                                           << QRect(15000, 750, 4500, 3000);
    QTest::addRow("negative left goes to 0") << "-3000" << none << none << none << QRect(0, 750, 4500, 3000);
    // 12015 is one pixel (15 twips) below the 12000 high screen, so top resets to 0.
    QTest::addRow("top below the screen goes to 0") << none << "12015" << none << none
                                                   << QRect(1500, 0, 4500, 3000);
    QTest::addRow("top at the screen's bottom stays") << none << "12000" << none << none
                                                     << QRect(1500, 12000, 4500, 3000);
    // A stored size smaller than the designed 4500 x 3000 is ignored; only larger sizes apply.
    QTest::addRow("smaller width and height are not applied") << none << none << "3000" << "1500"
                                                             << QRect(1500, 750, 4500, 3000);
    // 20000 wide is cut to the screen's 15000, while the height stays as designed.
    QTest::addRow("width beyond the screen is cut") << none << none << "20000" << none
                                                   << QRect(1500, 750, 15000, 3000);
    QTest::addRow("height beyond the screen is cut") << none << none << none << "30000"
                                                    << QRect(1500, 750, 4500, 12000);
    // "12x" and "4500,5" are not whole numbers, and the empty text counts as absent too.
    QTest::addRow("values that are not numbers count as absent") << "abc" << "" << "12x" << "4500,5"
                                                                << QRect(1500, 750, 4500, 3000);
    // 99999999999 does not fit in 32 bits.
    QTest::addRow("number beyond 32 bits counts as absent") << "99999999999" << none << none << none
                                                           << QRect(1500, 750, 4500, 3000);
    // clang-format on
}

void TestVelmStandard::restoresGeometry()
{
    QFETCH(QString, left);
    QFETCH(QString, top);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QRect, expected);

    TestEnvironment env;
    store(QStringLiteral("Left"), left);
    store(QStringLiteral("Top"), top);
    store(QStringLiteral("Width"), width);
    store(QStringLiteral("Height"), height);
    auto window = makeWindow();

    getWindowPos(window.get(), kScreen);

    QCOMPARE(twips(*window), expected);
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    // Log rows come newest first: the end entry before the start entry.
    QCOMPARE(ProgramLog::instance().rowTexts(),
             QStringList({QStringLiteral("VelmStandard.getWindowPos;Ende;FMTest"),
                          QStringLiteral("VelmStandard.getWindowPos;Start;FMTest")}));
}

void TestVelmStandard::restoresStateOnlyWhereAllowed_data()
{
    // State "2" maximises only windows that are sizable and have both buttons. A fixed size, a
    // plain dialog or a lone maximise button keeps the window normal.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("state");
    QTest::addColumn<Qt::WindowStates>("expected");

    // clang-format off
    QTest::addRow("sizable window maximises again") << Kind::SizableWindow << "2"
                                                    << Qt::WindowStates(Qt::WindowMaximized);
    QTest::addRow("sizable dialog with both buttons maximises") << Kind::DialogWithMinMax << "2"
                                                                << Qt::WindowStates(Qt::WindowMaximized);
    QTest::addRow("fixed-size window stays normal") << Kind::FixedWindow << "2"
                                                    << Qt::WindowStates(Qt::WindowNoState);
    QTest::addRow("plain dialog stays normal") << Kind::Dialog << "2" << Qt::WindowStates(Qt::WindowNoState);
    QTest::addRow("window with only a maximise button stays normal")
        << Kind::WindowWithMaxOnly << "2" << Qt::WindowStates(Qt::WindowNoState);
    QTest::addRow("state 0 stays normal") << Kind::SizableWindow << "0" << Qt::WindowStates(Qt::WindowNoState);
    QTest::addRow("state that is not a number is ignored") << Kind::SizableWindow << "max"
                                                           << Qt::WindowStates(Qt::WindowNoState);
    // clang-format on
}

void TestVelmStandard::restoresStateOnlyWhereAllowed()
{
    QFETCH(Kind, kind);
    QFETCH(QString, state);
    QFETCH(Qt::WindowStates, expected);

    TestEnvironment env;
    store(QStringLiteral("WindowState"), state);
    auto window = makeWindow(kind);

    getWindowPos(window.get(), kScreen);

    QCOMPARE(window->windowState(), expected);
}

void TestVelmStandard::leavesMinimisedOrMaximisedWindowAlone_data()
{
    QTest::addColumn<Qt::WindowState>("state");
    // clang-format off
    QTest::addRow("minimised") << Qt::WindowMinimized;
    QTest::addRow("maximised") << Qt::WindowMaximized;
    // clang-format on
}

void TestVelmStandard::leavesMinimisedOrMaximisedWindowAlone()
{
    QFETCH(Qt::WindowState, state);

    TestEnvironment env;
    store(QStringLiteral("Left"), QStringLiteral("6000"));
    store(QStringLiteral("Width"), QStringLiteral("9000"));
    store(QStringLiteral("WindowState"), QStringLiteral("0"));
    auto window = makeWindow();
    // The state is set before the call, while the stored values would otherwise move and widen the
    // window.
    window->setWindowState(state);
    const QRect before = window->frameGeometry();

    getWindowPos(window.get(), kScreen);

    QCOMPARE(window->frameGeometry(), before);
    QCOMPARE(window->windowState(), Qt::WindowStates(state));
    // Only the newest row is checked; its end entry names the minimised or maximised case.
    QCOMPARE(ProgramLog::instance().rowTexts().value(0),
             QStringLiteral("VelmStandard.getWindowPos;Ende Minimiert oder Maximiert;FMTest"));
}

void TestVelmStandard::storesByWindowState_data()
{
    QTest::addColumn<Qt::WindowState>("state");
    QTest::addColumn<QVariantList>("expected"); // WindowState, Left, Top, Width, Height

    // Every key is prefilled with "111", which shows which keys setWindowPos left alone.
    const QVariant old = QStringLiteral("111");
    // clang-format off
    QTest::addRow("normal window stores everything")
        << Qt::WindowNoState << QVariantList{"0", "1500", "750", "4500", "3000"};
    // A maximised window writes only its state, so the four geometry keys keep "111".
    QTest::addRow("maximised window stores only its state") << Qt::WindowMaximized
                                                            << QVariantList{"2", old, old, old, old};
    QTest::addRow("minimised window stores nothing") << Qt::WindowMinimized
                                                     << QVariantList{old, old, old, old, old};
    // clang-format on
}

void TestVelmStandard::storesByWindowState()
{
    QFETCH(Qt::WindowState, state);
    QFETCH(QVariantList, expected);

    TestEnvironment env;
    // The keys are in the same order as the expected lists.
    const QStringList keys = {"WindowState", "Left", "Top", "Width", "Height"};
    for (const QString &key : keys)
        store(key, QStringLiteral("111"));
    auto window = makeWindow();
    window->setWindowState(state);

    setWindowPos(window.get(), kScreen);

    QVariantList actual;
    for (const QString &key : keys)
        actual.append(stored(env, key));
    QCOMPARE(actual, expected);
    QCOMPARE(ProgramLog::instance().rowTexts(),
             QStringList({QStringLiteral("VelmStandard.setWindowPos;Ende;FMTest"),
                          QStringLiteral("VelmStandard.setWindowPos;Start;FMTest")}));
}

void TestVelmStandard::roundTripThroughTheStore()
{
    TestEnvironment env;
    {
        auto window = makeWindow();
        window->setGeometry(240, 130, 420, 310);
        setWindowPos(window.get(), kScreen);
        // The second store, done while maximised, writes only the state, so the file keeps the
        // geometry of the first store.
        window->setWindowState(Qt::WindowMaximized);
        setWindowPos(window.get(), kScreen);
    }
    // The next run designs the window smaller; the stored size and state come back.
    auto sizable = makeWindow();
    getWindowPos(sizable.get(), kScreen);
    // The window designed as 300 x 200 gets the stored 420 x 310 at (240, 130), along with the
    // maximised state.
    QCOMPARE(sizable->geometry(), QRect(240, 130, 420, 310));
    QCOMPARE(sizable->windowState(), Qt::WindowMaximized);

    auto dialog = makeWindow(Kind::Dialog);
    getWindowPos(dialog.get(), kScreen);
    // The plain dialog takes the stored geometry but not the maximised state.
    QCOMPARE(dialog->geometry(), QRect(240, 130, 420, 310));
    QCOMPARE(dialog->windowState(), Qt::WindowNoState);
}

void TestVelmStandard::openCloseCyclesKeepTheSize_data()
{
    QTest::addColumn<QSize>("userSize"); // set by the user in the first cycle; empty: none
    QTest::addRow("designed size") << QSize();
    QTest::addRow("resized by the user") << QSize(420, 310);
}

void TestVelmStandard::openCloseCyclesKeepTheSize()
{
    QFETCH(QSize, userSize);
    TestEnvironment env;
    QList<QSize> sizes;
    for (int cycle = 0; cycle < 5; ++cycle) {
        // As the dialogs do: restore before the first show, store at unload.
        QDialog dialog;
        dialog.setObjectName(kSection);
        dialog.resize(300, 200);
        // This uses the default screen metrics rather than kScreen, and a real dialog that is
        // shown.
        getWindowPos(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The window has a frame around its client area, as under a window manager.
        QVERIFY(dialog.frameGeometry().size() != dialog.size());
        // Only the first cycle is resized by the user; the later cycles must bring that size back
        // unchanged.
        if (cycle == 0 && userSize.isValid())
            dialog.resize(userSize);
        sizes.append(dialog.size());
        setWindowPos(&dialog);
    }
    const QSize expected = userSize.isValid() ? userSize : QSize(300, 200);
    // Five equal sizes show that storing and restoring neither grows nor shrinks the dialog by its
    // frame from one cycle to the next.
    QCOMPARE(sizes, QList<QSize>(5, expected));
}

void TestVelmStandard::sectionIsTheWindowsOwnName()
{
    TestEnvironment env;
    auto window = makeWindow();
    setWindowPos(window.get(), kScreen);

    QSettings file(env.settingsFile(), QSettings::IniFormat);
    // Only the FMTest group may appear under Environ/0, so no other section name is written.
    file.beginGroup(QStringLiteral("KORVEL MDE/Environ/0"));
    QCOMPARE(file.childGroups(), QStringList{kSection});
}

QTEST_MAIN(TestVelmStandard)
#include "TestVelmStandard.moc"
