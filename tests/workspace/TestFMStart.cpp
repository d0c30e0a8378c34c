/*
 * Qt Test suite that drives the FMStart main window through its real widgets, keys, mouse clicks,
 * clipboard and timers, and checks the capture text it produces. ScriptedDialogs stands in for
 * every message box and file dialog: each test queues the replies it expects in order, and the
 * dialogs record what was shown (messages, file requests, beeps, wait-cursor depth) for later
 * checks. init builds a fresh environment, dialog script, wait display and window for every test
 * function, and cleanup tears them down and fails the test if a scripted reply was never used. The
 * device-transfer tests write DeviceTransfer settings naming an external command and a data file,
 * then press BULesen and check the prompt, the waiting state and the text that results.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "WindowControls.h"

#include "platform/ProcessExit.h"
#include "platform/QtWaitDisplay.h"
#include "platform/SettingsStore.h"
#include "platform/TextFile.h"
#include "session/DeviceTransfer.h"
#include "session/RecoveryFile.h"
#include "workspace/FMStart.h"
#include "workspace/frmAbout.h"
#include "workspace/frmProgrammverlauf.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

namespace {

// Wraps a path in double quotes, so each path set into the device-transfer command strings below
// stays one quoted word even if it contains spaces.
QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

} // namespace

// Each private slot is one Qt Test function; the four fixtures are rebuilt by init before every
// function and released by cleanup after it.
class TestFMStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void windowAtCreation();
    void enablingRule();
    void exitPaths_data();
    void exitPaths();
    void deferredMessageShownOncePerEnabling();
    void enterCompletion_data();
    void enterCompletion();
    void lineSeparatorIsALineBreak_data();
    void lineSeparatorIsALineBreak();
    void loadAndSaveKeepWindows1252Bytes();
    void fileProblemsLeaveTheCaptureText();
    void deviceTransfer_data();
    void deviceTransfer();
    void deviceTransferProblems();
    void settingsCheckedBeforeThePrompt_data();
    void settingsCheckedBeforeThePrompt();
    void deviceWaitCanBeAbandoned();
    void deviceWaitKeepsTheWindowUsable();
    void aboutBox();
    void focusOnActivation();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<QtWaitDisplay> m_waits;
    std::unique_ptr<FMStart> m_window;
};

// The wait display is installed before FMStart is constructed, so a display already exists for any
// wait the window starts. Making the window active gives the capture text its focus, which
// windowAtCreation checks.
void TestFMStart::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // The device wait shows itself and keeps input out as the program's waits do.
    m_waits = std::make_unique<QtWaitDisplay>();
    WaitDisplay::install(m_waits.get());
    m_window = std::make_unique<FMStart>();
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
}

// The window goes first and the wait display after it, the reverse of init, so the window never
// outlives the display it may be using.
void TestFMStart::cleanup()
{
    m_window.reset();
    m_waits.reset();
    // A reply still queued means the window did not show a dialog the test expected, so the
    // finished test function fails here.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
    // deviceTransfer changes the default locale; resetting it keeps later test functions
    // independent of that row.
    QLocale::setDefault(QLocale::c());
}

void TestFMStart::windowAtCreation()
{
    FMStart &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("KORVEL MDE-Gerät"));
    // With an empty capture text there are exactly 11 action buttons, and the loop requires every
    // one of them to be disabled.
    QCOMPARE(w.actionButtons().size(), 11);
    for (QPushButton *b : w.actionButtons())
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    // These four stay usable even when there is nothing captured: reading from the device,
    // loading, saving and exiting.
    for (QPushButton *b : {ui(w).BULesen, ui(w).BUDatei, ui(w).BUSpeich, ui(w).BUAusstieg})
        QVERIFY(b->isEnabled());
    QVERIFY(!ui(w).Timer1->isActive());
    QCOMPARE(ui(w).Timer1->interval(), 100);
    QCOMPARE(ui(w).HilfeUeber->text(), QStringLiteral("Hilfe &über ..."));
    QCOMPARE(ui(w).HilfeUeber->shortcut(), QKeySequence(Qt::Key_F1));
    QVERIFY(ui(w).Text1->hasFocus());
    // Every control is reachable by its name.
    for (const char *name :
         {"Text1", "BUArtikel", "BU_REGPL", "li_drucker", "li_art", "la_drucker", "Label1"})
        QVERIFY2(w.findChild<QWidget *>(QString::fromLatin1(name)), name);
}

void TestFMStart::enablingRule()
{
    FMStart &w = *m_window;
    // True only when every action button matches `on`, and in both states BULesen and BUSpeich
    // must still be enabled, because they do not follow the rule.
    auto allEnabled = [&](bool on) {
        for (QPushButton *b : w.actionButtons()) {
            if (b->isEnabled() != on)
                return false;
        }
        return ui(w).BULesen->isEnabled() && ui(w).BUSpeich->isEnabled();
    };
    // One typed character is enough to enable the action buttons; the backspace that follows
    // empties the text and disables them again.
    typeText(ui(w).Text1, QStringLiteral("4"));
    QVERIFY(allEnabled(true));
    QTest::keyClick(ui(w).Text1, Qt::Key_Backspace);
    QVERIFY(allEnabled(false));
    // Whitespace counts as content: a single space, or a bare CR LF set in code, enables the
    // buttons just as text does.
    typeText(ui(w).Text1, QStringLiteral(" "));
    QVERIFY(allEnabled(true));
    w.setCaptureText(QString());
    QVERIFY(allEnabled(false));
    w.setCaptureText(QStringLiteral("\r\n"));
    QVERIFY(allEnabled(true));
}

void TestFMStart::exitPaths_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("Esc in the capture text") << "esc-text";
    QTest::addRow("Esc on a button") << "esc-button";
    QTest::addRow("Ausstieg") << "ausstieg";
    QTest::addRow("Beenden") << "beenden";
    QTest::addRow("close box") << "close";
}

// The capture text is not empty for any row, so every exit path has to end the process even with
// unsaved scans; each path must also beep exactly once.
void TestFMStart::exitPaths()
{
    QFETCH(QString, how);
    FMStart &w = *m_window;
    w.setCaptureText(QStringLiteral("4711;1\r\n"));
    if (how == QLatin1String("esc-text")) {
        QTest::keyClick(ui(w).Text1, Qt::Key_Escape);
    } else if (how == QLatin1String("esc-button")) {
        // Escape is sent while the save button has focus, so leaving must not depend on the
        // capture text having focus.
        ui(w).BUSpeich->setFocus();
        QTest::keyClick(ui(w).BUSpeich, Qt::Key_Escape);
    } else if (how == QLatin1String("ausstieg")) {
        QTest::mouseClick(ui(w).BUAusstieg, Qt::LeftButton);
    } else if (how == QLatin1String("beenden")) {
        ui(w).Beenden->trigger();
    } else {
        w.close();
    }
    QVERIFY(ProcessExit::terminated());
    QCOMPARE(m_dialogs->beeps, 1);
}

void TestFMStart::deferredMessageShownOncePerEnabling()
{
    FMStart &w = *m_window;
    // The scripted reply: Ok, for a message whose title is the program's name.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    w.showReplyLater(QStringLiteral("3 Artikel gesetzt"));
    // The reply is shown through Timer1 rather than at once, so QTRY keeps processing events until
    // the message has appeared.
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages.at(0).text, QStringLiteral("3 Artikel gesetzt"));
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Information);
    QVERIFY(!ui(w).Timer1->isActive());
    // 350 ms is three and a half 100 ms ticks of Timer1, enough for a second message to appear if
    // the timer were still running; the reply text stays stored in pendingMessage.
    QTest::qWait(350);
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(w.pendingMessage(), QStringLiteral("3 Artikel gesetzt"));
}

void TestFMStart::enterCompletion_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("caret"); // -1: end of text
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    // Enter after a bare article appends ";1" and a CR LF, so "123" becomes "123;1\r\n".
    QTest::addRow("scan at the end") << "" << -1 << "123\n"
                                     << "123;1\r\n";
    QTest::addRow("two scans") << "" << -1 << "123\n4711\n"
                               << "123;1\r\n4711;1\r\n";
    // A line that already has its own quantity is only terminated: "456;12" stays as it is.
    QTest::addRow("own quantity stays") << "" << -1 << "456;12\n"
                                        << "456;12\r\n";
    // Enter at caret 2 of "ab;1" only splits that line into "ab" and ";1"; the open last line "cd"
    // is left uncompleted.
    QTest::addRow("Enter in the middle of an open text") << "ab;1\r\ncd" << 2 << "\n"
                                                         << "ab\r\n;1\r\ncd";
    // Enter at caret 0 inserts an empty first line and also completes the last line, so "789"
    // becomes "789;1".
    QTest::addRow("Enter at the start completes the last line") << "a;1\r\n789\r\n"
                                                                << 0 << "\n"
                                                                << "\r\na;1\r\n789;1\r\n";
    // An empty last line is completed as well, giving the line ";1" with no article.
    QTest::addRow("Enter on the empty last line") << "a;1\r\n"
                                                  << -1 << "\n"
                                                  << "a;1\r\n;1\r\n";
    QTest::addRow("umlauts in the article") << "" << -1 << "Käse\n"
                                            << "Käse;1\r\n";
}

void TestFMStart::enterCompletion()
{
    QFETCH(QString, before);
    QFETCH(int, caret);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    FMStart &w = *m_window;
    w.setCaptureText(before);
    // textCursor returns a copy, so the caret is moved on that copy and then set back on the
    // editor before typing.
    QTextCursor cursor = ui(w).Text1->textCursor();
    if (caret < 0)
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(caret);
    ui(w).Text1->setTextCursor(cursor);
    typeText(ui(w).Text1, typed);
    // captureText reports line ends as CR LF even though the typed text used "\n".
    QCOMPARE(w.captureText(), after);
}

void TestFMStart::lineSeparatorIsALineBreak_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("Shift+Enter") << "typed";
    QTest::addRow("pasted text") << "pasted";
    QTest::addRow("loaded file") << "loaded";
}

// Each row brings a line separator into the editor in a different way: Shift+Enter, pasting text
// that contains it, or loading a file whose first line ends in separator bytes instead of CR LF.
void TestFMStart::lineSeparatorIsALineBreak()
{
    QFETCH(QString, how);
    FMStart &w = *m_window;
    ui(w).Text1->setFocus();
    if (how == QLatin1String("typed")) {
        typeText(ui(w).Text1, QStringLiteral("4711"));
        QTest::keyClick(ui(w).Text1, Qt::Key_Return, Qt::ShiftModifier);
        typeText(ui(w).Text1, QStringLiteral("4712;2\n"));
    } else if (how == QLatin1String("pasted")) {
        QApplication::clipboard()->setText(QStringLiteral("4711;1\u20284712;2\u2028"));
        QTest::keyClick(ui(w).Text1, Qt::Key_V, Qt::ControlModifier);
    } else {
        const QString path = m_env->path(QStringLiteral("scan.csv"));
        QVERIFY(TextFile::writeAll(path, "4711;1\xE2\x80\xA8"
                                         "4712;2\r\n"));
        m_dialogs->expectOpenFile(path);
        QTest::mouseClick(ui(w).BUDatei, Qt::LeftButton);
    }

    // What is sent, completed, marked and counted: two lines, as the user sees them.
    const QString expected = QStringLiteral("4711;1\r\n4712;2\r\n");
    QCOMPARE(w.captureText(), expected);
    // Three blocks: one for each line and an empty one after the last break. Separators kept as
    // such would have left everything in fewer blocks.
    QCOMPARE(ui(w).Text1->document()->blockCount(), 3);
    // toRawText is used because toPlainText would turn a remaining line separator into "\n" and
    // hide it.
    QVERIFY(!ui(w).Text1->document()->toRawText().contains(QChar::LineSeparator));
    // The line counter is updated later, so QTRY waits for it; it counts the two lines the user
    // sees, not the blocks.
    QTRY_COMPARE(w.findChild<QLabel *>(QStringLiteral("laZeilen"))->text(), QStringLiteral("2 Zeilen"));

    const QString out = m_env->path(QStringLiteral("out.csv"));
    m_dialogs->expectSaveFile(out);
    QTest::mouseClick(ui(w).BUSpeich, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.size(), 0);
    // The save writes the text and then one more CR LF, so the file ends in two CR LFs.
    QCOMPARE(*TextFile::readAll(out), QByteArray("4711;1\r\n4712;2\r\n\r\n"));
    // The recovery file is written later, as UTF-8 of the same two lines, so QTRY waits for it.
    QTRY_COMPARE(TextFile::readAll(RecoveryFile::currentPath()).value_or(QByteArray()), expected.toUtf8());
}

void TestFMStart::loadAndSaveKeepWindows1252Bytes()
{
    FMStart &w = *m_window;
    const QByteArray bytes("K\xE4se;1\r\n\xF6\xFC\xDF;2\r\n\xA7\x80;3\r\n");
    const QString in = m_env->path(QStringLiteral("in.csv"));
    const QString out = m_env->path(QStringLiteral("out"));
    QVERIFY(TextFile::writeAll(in, bytes));

    m_dialogs->expectOpenFile(in);
    QTest::mouseClick(ui(w).BUDatei, Qt::LeftButton);
    // Loading maps each byte to one character and also runs the enabling rule, which is why
    // BUArtikel becomes enabled.
    QCOMPARE(w.captureText(), QStringLiteral("Käse;1\r\nöüß;2\r\n§€;3\r\n"));
    QVERIFY(ui(w).BUArtikel->isEnabled());

    m_dialogs->expectSaveFile(out + QStringLiteral(".CSV"));
    QTest::mouseClick(ui(w).BUSpeich, Qt::LeftButton);
    // Saving maps the same characters back to the original bytes, followed by the extra CR LF
    // every save adds.
    QCOMPARE(*TextFile::readAll(out + QStringLiteral(".CSV")), bytes + "\r\n");

    const FileRequest &open = m_dialogs->fileRequests.at(0);
    const FileRequest &save = m_dialogs->fileRequests.at(1);
    QCOMPARE(open.filter, QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.* (*)"));
    QCOMPARE(save.defaultSuffix, QStringLiteral("CSV"));
    // The save dialog proposes the file name that the open dialog returned.
    QCOMPARE(save.fileName, in); // both dialogs propose the name last chosen

    // An empty capture text can be saved: the file holds one CR LF.
    w.setCaptureText(QString());
    m_dialogs->expectSaveFile(out);
    QTest::mouseClick(ui(w).BUSpeich, Qt::LeftButton);
    // Even an empty capture text is saved, and the file then holds only the trailing CR LF.
    QCOMPARE(*TextFile::readAll(out), QByteArray("\r\n"));
}

void TestFMStart::fileProblemsLeaveTheCaptureText()
{
    FMStart &w = *m_window;
    const QString text = QStringLiteral("4711;1\r\n\u0141od\u017A;2\r\n"); // Ł and ź are not in the code page
    w.setCaptureText(text);

    // std::nullopt scripts a cancelled dialog. No message is queued for either cancel, and the
    // text is still the same at the end.
    m_dialogs->expectOpenFile(std::nullopt); // cancelled
    QTest::mouseClick(ui(w).BUDatei, Qt::LeftButton);
    m_dialogs->expectSaveFile(std::nullopt);
    QTest::mouseClick(ui(w).BUSpeich, Qt::LeftButton);

    m_dialogs->expectOpenFile(m_env->path(QStringLiteral("missing.csv")))
        .expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(w).BUDatei, Qt::LeftButton);
    // A file that cannot be opened is reported with its name in the message.
    QVERIFY(m_dialogs->messages.last().text.contains(QStringLiteral("missing.csv")));

    const QString target = m_env->path(QStringLiteral("out.csv"));
    m_dialogs->expectSaveFile(target).expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(w).BUSpeich, Qt::LeftButton);
    // A character the code page cannot hold is reported by its line number, and the check happens
    // before writing, so no target file is created at all.
    QVERIFY(m_dialogs->messages.last().text.contains(QStringLiteral("Zeile 2")));
    QVERIFY(!QFile::exists(target));

    m_dialogs->expectSaveFile(m_env->path(QStringLiteral("no/such/dir/out.csv")))
        .expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    w.setCaptureText(QStringLiteral("4711;1"));
    QTest::mouseClick(ui(w).BUSpeich, Qt::LeftButton);
    // A path whose directory does not exist fails when writing; the message names the file and the
    // capture text is kept unchanged.
    QVERIFY(m_dialogs->messages.last().text.contains(QStringLiteral("out.csv")));
    QCOMPARE(w.captureText(), QStringLiteral("4711;1"));
}

void TestFMStart::deviceTransfer_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    const QString scans = QStringLiteral("4001234567890;0005\r\n12 3;3 Stk\r\n456;2.50\r\n789;2,5\r\n;\r\n");
    QTest::addRow("German") << QLocale(QLocale::German, QLocale::Germany)
                            << "4001234567890;5\r\n123;3\r\n456;2,5\r\n789;2\r\n;0\r\n";
    QTest::addRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << "4001234567890;5\r\n123;3\r\n456;2.5\r\n789;2\r\n;0\r\n";
}

void TestFMStart::deviceTransfer()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QLocale::setDefault(locale);
    // A window of its own, built after setDefault, so it picks up the row's locale at
    // construction; m_window was built before the change.
    FMStart w; // created under the locale, as the program is
    w.show();

    const QString transfer = m_env->path(QStringLiteral("DATEN.TXT"));
    const QString scans = m_env->path(QStringLiteral("scans.csv"));
    QVERIFY(TextFile::writeAll(scans, "4001234567890;0005\r\n12 3;3 Stk\r\n456;2.50\r\n789;2,5\r\n;\r\n"));
    // An old transfer from an earlier run must not be read.
    QVERIFY(TextFile::writeAll(transfer, "1;2;3;OLD;9\r\n"));
    // An empty signal file that is already present; after the transfer it must be gone.
    QVERIFY(TextFile::writeAll(m_env->path(QStringLiteral("DATEN.sw")), ""));
    // The settings are a pair of command line and data-file path. The command runs the built
    // mde-transfer helper with a 400 ms delay, the scans file and the transfer path.
    DeviceTransfer::writeSettings({quoted(builtProgram("mde-transfer")) +
                                       QStringLiteral(" --delay 400 --scans ") + quoted(scans) +
                                       QLatin1Char(' ') + quoted(transfer),
                                   transfer});

    // The first dialog is the prompt asking the user to start sending from the device, which
    // carries a different title from the other messages.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.at(0).text, QStringLiteral("Bitte Übertragung an MDE-Gerät starten"));
    QCOMPARE(w.captureText(), expected);
    QVERIFY(ui(w).BUArtikel->isEnabled());
    QVERIFY(!QFile::exists(m_env->path(QStringLiteral("DATEN.sw")))); // the signal is consumed
    // The window stays usable while it waits: no hourglass.
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 0);
    QVERIFY(!w.isWaitingForDevice());
}

void TestFMStart::deviceTransferProblems()
{
    FMStart &w = *m_window;
    w.setCaptureText(QStringLiteral("4711;1\r\n"));
    const QString transfer = m_env->path(QStringLiteral("DATEN.TXT"));
    const QString signal = m_env->path(QStringLiteral("DATEN.sw"));

    // The program signals but leaves no transfer file.
    DeviceTransfer::writeSettings({QStringLiteral("touch ") + quoted(signal), transfer});
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"))
        .expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.last().text, QStringLiteral("Transferdatei nicht gefunden"));
    QCOMPARE(m_dialogs->messages.last().icon, MessageIcon::Critical);
    QCOMPARE(w.captureText(), QStringLiteral("4711;1\r\n"));
}

void TestFMStart::settingsCheckedBeforeThePrompt_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dataFile");
    QTest::addColumn<QString>("named"); // the setting the message names
    // In every row one setting is missing or unusable, and the single critical message has to name
    // the setting or program concerned.
    QTest::addRow("no MDE-Startaufruf") << ""
                                        << "DATEN.TXT"
                                        << "MDE-Startaufruf";
    QTest::addRow("blank MDE-Startaufruf") << "   "
                                           << "DATEN.TXT"
                                           << "MDE-Startaufruf";
    QTest::addRow("no MDE-Datendatei") << "true"
                                       << ""
                                       << "MDE-Datendatei";
    // The program must be there, too: a file that can be run, or a name on PATH.
    QTest::addRow("program not there") << "/nonexistent/mde-prog --go"
                                       << "DATEN.TXT"
                                       << "/nonexistent/mde-prog";
    QTest::addRow("program not on PATH") << "mde-prog-unbekannt --go"
                                         << "DATEN.TXT"
                                         << "mde-prog-unbekannt";
    // %DATA% becomes the path of an existing data file that is not a program, so the message names
    // that path, which contains DATEN.TXT.
    QTest::addRow("not a program") << "%DATA%"
                                   << "DATEN.TXT"
                                   << "DATEN.TXT";
}

void TestFMStart::settingsCheckedBeforeThePrompt()
{
    QFETCH(QString, command);
    QFETCH(QString, dataFile);
    QFETCH(QString, named);
    FMStart &w = *m_window;
    w.setCaptureText(QStringLiteral("4711;1\r\n"));
    const QString old = m_env->path(QStringLiteral("DATEN.TXT"));
    QVERIFY(TextFile::writeAll(old, "1;2;3;4711;1\r\n"));
    command.replace(QStringLiteral("%DATA%"), old); // a file that is no program
    // An empty dataFile column leaves the data-file setting unset; otherwise it is the existing
    // DATEN.TXT.
    DeviceTransfer::writeSettings({command, dataFile.isEmpty() ? QString() : old});

    // Only the message about the setting: the user is not asked to start sending.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);
    // Only one message is shown, so the check runs before the prompt and no device wait starts.
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY2(m_dialogs->messages.at(0).text.contains(named), qPrintable(m_dialogs->messages.at(0).text));
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Critical);
    QVERIFY(!w.isWaitingForDevice());
    QVERIFY(QFile::exists(old)); // nothing deleted either
    QCOMPARE(w.captureText(), QStringLiteral("4711;1\r\n"));
}

void TestFMStart::deviceWaitCanBeAbandoned()
{
    FMStart &w = *m_window;
    w.setCaptureText(QStringLiteral("4711;1\r\n"));
    // "sleep 20" keeps the device wait running far longer than the test, so it can only end by
    // being cancelled.
    DeviceTransfer::writeSettings({QStringLiteral("sleep 20"), m_env->path(QStringLiteral("DATEN.TXT"))});

    QPointer<QPushButton> cancel;
    bool waitShown = false;
    // While waiting only the wait's "Abbrechen" takes input: a second start, a key in
    // the capture text and Esc-less keys go nowhere; then the user gives up.
    QTimer::singleShot(300, &w, [&] {
        cancel = w.findChild<QPushButton *>(QStringLiteral("BUWartenAbbrechen"));
        waitShown = cancel && cancel->isVisible() && w.isWaitingForDevice();
        QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);
        QTest::keyClick(ui(w).Text1, Qt::Key_X);
        if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
        else
            Waiting::cancel(); // fails below, but ends
    });
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);

    QVERIFY(waitShown);
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY(!w.isWaitingForDevice());
    // After cancelling, the wait panel is gone, no wait cursor remains, and the capture text is
    // unchanged.
    QVERIFY(!m_waits->panel());
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    QCOMPARE(w.captureText(), QStringLiteral("4711;1\r\n"));
}

void TestFMStart::deviceWaitKeepsTheWindowUsable()
{
    FMStart &w = *m_window;
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines.append(QStringLiteral("40012345%1;1").arg(i, 5, 10, QLatin1Char('0')));
    const QString capture = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    w.setCaptureText(capture);
    DeviceTransfer::writeSettings({QStringLiteral("sleep 20"), m_env->path(QStringLiteral("DATEN.TXT"))});
    const QString dropped = m_env->path(QStringLiteral("fallen.csv"));
    QVERIFY(TextFile::writeAll(dropped, "999;9\r\n"));
    QApplication::clipboard()->clear();

    QPlainTextEdit *text = ui(w).Text1;
    QMenu *datei = w.findChild<QMenu *>(QStringLiteral("mDatei"));
    QStringList seen;
    auto check = [&seen](bool ok, const char *what) {
        if (!ok)
            seen.append(QString::fromLatin1(what));
    };
    QTimer::singleShot(300, &w, [&] {
        check(w.isWaitingForDevice(), "waiting");
        // Scrolled, selected and copied, but not changed: the transfer will replace it.
        text->setFocus();
        // A key and Enter during the wait must leave the text unchanged, because the transfer will
        // replace it.
        QTest::keyClick(text, Qt::Key_X);
        QTest::keyClick(text, Qt::Key_Return);
        check(w.captureText() == capture, "text unchanged by typing");
        QScrollBar *bar = text->verticalScrollBar();
        const int top = bar->value();
        // A vertical angle delta of -240 is two wheel notches downward, so the scroll bar value
        // must rise.
        QWheelEvent wheel(QPointF(20, 20), text->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(text->viewport(), &wheel);
        check(bar->value() > top, "wheel scrolls");
        QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_Down, Qt::ShiftModifier);
        // selectedText marks the block boundary with U+2029, while the copy below must put a plain
        // "\n" on the clipboard.
        check(text->textCursor().selectedText() == lines.at(0) + QChar(QChar::ParagraphSeparator),
              "keyboard selects");
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        check(QApplication::clipboard()->text() == lines.at(0) + QLatin1Char('\n'), "copied");

        // The menus that start no wait of their own.
        QTest::mouseClick(w.menuBar(), Qt::LeftButton, {},
                          w.menuBar()->actionGeometry(datei->menuAction()).center());
        check(datei->isVisible(), "Datei opens");
        check(!ui(w).mLogin->isEnabled() && !ui(w).Beenden->isEnabled() && !ui(w).m_param->isEnabled(),
              "entries that start server work or end the program are off");
        QTest::mouseClick(datei, Qt::LeftButton, {}, datei->actionGeometry(ui(w).mProgrammverlauf).center());
        check(frmProgrammverlauf::instance().isVisible(), "Programmverlauf");
        frmProgrammverlauf::instance().hide();
        QApplication::setActiveWindow(&w);
        text->setFocus();
        // F1 still opens the about box during the wait, and Esc in that box must close only the
        // box.
        QTest::keyClick(text, Qt::Key_F1);
        frmAbout *about = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<frmAbout *>(top); candidate && candidate->isVisible())
                about = candidate;
        }
        check(about != nullptr, "F1 shows the about box");
        if (about) {
            // Esc in the about box closes the box, not the wait.
            QApplication::setActiveWindow(about);
            QTest::keyClick(about, Qt::Key_Escape);
            check(!about->isVisible() && w.isWaitingForDevice(), "Esc closes the about box");
        }

        // What would start a second wait or replace the text stays out.
        QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);
        QTest::mouseClick(ui(w).BUDatei, Qt::LeftButton);
        QTest::keyClick(text, Qt::Key_F3);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dropped)});
        // A drag-enter is sent before the drop, the order of a real drag.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(text->viewport(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(text->viewport(), &drop);
        check(w.captureText() == capture, "nothing replaced the text");
        QApplication::setActiveWindow(&w);
        auto *cancel = w.findChild<QPushButton *>(QStringLiteral("BUWartenAbbrechen"));
        check(cancel != nullptr, "Abbrechen in the status line");
        if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
        else
            Waiting::cancel();
    });
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Gerät"));
    QTest::mouseClick(ui(w).BULesen, Qt::LeftButton);

    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral(", "))));
    QVERIFY(!w.isWaitingForDevice());
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(w.captureText(), capture);
    // Everything as before the wait.
    QVERIFY(!text->isReadOnly());
    QVERIFY(ui(w).mLogin->isEnabled() && ui(w).Beenden->isEnabled() && ui(w).m_param->isEnabled());
    text->moveCursor(QTextCursor::End);
    typeText(text, QStringLiteral("7"));
    QCOMPARE(w.captureText(), capture + QStringLiteral("7"));
}

void TestFMStart::aboutBox()
{
    // The about box is found as a visible frmAbout among the top-level widgets.
    ui(*m_window).HilfeUeber->trigger();
    frmAbout *about = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<frmAbout *>(top); candidate && candidate->isVisible())
            about = candidate;
    }
    QVERIFY(about);
    QCOMPARE(about->windowTitle(), QStringLiteral("Info zu KORVEL MDE-Gerät"));
    QCOMPARE(aboutUi(*about).lblTitle->text(), QStringLiteral("Korvel MDE-Verwaltung"));
    QCOMPARE(aboutUi(*about).cmdSysInfo->text(), QStringLiteral("&Systeminfo..."));
    QVERIFY(aboutUi(*about).lnkMail->text().contains(QStringLiteral("mailto:")));

    // A system information program that cannot be started is reported plainly.
    SettingsStore::write(QStringLiteral("MDEGeraet"), QStringLiteral("Parameter"),
                         QStringLiteral("Systeminfo"), QStringLiteral("/nonexistent/sysinfo"));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE"));
    QTest::mouseClick(aboutUi(*about).cmdSysInfo, Qt::LeftButton);
    QCOMPARE(m_dialogs->messages.last().text,
             QStringLiteral("Systeminformationen sind momentan nicht verfügbar"));
    QCOMPARE(m_dialogs->messages.last().icon, MessageIcon::None);

    // F1 again shows the open box instead of another one.
    QApplication::setActiveWindow(m_window.get());
    QTest::keyClick(ui(*m_window).Text1, Qt::Key_F1);
    ui(*m_window).HilfeUeber->trigger();
    // After F1 and a second trigger, exactly one about box is visible.
    int shown = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        shown += qobject_cast<frmAbout *>(top) && top->isVisible() ? 1 : 0;
    QCOMPARE(shown, 1);

    QPointer<frmAbout> guard(about);
    QApplication::setActiveWindow(about);
    QTest::keyClick(about, Qt::Key_Escape);
    QVERIFY(!about->isVisible());
    // The QPointer becomes null only when the box is deleted, and QTRY allows that deletion to
    // happen later in the event loop; closing it must not end the process.
    QTRY_VERIFY(guard.isNull()); // unloaded, not only hidden
    QVERIFY(!ProcessExit::terminated());

    // Once it is gone, F1 makes a new one.
    ui(*m_window).HilfeUeber->trigger();
    frmAbout *again = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<frmAbout *>(top); candidate && candidate->isVisible())
            again = candidate;
    }
    QVERIFY(again);
    again->close();
}

void TestFMStart::focusOnActivation()
{
    FMStart w;
    w.show();
    QApplication::setActiveWindow(&w);
    QCOMPARE(QApplication::focusWidget(), ui(w).Text1); // at start

    // Away to another program and back: the focus stays where the user left it.
    ui(w).li_art->setFocus();
    // Deactivating and then reactivating stands in for leaving to another program and coming back.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(&w);
    QCOMPARE(QApplication::focusWidget(), ui(w).li_art);
    // Its own list opening and closing is no return from anywhere either.
    ui(w).li_art->addItems({QStringLiteral("1 Standard"), QStringLiteral("2 Regal")});
    // Opening and closing the combo box's own popup must not count as a return to the window.
    ui(w).li_art->showPopup();
    ui(w).li_art->hidePopup();
    QCOMPARE(QApplication::focusWidget(), ui(w).li_art);

    // One of our own windows hands back: the focus goes to the capture text.
    QDialog dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.hide();
    QApplication::setActiveWindow(&w);
    QCOMPARE(QApplication::focusWidget(), ui(w).Text1);
}

// The moc output is included because TestFMStart declares Q_OBJECT in this source file.
QTEST_MAIN(TestFMStart)
#include "TestFMStart.moc"
