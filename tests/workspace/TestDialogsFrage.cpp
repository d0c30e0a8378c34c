/*
 * Tests the frmFrage question dialog. Each test builds a fresh dialog and has ScriptedDialogs
 * catch its modal display. A script then acts as the user with keys, clicks or a close event, and
 * the test reads Antwort once Setzen returns. Data rows cover which control appears for an
 * offered-answers string, the answer each user action yields, the log rows the dialog writes, how
 * password answers are masked, and that the real QtDialogService loop ends when the dialog hides.
 * They also check that the dialog's position survives in the settings file. The log is cleared
 * before every test, so dialogLog sees only the current test's rows.
 */
#include "platform/QtDialogService.h"
#include "session/ProgramLog.h"
#include "ui/VelmStandard.h"
#include "workspace/frmFrage.h"

#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "WindowControls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <functional>

namespace {

// Every test passes these to Setzen, then checks them against the window title, the label and the
// log rows.
const QString kTitle = QStringLiteral("Aktiv Kennzeichen?");
const QString kQuestion = QStringLiteral("Aktiv-Kennzeichen für alle Artikel setzen?");
// Antwort holds this value after any cancelling action: Esc in either control, the Abbrechen
// button, or the close box.
const QString kAbbruch = QStringLiteral("$$ABBRUCH$$");

// Each value is one way the scripted user finishes the dialog; perform turns it into key presses,
// mouse clicks or a close event.
enum class Action {
    Enter,
    TypeThenOK,
    TypeThenEnter,
    DownThenOK,
    ClearThenOK,
    Escape,
    CancelButton,
    CloseBox
};

// What the close box of the window manager delivers.
void closeByUser(QWidget *window)
{
    QCloseEvent event;
    // Marking the event spontaneous makes it look like a close from the window manager rather than
    // a programmatic close(). notify delivers it synchronously, so the dialog has reacted before
    // this function returns.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
}

// Keys go to whichever widget holds the input focus, just as a real user's keystrokes would.
// CloseBox is handled first because it does not need a focus widget. typed is used only by the two
// Type actions.
void perform(frmFrage *dlg, Action action, const QString &typed = QString())
{
    if (action == Action::CloseBox) {
        closeByUser(dlg);
        return;
    }
    QWidget *focus = QApplication::focusWidget();
    // On failure QVERIFY2 returns from perform, so no keys are ever sent to a null widget.
    QVERIFY2(focus, "nothing has the input focus");
    switch (action) {
    case Action::Enter:
        QTest::keyClick(focus, Qt::Key_Return);
        break;
    case Action::TypeThenOK:
        QTest::keyClicks(focus, typed);
        QTest::mouseClick(questionUi(*dlg).OKButton, Qt::LeftButton);
        break;
    case Action::TypeThenEnter:
        QTest::keyClicks(focus, typed);
        QTest::keyClick(focus, Qt::Key_Return);
        break;
    case Action::DownThenOK:
        QTest::keyClick(focus, Qt::Key_Down);
        QTest::mouseClick(questionUi(*dlg).OKButton, Qt::LeftButton);
        break;
    case Action::ClearThenOK:
        // In the "combo emptied" row the default is the single character J, so one Backspace
        // leaves the combo text empty and OK returns "".
        QTest::keyClick(focus, Qt::Key_Backspace);
        QTest::mouseClick(questionUi(*dlg).OKButton, Qt::LeftButton);
        break;
    case Action::Escape:
        QTest::keyClick(focus, Qt::Key_Escape);
        break;
    case Action::CancelButton:
        QTest::mouseClick(questionUi(*dlg).CancelButton, Qt::LeftButton);
        break;
    case Action::CloseBox:
        closeByUser(dlg);
        break;
    }
}

// Asks one question the way the callers do: fresh instance, Setzen, Antwort, gone.
QString ask(ScriptedDialogs &dialogs, bool password, const QString &defaultAnswer, const QString &offered,
            const std::function<void(frmFrage *)> &script)
{
    // expectModal must be registered before Setzen, because Setzen shows the dialog modally and
    // the script runs while it is shown. The cast depends on the intercepted window being the
    // frmFrage named in the second argument. Antwort is read only after Setzen has returned.
    frmFrage dlg;
    dialogs.expectModal([&](QWidget *window) { script(static_cast<frmFrage *>(window)); },
                        QStringLiteral("frmFrage"));
    dlg.Setzen(kTitle, kQuestion, password, defaultAnswer, offered);
    return dlg.Antwort;
}

// The dialog's own entries, oldest first.
QStringList dialogLog()
{
    // rowTexts lists the newest row first, so the rows are reversed to oldest first. Rows whose
    // source starts with VelmStandard. are dropped, so only the dialog's own steps are compared.
    QStringList rows = ProgramLog::instance().rowTexts();
    std::reverse(rows.begin(), rows.end());
    rows.removeIf([](const QString &row) { return row.startsWith(QLatin1String("VelmStandard.")); });
    return rows;
}

} // namespace

class TestDialogsFrage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row, so log checks never see rows from an
    // earlier run.
    void init() { ProgramLog::instance().clear(); }

    void showsTheRightControl_data();
    void showsTheRightControl();
    void answers_data();
    void answers();
    void writesEveryStepToTheLog_data();
    void writesEveryStepToTheLog();
    void passwordNeverReachesTheLog_data();
    void passwordNeverReachesTheLog();
    void realModalLoopEndsWhenTheDialogIsHidden_data();
    void realModalLoopEndsWhenTheDialogIsHidden();
    void keepsItsPlace();
};

// The offered string is a count followed by answers separated by |. The count sets how many
// entries appear, capped at the fields actually present: "2|J|N|Z" gives J and N, while "5|J|N"
// gives only J and N. A count of 0 or a non-number gives an empty combo box. An empty string shows
// the text box instead of the combo box.
void TestDialogsFrage::showsTheRightControl_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("combo");
    QTest::addColumn<QStringList>("items");

    // clang-format off
    QTest::addRow("three offered") << "3|J|N|Z" << true << QStringList{"J", "N", "Z"};
    QTest::addRow("fields after the count are ignored") << "2|J|N|Z" << true << QStringList{"J", "N"};
    QTest::addRow("count larger than the fields") << "5|J|N" << true << QStringList{"J", "N"};
    QTest::addRow("count 0") << "0" << true << QStringList{};
    QTest::addRow("count that is not a number") << "x|J" << true << QStringList{};
    QTest::addRow("none offered") << "" << false << QStringList{};
    // clang-format on
}

void TestDialogsFrage::showsTheRightControl()
{
    QFETCH(QString, offered);
    QFETCH(bool, combo);
    QFETCH(QStringList, items);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    // The default J must be preselected in either control. The script ends with Cancel so the
    // modal display finishes and ask can return.
    ask(dialogs, false, QStringLiteral("J"), offered, [&](frmFrage *dlg) {
        QCOMPARE(dlg->windowTitle(), kTitle);
        QCOMPARE(questionUi(*dlg).lblFrage->text(), kQuestion);
        // Exactly one of the two answer controls is visible, and the combo box is the one used
        // whenever offered is non-empty.
        QCOMPARE(questionUi(*dlg).cmbAntwort->isVisible(), combo);
        QCOMPARE(questionUi(*dlg).txtAntwort->isVisible(), !combo);
        QVERIFY(questionUi(*dlg).OKButton->isDefault());
        if (combo) {
            QStringList shown;
            for (int i = 0; i < questionUi(*dlg).cmbAntwort->count(); ++i)
                shown.append(questionUi(*dlg).cmbAntwort->itemText(i));
            QCOMPARE(shown, items);
            QCOMPARE(questionUi(*dlg).cmbAntwort->currentText(), QStringLiteral("J"));
            QVERIFY(questionUi(*dlg).cmbAntwort->hasFocus());
        } else {
            // In text-box mode the default is selected, so the first typed character replaces it,
            // as the "free text replaces the selected default" row in answers relies on.
            QCOMPARE(questionUi(*dlg).txtAntwort->selectedText(), QStringLiteral("J"));
            QVERIFY(questionUi(*dlg).txtAntwort->hasFocus());
        }
        QTest::mouseClick(questionUi(*dlg).CancelButton, Qt::LeftButton);
    });
}

// Each row traces one path to an answer. From default J in "3|J|N|Z", arrow down moves to N, the
// next offered item. Typed j is returned as j, with no matching against the offered J. Enter
// returns whatever default is shown, even one that is not the first offered item.
void TestDialogsFrage::answers_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("defaultAnswer");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    const QString jnz = QStringLiteral("3|J|N|Z");
    // clang-format off
    QTest::addRow("Enter at once takes the default J") << jnz << "J" << Action::Enter << "" << "J";
    QTest::addRow("Enter takes a default other than the first offered") << jnz << "N" << Action::Enter << ""
                                                                         << "N";
    QTest::addRow("typed X replaces the default, OK") << jnz << "J" << Action::TypeThenOK << "X" << "X";
    QTest::addRow("typed j stays j, Enter") << jnz << "J" << Action::TypeThenEnter << "j" << "j";
    QTest::addRow("arrow down picks N") << jnz << "J" << Action::DownThenOK << "" << "N";
    QTest::addRow("combo emptied, OK") << jnz << "J" << Action::ClearThenOK << "" << "";
    QTest::addRow("free text replaces the selected default") << "" << "alt" << Action::TypeThenOK << "neu"
                                                             << "neu";
    QTest::addRow("free text, Enter takes the default") << "" << "alt" << Action::Enter << "" << "alt";
    QTest::addRow("empty answer with OK") << "" << "" << Action::TypeThenOK << "" << "";
    QTest::addRow("Esc in the combo box") << jnz << "J" << Action::Escape << "" << kAbbruch;
    QTest::addRow("Esc in the text box") << "" << "alt" << Action::Escape << "" << kAbbruch;
    QTest::addRow("Abbrechen") << jnz << "J" << Action::CancelButton << "" << kAbbruch;
    QTest::addRow("close box") << "" << "alt" << Action::CloseBox << "" << kAbbruch;
    // clang-format on
}

void TestDialogsFrage::answers()
{
    QFETCH(QString, offered);
    QFETCH(QString, defaultAnswer);
    QFETCH(Action, action);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    const QString answer =
        ask(dialogs, false, defaultAnswer, offered, [&](frmFrage *dlg) { perform(dlg, action, typed); });
    QCOMPARE(answer, expected);
    // Zero pending means the scripted modal display was actually consumed rather than left
    // waiting.
    QCOMPARE(dialogs.pending(), 0);
}

// The expected log runs as follows: the Setzen start row, the activation pair, the rows of the
// chosen action, then the Setzen end and the QueryUnload pair with parameter 1. For the close box,
// an extra QueryUnload pair with parameter 0 wraps the cancel handler's rows before that normal
// unload.
void TestDialogsFrage::writesEveryStepToTheLog_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("expected");

    // The start row records the password flag and the default answer; with a password the default
    // is left empty, as passwordNeverReachesTheLog checks.
    const QString start =
        QStringLiteral("frmFrage.Setzen;Start Frage: ") + kQuestion + ";PW:false AntwortDefault:J";
    const QStringList activate = {"frmFrage.From_Activate;Start;", "frmFrage.From_Activate;Ende;"};
    const QString cancelled = QStringLiteral("frmFrage.Setzen;Frage: ") + kQuestion + ";$$ABBRUCH$$";
    const QStringList unloaded = {"frmFrage.Setzen;Ende;", "frmFrage.Form_QueryUnload;Start;1",
                                  "frmFrage.Form_QueryUnload;Ende;"};

    // clang-format off
    QTest::addRow("OK") << Action::TypeThenOK
                        << QStringList{start} + activate +
                               QStringList{"frmFarge.OKButton_Click;Start;",
                                           QStringLiteral("frmFrage.Setzen;Frage: ") + kQuestion + ";Antwort: X",
                                           "frmFarge.OKButton_Click;Ende;X"} +
                               unloaded;
    QTest::addRow("Abbrechen") << Action::CancelButton
                               << QStringList{start} + activate +
                                      QStringList{"frmFrage.CancelButton_Click;Start/Ende;", cancelled} + unloaded;
    QTest::addRow("close box") << Action::CloseBox
                               << QStringList{start} + activate +
                                      QStringList{"frmFrage.Form_QueryUnload;Start;0",
                                                  "frmFrage.CancelButton_Click;Start/Ende;", cancelled,
                                                  "frmFrage.Form_QueryUnload;Ende;"} +
                                      unloaded;
    // clang-format on
}

void TestDialogsFrage::writesEveryStepToTheLog()
{
    QFETCH(Action, action);
    QFETCH(QStringList, expected);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    ask(dialogs, false, QStringLiteral("J"), QStringLiteral("3|J|N|Z"),
        [&](frmFrage *dlg) { perform(dlg, action, QStringLiteral("X")); });
    QCOMPARE(dialogLog(), expected);
}

// For "chosen from offered answers" with default alt99, arrow down moves from alt99 to geheim7, so
// the answer differs from the hidden text box's default.
void TestDialogsFrage::passwordNeverReachesTheLog_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::addRow("typed into the text box") << "" << Action::TypeThenOK << "geheim7";
    QTest::addRow("typed, Enter") << "" << Action::TypeThenEnter << "geheim7";
    // The answer is the one the user chose, not the hidden text box's default.
    QTest::addRow("chosen from offered answers") << "2|alt99|geheim7" << Action::DownThenOK << "geheim7";
    // clang-format on
}

void TestDialogsFrage::passwordNeverReachesTheLog()
{
    QFETCH(QString, offered);
    QFETCH(Action, action);
    QFETCH(QString, expected);

    TestEnvironment env;
    ScriptedDialogs dialogs;
    // In password mode both the text box and the combo box's own line edit echo as password, and
    // the style must draw '*' for each character.
    const QString answer = ask(dialogs, true, QStringLiteral("alt99"), offered, [&](frmFrage *dlg) {
        QLineEdit *edit =
            offered.isEmpty() ? questionUi(*dlg).txtAntwort : questionUi(*dlg).cmbAntwort->lineEdit();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
        perform(dlg, action, QStringLiteral("geheim7"));
    });
    QCOMPARE(answer, expected);

    // Neither the typed answer nor the default may appear in any row. Instead the start row has an
    // empty default and both answer rows show *.
    const QStringList log = dialogLog();
    for (const QString &row : log) {
        QVERIFY2(!row.contains(QLatin1String("geheim7")), qPrintable(row));
        QVERIFY2(!row.contains(QLatin1String("alt99")), qPrintable(row));
    }
    QVERIFY(log.contains(QStringLiteral("frmFrage.Setzen;Start Frage: ") + kQuestion +
                         ";PW:true AntwortDefault:"));
    QVERIFY(log.contains(QStringLiteral("frmFrage.Setzen;Frage: ") + kQuestion + ";Antwort: *"));
    QVERIFY(log.contains(QStringLiteral("frmFarge.OKButton_Click;Ende;*")));
}

void TestDialogsFrage::realModalLoopEndsWhenTheDialogIsHidden_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::addRow("OK") << Action::TypeThenOK << "ja";
    QTest::addRow("Esc") << Action::Escape << kAbbruch;
    QTest::addRow("close box") << Action::CloseBox << kAbbruch;
    // clang-format on
}

// The production service runs QDialog::exec(); hiding the dialog must end it.
void TestDialogsFrage::realModalLoopEndsWhenTheDialogIsHidden()
{
    QFETCH(Action, action);
    QFETCH(QString, expected);

    TestEnvironment env;
    // Installed puts the production service in place for this test only. Its destructor removes it
    // again, even when QFAIL returns early, so later tests do not reach a service object that has
    // already been destroyed.
    QtDialogService service;
    struct Installed
    {
        explicit Installed(DialogService *s) { DialogService::install(s); }
        ~Installed() { DialogService::install(nullptr); }
    } installed(&service);
    frmFrage dlg;
    // Runs inside exec(). The offscreen window never becomes active, so the keys go
    // to the text box itself.
    QTimer::singleShot(0, &dlg, [&] {
        switch (action) {
        case Action::TypeThenOK:
            QTest::keyClicks(questionUi(dlg).txtAntwort, QStringLiteral("ja"));
            QTest::mouseClick(questionUi(dlg).OKButton, Qt::LeftButton);
            break;
        case Action::Escape:
            QTest::keyClick(questionUi(dlg).txtAntwort, Qt::Key_Escape);
            break;
        default:
            perform(&dlg, action);
            break;
        }
        // If the action left the dialog shown, it is hidden here so that exec() returns and the
        // test fails instead of hanging.
        if (dlg.isVisible()) {
            dlg.hide();
            QFAIL("the dialog is still shown");
        }
    });
    // An empty offered string gives the text box, which the OK and Esc branches type into
    // directly.
    dlg.Setzen(kTitle, kQuestion, false, QString(), QString());
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.Antwort, expected);
}

void TestDialogsFrage::keepsItsPlace()
{
    TestEnvironment env;
    // The settings file stores pixels converted to twips. For example, at 15 twips per pixel, x =
    // 123 is stored as 1845.
    const int twips = qRound(123 * ScreenMetrics::primary().twipsPerPixel);
    {
        // Destroying the dialog at the end of this scope writes its position, and the next
        // instance reads it back, converted again to pixels.
        frmFrage dlg;
        dlg.move(123, 77);
    }
    QSettings file(env.settingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("KORVEL MDE/Environ/0/frmFrage/Left")).toInt(), twips);

    frmFrage again;
    QCOMPARE(again.pos(), QPoint(123, 77));
}

QTEST_MAIN(TestDialogsFrage)
#include "TestDialogsFrage.moc"
