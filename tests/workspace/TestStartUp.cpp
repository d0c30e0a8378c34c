/*
 * Drives the FMStart main window's start-up against a local TestServer and checks the caption, the
 * printer and label lists, the message boxes, the stored login settings, the server's audit and
 * whether the program was ended. init builds a fresh server, environment, scripted dialogs,
 * session and login windows before each case and stores the server's connection, and cleanup tears
 * them down in reverse order. Each case queues the modal windows and message boxes it expects, in
 * order, on ScriptedDialogs, and then calls Form_Load; the scripts act on those windows while it
 * runs. Cases with a _data partner run once per row.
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
#include "session/MCommand.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"
#include "session/UserLogin.h"
#include "workspace/FMStart.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

using namespace LoginFixture;

namespace {

// The caption once a session is set up; the user's display name is appended, and after a failed
// menu login the title is this prefix alone, so its spacing must match character for character.
const QString kCaptionStart =
    QStringLiteral("KORVEL MDE-Gerät              Firma: 1     Filiale: 0     Benutzer: ");

// Collects the item texts in index order so that a whole list is checked in one comparison; an
// empty combo box gives an empty list.
QStringList entries(const QComboBox *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->itemText(i));
    return texts;
}

// The cast assumes the script is only queued for windows expected under the name "FMPass".
ScriptedDialogs::WindowScript logInWith(const QString &password)
{
    return [password](QWidget *w) { logIn(static_cast<FMPass *>(w), password); };
}

// The event is marked spontaneous so it looks like the window's close box rather than a call to
// close(), and it goes through notify so event filters see it as well.
void closeByUser(QWidget *window)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
}

} // namespace

// QTest runs each private slot as one case, with init before it and cleanup after it.
class TestStartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fullStartUpThroughTheDialog();
    void wrongPasswordAsksAgain();
    void listReadingRule_data();
    void listReadingRule();
    void startUpCallFailures_data();
    void startUpCallFailures();
    void leavingAtStartUp_data();
    void leavingAtStartUp();
    void repeatedLoginFromTheMenu();
    void unusableStoredCompanyLeadsToTheServerList();
    void closingTheServerListThereEndsTheProgram();

private:
    // Replaced in every init, because some cases rewrite the server's lists.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LoginWindowsImpl> m_windows;
    // Created last in init and destroyed first in cleanup, so the window only exists while the
    // server, session and login windows do.
    std::unique_ptr<FMStart> m_window;
    // The CLIENTNAME value from before the case; a null array means the variable was unset, which
    // cleanup restores.
    QByteArray m_clientName;
};

void TestStartUp::init()
{
    // Some cases change the lists on the server: each gets fresh data.
    m_server = std::make_unique<TestServer>();
    // The server must be running before storeConnection records its address below.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    // Connection waits return at once, so a case never pauses between attempts.
    session().connectWait = [](int) {};
    setProgramCommandLine(QString());
    m_windows = std::make_unique<LoginWindowsImpl>();
    m_clientName = qgetenv("CLIENTNAME");
    // Every run sees the same client name, whatever the machine sets.
    qputenv("CLIENTNAME", "demo-pc");
    // The stored connection has to point at this server before the window is constructed.
    storeConnection(*m_server);
    ProgramLog::instance().clear();
    m_window = std::make_unique<FMStart>();
}

void TestStartUp::cleanup()
{
    // The window goes before the disconnect and before the login windows it may use.
    m_window.reset();
    Disconnect();
    m_windows.reset();
    resetSession();
    if (m_clientName.isNull())
        qunsetenv("CLIENTNAME");
    else
        qputenv("CLIENTNAME", m_clientName);
    // A failing comparison here returns from cleanup early; the dialogs, environment and server
    // left behind are replaced by the next init.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
    m_server.reset();
}

void TestStartUp::fullStartUpThroughTheDialog()
{
    FMStart &w = *m_window;
    m_dialogs->expectModal(logInWith(QStringLiteral("muster")), QStringLiteral("FMPass"));
    w.Form_Load();

    QCOMPARE(w.windowTitle(), kCaptionStart + QStringLiteral("Max Mustermann"));
    QCOMPARE(entries(ui(w).li_drucker), (QStringList{"PR-KASSE-1", "PR-LAGER", "PR-BUERO"}));
    QCOMPARE(ui(w).li_drucker->currentIndex(), 0);
    QCOMPARE(entries(ui(w).li_art),
             (QStringList{" Keine Vorgabe", "5 Preisetikett", "7 Regaletikett", "8 Regaletikett gross",
                          "12 Angebotsetikett", "15 Grundpreisetikett", "20 Versandetikett"}));
    QCOMPARE(ui(w).li_art->currentIndex(), 0);
    QVERIFY(!session().MainConnection->IsConnected());
    QCOMPARE(m_dialogs->messages.size(), 0);

    // One connection from the WJ request to the disconnect, in this order.
    const QStringList expected{"S FIRMA=1,FIL=0,PERSONAL=\"\"",
                               "S ^STAND($J)=\"\"",
                               "D ^%XTT",
                               MCommands::WJ,
                               "call GUIKORVEL.Menue.getStandorte",
                               "call GUIKORVEL.Menue.getDeviceStandort",
                               "execute KV.ParPersEdv.UserViaPasswort",
                               "open KV.ParPersEdv 1||MUS",
                               "open KV.ParPersAbt 1||10",
                               "open KV.PersBasis 1||1001",
                               "S FIRMA=1,FIL=0,PERSONAL=\"MUS\"",
                               "call Tarvok.Main.setStandort",
                               "call Tarvok.Main.getDruckerOrt",
                               "call Tarvok.Main.getEtiketten",
                               "disconnect"};
    // Polled, because the closing disconnect may reach the audit after Form_Load has returned; the
    // failure message shows the expected lines missingInOrder reports.
    QTRY_VERIFY2(missingInOrder(auditLines(m_server->audit()), expected).isEmpty(),
                 qPrintable(missingInOrder(auditLines(m_server->audit()), expected)));
    const QList<AuditEntry> audit = m_server->audit();
    QSet<qint64> jobs;
    // Every audited request adds its job id, so a single distinct id means the whole start-up went
    // over one connection.
    for (const AuditEntry &e : audit) {
        jobs.insert(e.job);
        if (e.member == QLatin1String("setStandort"))
            QCOMPARE(e.arguments, QStringList{"02"});
        if (e.member == QLatin1String("getDruckerOrt"))
            QCOMPARE(e.arguments, QStringList{"1"});
    }
    QCOMPARE(jobs.size(), 1);
}

void TestStartUp::wrongPasswordAsksAgain()
{
    FMStart &w = *m_window;
    m_dialogs->expectModal(logInWith(QStringLiteral("falsch")), QStringLiteral("FMPass"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché."))
        .expectModal(
            [](QWidget *window) {
                auto *pass = static_cast<FMPass *>(window);
                // The wrong password is selected, so typing replaces it.
                QCOMPARE(loginUi(*pass).BPASSWORT->selectedText(), QStringLiteral("falsch"));
                QVERIFY(loginUi(*pass).BPASSWORT->hasFocus());
                QTest::keyClicks(loginUi(*pass).BPASSWORT, QStringLiteral("mueller"));
                // Return submits the dialog as its login button would.
                QTest::keyClick(loginUi(*pass).BPASSWORT, Qt::Key_Return);
            },
            QStringLiteral("FMPass"));
    w.Form_Load();
    // The message box that answered the wrong password is the first one recorded.
    QCOMPARE(m_dialogs->messages.at(0).text, QStringLiteral("Passwort Falsch oder Benutzer nicht Aktiv."));
    QCOMPARE(w.windowTitle(), kCaptionStart + QStringLiteral("Jürgen Müller"));
    QCOMPARE(ui(w).li_drucker->count(), 3);
}

void TestStartUp::listReadingRule_data()
{
    QTest::addColumn<QStringList>("printers");
    // Code and name are split at the first '|' when the rows are inserted.
    QTest::addColumn<QStringList>("labels"); // "code|name"
    QTest::addColumn<QStringList>("printerEntries");
    QTest::addColumn<QStringList>("labelEntries");
    QStringList many;
    QStringList firstHundred;
    for (int i = 1; i <= 120; ++i) {
        // Zero-padded to three digits, so i = 7 gives "P007" and i = 120 gives "P120".
        many.append(QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')));
        if (i <= 100)
            firstHundred.append(many.last());
    }
    // The label list always begins with " Keine Vorgabe", followed by each type as code, a space
    // and name.
    QTest::addRow("trailing separator")
        << QStringList{"PR1", "PR2", ""} << QStringList{"5|Preisetikett", "7|Regal"}
        << QStringList{"PR1", "PR2"} << QStringList{" Keine Vorgabe", "5 Preisetikett", "7 Regal"};
    // An empty first printer gives no printers at all, while the labels are read independently.
    QTest::addRow("first item empty")
        << QStringList{"", "PR2"} << QStringList{} << QStringList{} << QStringList{" Keine Vorgabe"};
    // Reading stops at the first empty name, so "C" after it never appears.
    QTest::addRow("empty item ends the list") << QStringList{"A", "", "C"} << QStringList{"5|Preis"}
                                              << QStringList{"A"} << QStringList{" Keine Vorgabe", "5 Preis"};
    // 120 printers are stored but only P001 to P100 are listed.
    QTest::addRow("at most 100") << many << QStringList{} << firstHundred << QStringList{" Keine Vorgabe"};
}

void TestStartUp::listReadingRule()
{
    QFETCH(QStringList, printers);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, printerEntries);
    QFETCH(QStringList, labelEntries);
    // Company 1's printers and label types are replaced with the row's data; pos is the 1-based
    // row index, which keeps the given order.
    m_server->sql(QStringLiteral("DELETE FROM drucker WHERE firma = '1'"));
    m_server->sql(QStringLiteral("DELETE FROM etikettart WHERE firma = '1'"));
    for (int i = 0; i < printers.size(); ++i)
        m_server->sql(QStringLiteral("INSERT INTO drucker (firma, name, pos, etikett_artikel, etikett_regal) "
                                     "VALUES ('1', ?, ?, '5', '7')"),
                      {printers.at(i), i + 1});
    for (int i = 0; i < labels.size(); ++i) {
        // For "5|Preisetikett" the code is "5", the position 1 and the name "Preisetikett".
        m_server->sql(
            QStringLiteral("INSERT INTO etikettart VALUES ('1', ?, ?, ?)"),
            {labels.at(i).section(QLatin1Char('|'), 0, 0), i + 1, labels.at(i).section(QLatin1Char('|'), 1)});
    }
    FMStart &w = *m_window;
    m_dialogs->expectModal(logInWith(QStringLiteral("muster")), QStringLiteral("FMPass"));
    w.Form_Load();
    QCOMPARE(entries(ui(w).li_drucker), printerEntries);
    // An empty printer list has no current item (-1); otherwise the first entry is selected.
    QCOMPARE(ui(w).li_drucker->currentIndex(), printerEntries.isEmpty() ? -1 : 0);
    QCOMPARE(entries(ui(w).li_art), labelEntries);
    // The label list always holds at least the no-preset entry, so index 0 always exists.
    QCOMPARE(ui(w).li_art->currentIndex(), 0);
}

void TestStartUp::startUpCallFailures_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("printers");
    QTest::addColumn<int>("labels");
    // A failed location or printer call leaves no printers but the seven label entries; a failed
    // label call keeps the three printers and leaves only the no-preset entry. The later call is
    // still made either way.
    QTest::addRow("location") << "setStandort"
                              << "FMStart.Form_Load Drucker" << 0 << 7;
    QTest::addRow("printers") << "getDruckerOrt"
                              << "FMStart.Form_Load Drucker" << 0 << 7;
    QTest::addRow("label types") << "getEtiketten"
                                 << "FMStart.Form_Load Etikettenarten" << 3 << 1;
}

void TestStartUp::startUpCallFailures()
{
    QFETCH(QString, method);
    QFETCH(QString, operation);
    QFETCH(int, printers);
    QFETCH(int, labels);
    // The server answers the named Tarvok.Main method with error 7030 and this text; setFault
    // returns false if it does not take the fault.
    QVERIFY(m_server->setFault(
        FaultSpec::fail(QStringLiteral("Tarvok.Main"), method, 7030, QStringLiteral("Liste nicht lesbar"))));
    FMStart &w = *m_window;
    m_dialogs->expectModal(logInWith(QStringLiteral("muster")), QStringLiteral("FMPass"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    w.Form_Load();
    // The message opens with "Vorgang: ", the operation and a full stop, ended by CR LF.
    QVERIFY2(m_dialogs->messages.at(0).text.startsWith(QStringLiteral("Vorgang: ") + operation +
                                                       QStringLiteral(".\r\n")),
             qPrintable(m_dialogs->messages.at(0).text));
    // The window opens with what it has.
    QCOMPARE(w.windowTitle(), kCaptionStart + QStringLiteral("Max Mustermann"));
    QCOMPARE(ui(w).li_drucker->count(), printers);
    QCOMPARE(ui(w).li_art->count(), labels);
    QCOMPARE(ui(w).li_art->currentText(), QStringLiteral(" Keine Vorgabe"));
    QVERIFY(!session().MainConnection->IsConnected());
    // A failed list call shows its message and continues; it does not end the program.
    QVERIFY(!ProcessExit::terminated());
}

void TestStartUp::leavingAtStartUp_data()
{
    QTest::addColumn<bool>("closeBox");
    // The login dialog's Abbruch button (BUAusst).
    QTest::addRow("Abbruch") << false;
    QTest::addRow("close box") << true;
}

void TestStartUp::leavingAtStartUp()
{
    QFETCH(bool, closeBox);
    FMStart &w = *m_window;
    m_dialogs->expectModal(
        [closeBox](QWidget *window) {
            auto *pass = static_cast<FMPass *>(window);
            if (closeBox)
                closeByUser(pass);
            else
                QTest::mouseClick(loginUi(*pass).BUAusst, Qt::LeftButton);
        },
        QStringLiteral("FMPass"));
    // Audit entries after this sequence number are exactly those the start-up caused.
    const qint64 seq = m_server->lastAuditSeq();
    w.Form_Load();
    QVERIFY(ProcessExit::terminated());
    // The caption keeps the bare program name, without the company, branch and user part.
    QCOMPARE(w.windowTitle(), QStringLiteral("KORVEL MDE-Gerät"));
    QCOMPARE(ui(w).li_drucker->count(), 0);
    QVERIFY(session().SessionUserDisplay.isEmpty());
    // After leaving, no call reaches Tarvok.Main, so no location, printers or labels are
    // requested.
    QVERIFY(
        !auditLines(m_server->audit(seq)).join(QLatin1Char('\n')).contains(QStringLiteral("Tarvok.Main")));
}

void TestStartUp::repeatedLoginFromTheMenu()
{
    FMStart &w = *m_window;
    m_dialogs->expectModal(logInWith(QStringLiteral("muster")), QStringLiteral("FMPass"));
    w.Form_Load();
    w.show();
    QApplication::setActiveWindow(&w);
    // The same dialog object serves both menu logins below.
    FMPass *pass = m_windows->loginDialog();

    // Modeless, owned by the main window; a wrong password leaves no name.
    ui(w).mLogin->trigger();
    QVERIFY(pass->isVisible());
    QVERIFY(!pass->isModal());
    QCOMPARE(pass->parentWidget(), &w);
    // The dialog is modeless and logIn runs here directly, so the message is queued just before
    // the wrong login.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché."));
    logIn(pass, QStringLiteral("falsch"));
    QVERIFY(!pass->isVisible());
    // A failed login clears the user part of the caption, leaving only the prefix.
    QCOMPARE(w.windowTitle(), kCaptionStart);
    QVERIFY(session().SessionUserDisplay.isEmpty());

    ui(w).mLogin->trigger();
    QVERIFY(pass->isVisible());
    logIn(pass, QStringLiteral("mueller"));
    QVERIFY(!pass->isVisible());
    QCOMPARE(w.windowTitle(), kCaptionStart + QStringLiteral("Jürgen Müller"));
    QCOMPARE(session().SessionUser, QStringLiteral("MUE"));
    QVERIFY(!ProcessExit::terminated());
    // The connection of the new login is the one the next action uses.
    QVERIFY(session().MainConnection->IsConnected());
    const QList<AuditEntry> audit = m_server->audit();
    // The most recent request on the server ran as the new user.
    QCOMPARE(audit.last().user, QStringLiteral("MUE"));
}

void TestStartUp::unusableStoredCompanyLeadsToTheServerList()
{
    // A stored company that is no number: no retry can mend it. Said once, then the
    // server list with the data that failed; the user corrects the company there, logs
    // in after a wrong password first, and the corrected data become the default.
    using namespace LoginSettingsKeys;
    SettingsStore::write(App, Section, Firma, QStringLiteral("1a"));
    FMStart &w = *m_window;
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"))
        .expectModal(
            [](QWidget *window) {
                auto *list = static_cast<FMServer *>(window);
                QCOMPARE(serverListUi(*list).BFIRMA->text(), QStringLiteral("1a"));
                // The list is built from the stored data alone and stays empty.
                QCOMPARE(serverListUi(*list).ctList->topLevelItemCount(), 0);  // not read from the server
                // The first click allows editing and the second saves, as the trailing notes say;
                // the Yes and No answers queued after this script are the next two messages.
                QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton); // "Änderungen erlauben?"
                serverListUi(*list).BFIRMA->selectAll();
                QTest::keyClicks(serverListUi(*list).BFIRMA, QStringLiteral("1"));
                QTest::mouseClick(serverListUi(*list).BUEdit, Qt::LeftButton); // "Änderungen sichern?"
                QTest::mouseClick(serverListUi(*list).BUZurueck, Qt::LeftButton);
            },
            QStringLiteral("FMServer"))
        .expectMessage(MessageResult::Yes, QStringLiteral("Anmeldung an Caché"))
        .expectMessage(MessageResult::No, QStringLiteral("Anmeldung an Caché"))
        .expectModal(logInWith(QStringLiteral("falsch")), QStringLiteral("FMPass"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché."))
        .expectModal(logInWith(QStringLiteral("muster")), QStringLiteral("FMPass"));
    w.Form_Load();

    // The initial message, the Yes and No answers and the wrong-password message, in that order.
    QCOMPARE(m_dialogs->messages.size(), 4);
    const QString said = m_dialogs->messages.at(0).text;
    QVERIFY2(said.contains(QStringLiteral("Firma „1a“")), qPrintable(said));
    QCOMPARE(m_dialogs->messages.at(3).text, QStringLiteral("Passwort Falsch oder Benutzer nicht Aktiv."));
    QVERIFY(!ProcessExit::terminated());
    QCOMPARE(w.windowTitle(), kCaptionStart + QStringLiteral("Max Mustermann"));
    QCOMPARE(ui(w).li_drucker->count(), 3);
    // After the successful login the stored company is "1", the server object "1" and the port is
    // the test server's.
    QCOMPARE(SettingsStore::read(App, Section, Firma), QStringLiteral("1"));
    QCOMPARE(SettingsStore::read(App, Section, ServerObjekt), QStringLiteral("1"));
    QCOMPARE(SettingsStore::read(App, Section, Port), QString::number(m_server->port()));
    QVERIFY(!session().correctedConnection);
}

void TestStartUp::closingTheServerListThereEndsTheProgram()
{
    // An unknown namespace is no passing trouble either; closing the list offered for
    // it ends the program as the login dialog's "Abbruch" does.
    using namespace LoginSettingsKeys;
    SettingsStore::write(App, Section, Namespace, QStringLiteral("GIBTESNICHT"));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"))
        .expectModal([](QWidget *window) { closeByUser(window); }, QStringLiteral("FMServer"));
    m_window->Form_Load();
    QVERIFY(ProcessExit::terminated());
    // Only the first message is shown; no login dialog follows the closed list.
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY2(m_dialogs->messages.at(0).text.contains(QStringLiteral("GIBTESNICHT")),
             qPrintable(m_dialogs->messages.at(0).text));
    QCOMPARE(m_dialogs->modalWindows, QStringList{QStringLiteral("FMServer")});
    // The unknown namespace stays stored, because nothing was saved from the list.
    QCOMPARE(SettingsStore::read(App, Section, Namespace), QStringLiteral("GIBTESNICHT"));
}

// QTEST_MAIN creates the application and runs the slots; the moc include is required because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestStartUp)
#include "TestStartUp.moc"
