/*
 * Qt Test cases for the login dialog FMPass, run against one local TestServer that is started for
 * the whole run and has its faults cleared before each case. Each case gets a fresh environment,
 * scripted dialogs, session and window set, with CLIENTNAME at demo-pc and the test server's
 * connection stored as settings. Scripted dialogs answer message boxes by title and hand each
 * expected modal window to a callback, which ends it by a click or by hiding it. Cleanup fails a
 * case that left a scripted answer unused. Log checks read ProgramLog rows by their exact source
 * name.
 */
#include "LoginFixture.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestServer.h"
#include "WindowControls.h"

#include "login/FMPass.h"
#include "login/FMServer.h"
#include "login/LoginWindowsImpl.h"
#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "session/Connection.h"
#include "session/LoginSettings.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

using namespace LoginFixture;

namespace {

// What the close box of the window manager delivers.
void closeByUser(QWidget *window)
{
    QCloseEvent event;
    // Marked spontaneous, the event looks as if the window system sent it rather than close().
    // notify hands it straight to the window, so no real window manager is needed.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
}

// The program log's rows of one source, oldest first, as "text;parameter".
QStringList logOf(const QString &source)
{
    QStringList rows;
    ProgramLog &log = ProgramLog::instance();
    // Rows are read from the last index back to index 0. Column 0 selects the source and the other
    // columns are joined.
    for (int i = log.rowCount() - 1; i >= 0; --i) {
        const QStringList &row = log.row(i);
        // Example: a row {"FMPass.Form_Load", "Start", ""} yields "Start;". An empty parameter
        // still leaves the separator.
        if (row.value(0) == source)
            rows.append(row.mid(1).join(QLatin1Char(';')));
    }
    return rows;
}

// Sets an environment variable for its lifetime, or removes it when the value is a null QString.
// On destruction it puts back the earlier value, or removes the variable if it was not set before.
// An empty but non-null value sets the variable to empty, which workstationName_data relies on.
// Only the name pointer is kept, so it must outlive the object; every caller passes a literal.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        // Read before the variable is changed, so the destructor can restore it.
        m_old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestFMPass : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dialogAtCreation();
    void workstationName_data();
    void workstationName();
    void locationsFromTheServer_data();
    void locationsFromTheServer();
    void locationListFailureStillOpensTheDialog();
    void choosingAnotherLocation();
    void standardServerAskedOnEveryActivationUntilStored();
    void serverListIsOwnedByTheDialog();
    void loginStoresNameButNoPassword();
    void leaving_data();
    void leaving();
    void captionWithUser_data();
    void captionWithUser();

private:
    // The session's connection as a login has it before the dialog loads; without
    // connectionOnly the dialog loads too (the user's code is written into it).
    void readStored(bool connectionOnly = true);

    // Started once in initTestCase and kept for every case; init only clears its faults.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LoginWindowsImpl> m_windows;
    // Holds CLIENTNAME at demo-pc for each case. Cases that need another workstation put their own
    // ScopedEnv on top, and it restores demo-pc when it goes out of scope.
    std::unique_ptr<ScopedEnv> m_client;
};

void TestFMPass::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    // If the server cannot start, initTestCase fails and Qt Test runs none of the cases.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestFMPass::init()
{
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    // The session's connectWait becomes a function that returns at once, so no case waits inside
    // connection attempts.
    session().connectWait = [](int) {};
    m_windows = std::make_unique<LoginWindowsImpl>();
    // Set before the connection is stored and before any dialog loads, so every load sees demo-pc
    // unless a case overrides it.
    m_client = std::make_unique<ScopedEnv>("CLIENTNAME", QStringLiteral("demo-pc"));
    storeConnection(*m_server);
    ProgramLog::instance().clear();
}

void TestFMPass::cleanup()
{
    Disconnect();
    m_windows.reset();
    m_client.reset();
    resetSession();
    // Runs before the scripted dialogs are destroyed. An expected box or window that never
    // appeared fails the case here.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestFMPass::readStored(bool connectionOnly)
{
    ReadStoredSettings(connectionOnly);
    // A failed QVERIFY here leaves only this helper. The calling case records the failure but its
    // remaining lines still run.
    QVERIFY(session().MainConnection && session().MainConnection->IsConnected());
}

void TestFMPass::dialogAtCreation()
{
    FMPass *pass = m_windows->loginDialog();
    QCOMPARE(pass->windowTitle(), QStringLiteral("KORVEL Benutzeranmeldung"));
    QCOMPARE(loginUi(*pass).laStandort->text(), QStringLiteral("Standort:"));
    QCOMPARE(loginUi(*pass).laPasswort->text(), QStringLiteral("Korvel Passwort:"));
    QCOMPARE(loginUi(*pass).BUSpeich->text(), QStringLiteral("Anmelden"));
    QCOMPARE(loginUi(*pass).cmdServer->text(), QStringLiteral("Server"));
    QCOMPARE(loginUi(*pass).BUAusst->text(), QStringLiteral("Abbruch"));
    // init stored a default server entry, so the dialog starts without the no-default flag.
    QVERIFY(!pass->KeinDefaultEintrag);
    for (const char *name : {"co_standort", "BPASSWORT", "BUSER", "BUSpeich", "cmdServer", "BUAusst"})
        QVERIFY2(pass->findChild<QWidget *>(QString::fromLatin1(name)), name);

    pass->show();
    QApplication::setActiveWindow(pass);
    // The focus arrives through activation events, so the check is retried until they have been
    // processed.
    QTRY_VERIFY(loginUi(*pass).BPASSWORT->hasFocus());

    // At most 20 characters, shown as "*".
    QTest::keyClicks(loginUi(*pass).BPASSWORT, QStringLiteral("abcdefghijklmnopqrstuvwxy"));
    QCOMPARE(loginUi(*pass).BPASSWORT->text(), QStringLiteral("abcdefghijklmnopqrst"));
    QCOMPARE(loginUi(*pass).BPASSWORT->echoMode(), QLineEdit::Password);
    // The display text shows masking characters instead of the typed letters.
    QVERIFY(!loginUi(*pass).BPASSWORT->displayText().contains(QLatin1Char('a')));

    // The personnel code box is never seen, so the keyboard never reaches it.
    QVERIFY(!loginUi(*pass).BUSER->isVisible());
    QCOMPARE(loginUi(*pass).BUSER->maxLength(), 20);
    // Four Tabs from the password field go through the three buttons and end on the location box.
    // The hidden personnel code box is never part of the chain.
    QList<QWidget *> order{loginUi(*pass).BPASSWORT};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget());
    }
    QCOMPARE(order,
             (QList<QWidget *>{loginUi(*pass).BPASSWORT, loginUi(*pass).BUSpeich, loginUi(*pass).cmdServer,
                               loginUi(*pass).BUAusst, loginUi(*pass).co_standort}));

    // Upper case once it loses the focus.
    loginUi(*pass).BUSER->setText(QStringLiteral("mus"));
    // The box is hidden and cannot take the focus, so the focus-out event is sent to it directly.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(loginUi(*pass).BUSER, &out);
    QCOMPARE(loginUi(*pass).BUSER->text(), QStringLiteral("MUS"));
    pass->hide();
}

void TestFMPass::workstationName_data()
{
    QTest::addColumn<QString>("clientName");
    QTest::addColumn<QString>("computerName");
    QTest::addColumn<QString>("expected");
    // Depends on the machine running the test, so it is computed here and lower-cased like the
    // other expectations.
    const QString host = QSysInfo::machineHostName().toLower();
    // A set CLIENTNAME wins over COMPUTERNAME and is returned in lower case.
    QTest::addRow("remote session wins") << "TERMINAL-7"
                                         << "PC-01"
                                         << "terminal-7";
    QTest::addRow("computer name") << QString() << "Kasse-3"
                                   << "kasse-3";
    // An empty but set CLIENTNAME does not count, so the computer name is used.
    QTest::addRow("empty remote name") << ""
                                       << "KASSE-3"
                                       << "kasse-3";
    // With both variables unset, the machine's host name is what is left.
    QTest::addRow("host name") << QString() << QString() << host;
}

void TestFMPass::workstationName()
{
    QFETCH(QString, clientName);
    QFETCH(QString, computerName);
    QFETCH(QString, expected);
    ScopedEnv client("CLIENTNAME", clientName);
    ScopedEnv computer("COMPUTERNAME", computerName);
    QCOMPARE(FMPass::workstationName(), expected);
}

void TestFMPass::locationsFromTheServer_data()
{
    QTest::addColumn<QString>("workstation");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("row");
    QTest::addRow("own location selected") << "DEMO-PC"
                                           << "02" << 1;
    QTest::addRow("location not in the list") << "aussen-pc"
                                              << "09" << -1;
    QTest::addRow("unknown workstation") << "fremder-pc"
                                         << "" << -1;
}

void TestFMPass::locationsFromTheServer()
{
    QFETCH(QString, workstation);
    QFETCH(QString, location);
    QFETCH(int, row);
    // Maps aussen-pc to location 09, which is not one of the four locations the server lists.
    m_server->sql(QStringLiteral("INSERT OR REPLACE INTO arbeitsplatz VALUES ('aussen-pc', '09')"));
    // Stacked on init's demo-pc value for this case only.
    ScopedEnv client("CLIENTNAME", workstation);
    readStored();
    // Audit entries after this number come from the dialog's load, not from reading the settings.
    const qint64 seq = m_server->lastAuditSeq();

    FMPass *pass = m_windows->loginDialog();
    pass->ensureLoaded();
    QCOMPARE(loginUi(*pass).co_standort->count(), 4);
    QCOMPARE(loginUi(*pass).co_standort->itemText(1), QStringLiteral("02 Filiale Bremen"));
    QStringList keys;
    for (int i = 0; i < loginUi(*pass).co_standort->count(); ++i)
        keys.append(loginUi(*pass).co_standort->itemData(i).toString());
    QCOMPARE(keys, (QStringList{"01", "02", "03", "04"}));
    // DEMO-PC is asked as demo-pc and gets 02, which is row 1. For aussen-pc, 09 matches no row,
    // so nothing is selected, yet the session still takes 09. An unknown workstation gets an empty
    // location and no selection.
    QCOMPARE(loginUi(*pass).co_standort->currentIndex(), row);
    QCOMPARE(session().SessionLocation, location);
    QCOMPARE(session().SessionDefaultLocation, location);
    // A successful load logs just its start and end, each with an empty parameter.
    QCOMPARE(logOf(QStringLiteral("FMPass.Form_Load")), (QStringList{"Start;", "Ende;"}));

    // The server hears the workstation in lower case.
    bool asked = false;
    for (const AuditEntry &e : m_server->audit(seq)) {
        if (e.member == QLatin1String("getDeviceStandort")) {
            QCOMPARE(e.arguments.value(0), workstation.toLower());
            asked = true;
        }
    }
    QVERIFY(asked);
}

void TestFMPass::locationListFailureStillOpensTheDialog()
{
    readStored();
    // Only the location query fails, with number 7001; the connection itself stays intact.
    QVERIFY(
        m_server->setFault(FaultSpec::fail(QStringLiteral("GUIKORVEL.Menue"), QStringLiteral("getStandorte"),
                                           7001, QStringLiteral("Standorte gesperrt"))));
    // First the error box raised while the dialog loads, then the dialog itself, which the
    // callback hides so the modal run returns.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"))
        .expectModal([](QWidget *w) { w->hide(); }, QStringLiteral("FMPass"));
    m_windows->showLoginDialogModal();
    // The report names the step that failed and carries the server's error text.
    QVERIFY(m_dialogs->messages.at(0).text.startsWith(
        QStringLiteral("Vorgang: FMPass.Form_Load Standorte.\r\n")));
    QVERIFY(m_dialogs->messages.at(0).text.contains(QStringLiteral("Standorte gesperrt")));
    QCOMPARE(loginUi(*m_windows->loginDialog()).co_standort->count(), 0);
    // The failure is only reported; the program is not ended.
    QVERIFY(!ProcessExit::terminated());
}

void TestFMPass::choosingAnotherLocation()
{
    readStored();
    FMPass *pass = m_windows->loginDialog();
    pass->ensureLoaded();
    QCOMPARE(session().SessionLocation, QStringLiteral("02"));
    pass->show();
    QApplication::setActiveWindow(pass);
    loginUi(*pass).co_standort->setFocus();
    // Down moves from row 1 (02) to row 2 (03). The session location follows the box while the
    // default location keeps the workstation's 02.
    QTest::keyClick(loginUi(*pass).co_standort, Qt::Key_Down);
    QCOMPARE(loginUi(*pass).co_standort->currentText(), QStringLiteral("03 Filiale Kiel"));
    QCOMPARE(session().SessionLocation, QStringLiteral("03"));
    QCOMPARE(session().SessionDefaultLocation, QStringLiteral("02"));
    pass->hide();
}

void TestFMPass::standardServerAskedOnEveryActivationUntilStored()
{
    // Stores the connection without a server entry, which leaves no default, so the dialog raises
    // KeinDefaultEintrag.
    storeConnection(*m_server, QString());
    readStored();
    FMPass *pass = m_windows->loginDialog();
    QVERIFY(pass->KeinDefaultEintrag);

    const QString nag = QStringLiteral(
        "Es ist kein Standardserver festgelegt!\r\n"
        "Bitte wählen Sie aus der Liste die Firma in der Sie arbeiten (linke Maustaste Click)\r\n"
        " und bestätigen Sie mit der rechten Maustaste (Eintrag als Standard) speichern.");
    auto leaveList = [](QWidget *w) { QTest::mouseClick(serverListUi(*w).BUZurueck, Qt::LeftButton); };
    // Selects the first row with a left click, stores it through the menu action, then leaves the
    // list.
    auto storeFirstEntry = [](QWidget *w) {
        auto *list = static_cast<FMServer *>(w);
        QTreeWidgetItem *row = serverListUi(*list).ctList->topLevelItem(0);
        QTest::mouseClick(serverListUi(*list).ctList->viewport(), Qt::LeftButton, {},
                          serverListUi(*list).ctList->visualItemRect(row).center());
        serverListUi(*list).mRechts->trigger();
        QTest::mouseClick(serverListUi(*list).BUZurueck, Qt::LeftButton);
    };
    int activations = 0;
    // Three activations each bring the reminder and a server list: the first when the dialog opens
    // and two forced by the callback. The first two lists are left unchanged. The third stores
    // entry 1, and after that no further reminder is expected.
    m_dialogs
        ->expectModal(
            [&](QWidget *w) {
                // Two more activations: the list is left alone once, then the entry is stored.
                for (int i = 0; i < 2; ++i) {
                    // Clearing the active window first makes the next call a real activation.
                    // qWait lets its events, and the windows they open, run before the loop
                    // continues.
                    QApplication::setActiveWindow(nullptr);
                    QApplication::setActiveWindow(w);
                    QTest::qWait(20);
                }
                // Set only once both forced activations have returned, so the count below proves
                // the callback ran to its end.
                activations = 3;
                w->hide();
            },
            QStringLiteral("FMPass"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Standardserver?"))
        .expectModal(leaveList, QStringLiteral("FMServer"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Standardserver?"))
        .expectModal(leaveList, QStringLiteral("FMServer"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Standardserver?"))
        .expectModal(storeFirstEntry, QStringLiteral("FMServer"));
    m_windows->showLoginDialogModal();
    QCOMPARE(activations, 3);
    QCOMPARE(m_dialogs->messages.size(), 3);
    QCOMPARE(m_dialogs->messages.at(0).text, nag);
    QCOMPARE(m_dialogs->messages.at(0).buttons, MessageButtons::Ok);
    QVERIFY(!pass->KeinDefaultEintrag);
    using namespace LoginSettingsKeys;
    // The first row's id, 1, is now the stored server entry.
    QCOMPARE(SettingsStore::read(App, Section, ServerObjekt), QStringLiteral("1"));
    QCOMPARE(logOf(QStringLiteral("FMPass.Form_Activate"))
                 .count(QStringLiteral("Kein Standardserver festgelegt;")),
             3);
    // One log entry per opening of the list, under the source name spelled exactly as the dialog
    // writes it.
    QCOMPARE(logOf(QStringLiteral("FMPAss.cmdServer_Click")),
             (QStringList{"Start/Ende;", "Start/Ende;", "Start/Ende;"}));
}

void TestFMPass::serverListIsOwnedByTheDialog()
{
    // Without connectionOnly the dialog is loaded too, which the Server button needs.
    readStored(false);
    FMPass *pass = m_windows->loginDialog();
    pass->show();
    QApplication::setActiveWindow(pass);
    bool owned = false;
    bool ownWindow = false;
    bool keptAbove = false;
    m_dialogs->expectModal(
        [&](QWidget *w) {
            // Checked inside the callback, while the list is still open.
            owned = w->parentWidget() == pass;
            ownWindow = w->isWindow();
            // The window system keeps a window above the one it belongs to.
            keptAbove = w->windowHandle() && w->windowHandle()->transientParent() == pass->windowHandle();
            QTest::mouseClick(serverListUi(*w).BUZurueck, Qt::LeftButton);
        },
        QStringLiteral("FMServer"));
    // The Server button opens the list modally; the callback checks how it is parented and then
    // leaves it.
    QTest::mouseClick(loginUi(*pass).cmdServer, Qt::LeftButton);
    QVERIFY(owned);
    QVERIFY(ownWindow);
    QVERIFY(keptAbove);
    // Leaving the list returns to the login dialog, which stays open.
    QVERIFY(pass->isVisible());
    pass->hide();
}

void TestFMPass::loginStoresNameButNoPassword()
{
    using namespace LoginSettingsKeys;
    // A stored name that differs from the user the password belongs to.
    SettingsStore::write(App, Section, Name, QStringLiteral("ALT"));
    // What an older version stored: the password scrambled.
    SettingsStore::write(App, Section, Passwort, Scramble(QStringLiteral("muster")));
    readStored(false);
    FMPass *pass = m_windows->loginDialog();
    QCOMPARE(loginUi(*pass).BUSER->text(), QStringLiteral("ALT"));
    // The user is found by the password alone: the session user becomes MUS although the box
    // showed ALT.
    m_dialogs->expectModal([](QWidget *w) { logIn(static_cast<FMPass *>(w), QStringLiteral("muster")); },
                           QStringLiteral("FMPass"));
    m_windows->showLoginDialogModal();
    QVERIFY(!pass->isVisible());
    QCOMPARE(session().SessionUser, QStringLiteral("MUS"));
    QCOMPARE(session().SessionPassword, QStringLiteral("muster"));
    // The stored name keeps its earlier value, and the older password entry is removed.
    QCOMPARE(SettingsStore::read(App, Section, Name), QStringLiteral("ALT"));
    QVERIFY(!SettingsStore::contains(App, Section, Passwort));
    QFile file(SettingsStore::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // None of these passwords may appear in the settings file, neither as typed nor scrambled.
    for (const char *password : {"muster", "mueller", "inaktiv", "filiale", "abteilung", "basis"}) {
        QVERIFY2(!bytes.contains(password), password);
        QVERIFY2(!bytes.contains(Scramble(QString::fromLatin1(password)).toLatin1()), password);
    }
    // Only the owner may read or write the settings file.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                   QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // Start and end of the button's handler are logged under two sources that differ only in case.
    QCOMPARE(logOf(QStringLiteral("FMPass.BUSpeich_Click")), QStringList{"Start;"});
    QCOMPARE(logOf(QStringLiteral("FMPAss.BUSpeich_Click")), QStringList{"Ende;"});
}

void TestFMPass::leaving_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("entries");
    // The Abbruch button ends the program with its own log entry. The close box ends it through
    // the QueryUnload handler. Escape ends nothing, and that handler logs nothing for it.
    QTest::addRow("Abbruch") << "button" << true << "FMPass.BuAusst_Click"
                             << QStringList{"Start;", "Ende End folgt;"};
    QTest::addRow("close box") << "close box" << true << "FMPASS.Form_QueryUnload"
                               << QStringList{"Start;", "Programm Abbruch Ende es folgt End;", "Ende;"};
    QTest::addRow("Esc does not end the program")
        << "escape" << false << "FMPASS.Form_QueryUnload" << QStringList{};
}

void TestFMPass::leaving()
{
    QFETCH(QString, how);
    QFETCH(bool, ends);
    QFETCH(QString, source);
    QFETCH(QStringList, entries);
    readStored();
    // Set beforehand so the button case can show that leaving clears it.
    session().SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");
    m_dialogs->expectModal(
        [&](QWidget *w) {
            auto *pass = static_cast<FMPass *>(w);
            if (how == QLatin1String("button"))
                QTest::mouseClick(loginUi(*pass).BUAusst, Qt::LeftButton);
            else if (how == QLatin1String("close box"))
                closeByUser(pass);
            else
                QTest::keyClick(loginUi(*pass).BPASSWORT, Qt::Key_Escape);
            // The ending cases have already hidden the dialog. After Escape it is still shown, and
            // the callback hides it so the modal run returns.
            QCOMPARE(pass->isVisible(), !ends);
            w->hide();
        },
        QStringLiteral("FMPass"));
    m_windows->showLoginDialogModal();
    QCOMPARE(ProcessExit::terminated(), ends);
    QCOMPARE(logOf(source), entries);
    if (ends) {
        // Ending logs the program's end first and leaves the main connection closed.
        QCOMPARE(logOf(QStringLiteral("cacheapi.Ende")).value(0), QStringLiteral("Start ENDE;"));
        QVERIFY(!session().MainConnection->IsConnected());
    }
    if (how == QLatin1String("button"))
        QVERIFY(session().SessionUserDisplay.isEmpty());
}

void TestFMPass::captionWithUser_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The caption holds three colons; only the text after the last one is the user part.
    const QString start =
        QStringLiteral("KORVEL MDE-Gerät              Firma: 1     Filiale: 0     Benutzer: ");
    // Everything after the last colon is replaced by a blank and the new name, so start plus the
    // name comes back.
    QTest::addRow("name replaced") << start + "Max Mustermann"
                                   << "Jürgen Müller" << start + "Jürgen Müller";
    // An empty name keeps the caption up to and including the blank after the last colon.
    QTest::addRow("failed login") << start + "Max Mustermann"
                                  << "" << start;
    // The whole user part goes, bracketed text included.
    QTest::addRow("text after a bracket dropped") << start + "Max [Test]"
                                                  << "Inge" << start + "Inge";
    // Without any colon nothing before the name survives, leaving a blank followed by the name.
    QTest::addRow("no colon") << "KORVEL MDE-Gerät"
                              << "Inge"
                              << " Inge";
}

void TestFMPass::captionWithUser()
{
    QFETCH(QString, caption);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(FMPass::captionWithUser(caption, name), expected);
}

QTEST_MAIN(TestFMPass)
#include "TestFMPass.moc"
