/*
 * Qt tests of the user login run against one test server, started once for the whole run. The
 * tests use the server's company 1 users, plus company 12 with user ABC, which is added here. Each
 * test scripts the modal windows and message boxes it expects, in order, through ScriptedDialogs.
 * It then calls user_anmeld or a lower-level helper and checks the session() values, the server's
 * audit log or the commands a job received. init resets the session, login tickets, command line,
 * stored connection and CLIENTNAME before each test; cleanup puts CLIENTNAME back and requires
 * that every scripted dialog was used.
 */
#include "LoginFixture.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestServer.h"
#include "TestSession.h"
#include "WindowControls.h"

#include "login/FMPass.h"
#include "login/FMServer.h"
#include "login/LoginWindowsImpl.h"
#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "session/BusyBracket.h"
#include "session/Connection.h"
#include "session/LoginSettings.h"
#include "session/MCommand.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextHelpers.h"
#include "session/UserLogin.h"
#include "session/UserLookup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTest>

using namespace LoginFixture;

namespace {

// Box text for a wrong password, an inactive user or an empty password; loginThroughTheDialog also
// uses it to decide when to check the password selection.
const QString kWrong = QStringLiteral("Passwort Falsch oder Benutzer nicht Aktiv.");
// Box text when a user limited to the own location picks another location in the dialog.
const QString kBranchRefused = QStringLiteral("Sie dürfen die Filiale nicht verändern.");

// Company 12 with one user, for the command line's own company and branch.
void addCompany12(TestServer &server)
{
    QVERIFY(server.addUser(QStringLiteral("ABC"), QStringLiteral("pw"), QStringLiteral("12")));
    // Fills in the personnel fields the login reads for ABC, then adds department 40 and the
    // base-data row for number 2001 that the login looks up next.
    server.sql(
        QStringLiteral("UPDATE personal SET pname = 'Anna Beispiel', pnr = '2001', abtnr = '40', dw = '301' "
                       "WHERE firma = '12' AND code = 'ABC'"));
    server.sql(QStringLiteral("INSERT INTO abteilung VALUES ('12', '40', 'Kasse', '4')"));
    server.sql(QStringLiteral("INSERT INTO persbasis VALUES ('12', '2001', '', 'anna@korvel.example')"));
}

} // namespace

// Login tests: the server is shared by all test functions, while the environment, dialogs and
// windows are created fresh in init for each test.
class TestUserLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void commandLineForm_data();
    void commandLineForm();
    void loginThroughTheDialog_data();
    void loginThroughTheDialog();
    void userRecordAndContext();
    void workAfterTheStartUpsDisconnect();
    void commandLineLogin_data();
    void commandLineLogin();
    void commandLineServesOneAttempt();
    void userViaPasswort_data();
    void userViaPasswort();
    void nothingStoredUsesTheDefaults();
    void editedFieldsAreTheConnectionOfTheLogin();

private:
    // Started in initTestCase and kept for every test; init only clears its faults.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LoginWindowsImpl> m_windows;
    // CLIENTNAME as found at start, restored by cleanup; a null array means the variable was
    // unset.
    QByteArray m_clientName;
};

void TestUserLogin::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    addCompany12(*m_server);
    m_clientName = qgetenv("CLIENTNAME");
}

void TestUserLogin::init()
{
    // Faults armed by one test, and tickets from an earlier login, must not reach the next test.
    m_server->clearFaults();
    CacheFactory::forgetLoginTickets();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    // connectWait becomes a lambda that ignores its argument, so tests whose connections fail
    // several times are not slowed by it.
    session().connectWait = [](int) {};
    setProgramCommandLine(QString());
    // The real login windows, whose FMPass dialog the scripted expectations act on and the tests
    // inspect afterwards.
    m_windows = std::make_unique<LoginWindowsImpl>();
    // This workstation is at location 02.
    qputenv("CLIENTNAME", "demo-pc");
    // Stores the test server's connection as the default, so logins without a command line reach
    // it.
    storeConnection(*m_server);
    ProgramLog::instance().clear();
}

void TestUserLogin::cleanup()
{
    Disconnect();
    m_windows.reset();
    resetSession();
    setProgramCommandLine(QString());
    // Unsets CLIENTNAME when it was absent at start; otherwise restores its old value.
    if (m_clientName.isNull())
        qunsetenv("CLIENTNAME");
    else
        qputenv("CLIENTNAME", m_clientName);
    // Every scripted expectation must have been used; a leftover means an expected dialog never
    // appeared.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestUserLogin::commandLineForm_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("fields");
    const QString host = SessionValues::defaultServerAddress();
    // With only four fields, the address falls back to SessionValues::defaultServerAddress(), the
    // port to 1973, the namespace to its default, and the last two fields stay empty.
    QTest::addRow("four fields") << "12 3 ABC pw"
                                 << QStringList{"12", "3", "ABC", "pw", host, "1973", "KORVEL", "", ""};
    // All nine fields come back in the order given.
    QTest::addRow("all nine") << "1 0 mus geheim 10.1.2.3 1972 TEST 2025 x"
                              << QStringList{"1",    "0",    "mus",  "geheim", "10.1.2.3",
                                             "1972", "TEST", "2025", "x"};
    // Each rejected form returns an empty list instead of partial fields.
    QTest::addRow("numeric personnel code") << "12 3 1234" << QStringList{};
    QTest::addRow("personnel code too long") << "12 3 ABCD pw" << QStringList{};
    QTest::addRow("company not a number") << "A1 3 ABC pw" << QStringList{};
    QTest::addRow("branch missing") << "12" << QStringList{};
    QTest::addRow("two blanks") << "12  3 ABC" << QStringList{};
    QTest::addRow("empty") << "" << QStringList{};
}

void TestUserLogin::commandLineForm()
{
    QFETCH(QString, commandLine);
    QFETCH(QStringList, fields);
    // The scope operator selects the free function commandLineLogin, not the test slot of the same
    // name.
    QCOMPARE(::commandLineLogin(commandLine), fields);
}

void TestUserLogin::loginThroughTheDialog_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("location"); // chosen in the dialog; empty: the workstation's own
    QTest::addColumn<QString>("faultCommand");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("title"); // of the box shown, if any
    QTest::addColumn<QString>("text");  // its text, or the start of an error report
    QTest::addColumn<QString>("display");

    // The password alone picks the user: the login looks up whoever owns it, so 'muster' gives
    // MUS.
    QTest::addRow("active user") << "muster"
                                 << ""
                                 << "" << true << ""
                                 << ""
                                 << "MUS|Max Mustermann";
    QTest::addRow("name with umlauts") << "mueller"
                                       << "03"
                                       << "" << true << ""
                                       << ""
                                       << "MUE|Jürgen Müller";
    // Inactive user, unknown password and empty password all end in the same box and leave the
    // display empty.
    QTest::addRow("inactive user") << "inaktiv"
                                   << ""
                                   << "" << false << "Anmeldung an Caché." << kWrong << "";
    QTest::addRow("password of nobody") << "falsch"
                                        << ""
                                        << "" << false << "Anmeldung an Caché." << kWrong << "";
    QTest::addRow("empty password") << ""
                                    << ""
                                    << "" << false << "Anmeldung an Caché." << kWrong << "";
    // A user limited to the own location logs in when keeping the workstation's 02, but choosing
    // 03 is refused.
    QTest::addRow("own location only, kept") << "filiale"
                                             << ""
                                             << "" << true << ""
                                             << ""
                                             << "FIX|Frieda Fix";
    QTest::addRow("own location only, changed")
        << "filiale"
        << "03"
        << "" << false << "Anmeldung an KORVEL." << kBranchRefused << "";
    // These rows fail at a later login step; the error report begins with that step's name, and
    // the test checks only this prefix.
    QTest::addRow("department missing") << "abteilung"
                                        << ""
                                        << "" << false << "Caché Zugriffsfehler"
                                        << "Vorgang: cacheapi.user_anmeld Abteilungsermittlung."
                                        << "";
    QTest::addRow("base data missing") << "basis"
                                       << ""
                                       << "" << false << "Caché Zugriffsfehler"
                                       << "Vorgang: cacheapi.user_anmeld PersBasis Nummern."
                                       << "";
    // The fault makes the server fail the context command with error 7010, so the login fails at
    // the step that sets company, branch and user.
    QTest::addRow("context refused") << "muster"
                                     << ""
                                     << "PERSONAL=\"MUS\"" << false << "Caché Zugriffsfehler"
                                     << "Vorgang: cacheapi.user_anmeld Firma Filiale Personal Setzen."
                                     << "";
}

void TestUserLogin::loginThroughTheDialog()
{
    QFETCH(QString, password);
    QFETCH(QString, location);
    QFETCH(QString, faultCommand);
    QFETCH(bool, loggedIn);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, display);
    // The fault is armed before user_anmeld, so it hits the context command that this login sends.
    if (!faultCommand.isEmpty())
        QVERIFY(m_server->setFault(
            FaultSpec::failCommand(faultCommand, 7010, QStringLiteral("Kontext gesperrt"))));

    // Runs when FMPass opens: it selects the row's location by its item data, if there is one,
    // then logs in with the row's password.
    m_dialogs->expectModal(
        [&](QWidget *w) {
            auto *pass = static_cast<FMPass *>(w);
            if (!location.isEmpty())
                loginUi(*pass).co_standort->setCurrentIndex(loginUi(*pass).co_standort->findData(location));
            logIn(pass, password);
        },
        QStringLiteral("FMPass"));
    // Scripted after the modal, since the box can only appear after the dialog has been answered.
    if (!title.isEmpty())
        m_dialogs->expectMessage(MessageResult::Ok, title);

    QCOMPARE(user_anmeld(), loggedIn);
    SessionValues &s = session();
    QCOMPARE(s.SessionUserDisplay, display);
    // Even a refused change leaves the chosen location in the session, as the 'own location only,
    // changed' row expects 03; the default location stays 02.
    QCOMPARE(s.SessionLocation, location.isEmpty() ? QStringLiteral("02") : location);
    QCOMPARE(s.SessionDefaultLocation, QStringLiteral("02"));
    if (!title.isEmpty()) {
        const ScriptedDialogs::Shown &box = m_dialogs->messages.last();
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        // Access errors are shown with an exclamation icon, login messages with an information
        // icon.
        QCOMPARE(box.icon, title == QStringLiteral("Caché Zugriffsfehler") ? MessageIcon::Exclamation
                                                                           : MessageIcon::Information);
    }
    // The dialog outlives the login; whatever the outcome, it must be hidden and the process must
    // not have been terminated.
    FMPass *pass = m_windows->loginDialog();
    if (text == kWrong) {
        // Ready for the next try: the whole password selected, with the focus.
        QCOMPARE(loginUi(*pass).BPASSWORT->selectedText(), password);
    }
    QVERIFY(!pass->isVisible());
    QVERIFY(!ProcessExit::terminated());
}

void TestUserLogin::userRecordAndContext()
{
    m_dialogs->expectModal([](QWidget *w) { logIn(static_cast<FMPass *>(w), QStringLiteral("muster")); },
                           QStringLiteral("FMPass"));
    // Audit sequence taken before the login, so only this login's calls are checked.
    const qint64 seq = m_server->lastAuditSeq();
    QVERIFY(user_anmeld());
    const UserRecord &r = session().SessionUserRecord;
    QCOMPARE(r.PNAME, QStringLiteral("Max Mustermann"));
    QCOMPARE(r.PNR, QStringLiteral("1001"));
    QCOMPARE(r.DW, QStringLiteral("201"));
    QCOMPARE(r.BERGRP, QStringLiteral("FILIALE"));
    QCOMPARE(r.ABTNR, QStringLiteral("10"));
    QCOMPARE(r.ABTBEZ, QStringLiteral("Verkauf"));
    QCOMPARE(r.HAbtNr, QStringLiteral("1"));
    QCOMPARE(r.Fax, QStringLiteral("040 123456-99"));
    QCOMPARE(r.EMail, QStringLiteral("max.mustermann@korvel.example"));

    const QStringList calls = auditLines(m_server->audit(seq));
    // These calls must appear in this order, with others allowed in between: the location lookups,
    // the user found by password, then the user, department and base-data records, and finally the
    // context command.
    const QStringList expected{MCommands::WJ,
                               "call GUIKORVEL.Menue.getStandorte",
                               "call GUIKORVEL.Menue.getDeviceStandort",
                               "execute KV.ParPersEdv.UserViaPasswort",
                               "open KV.ParPersEdv 1||MUS",
                               "call KV.ParPersEdv.PNAMELogicalToODBC",
                               "open KV.ParPersAbt 1||10",
                               "open KV.PersBasis 1||1001",
                               "S FIRMA=1,FIL=0,PERSONAL=\"MUS\""};
    // missingInOrder returns the expected entries it could not find in order; an empty result
    // means all of them were there.
    QVERIFY2(missingInOrder(calls, expected).isEmpty(), qPrintable(missingInOrder(calls, expected)));
}

// After the login the start-up disconnects; every later action is a new job that
// sends only its context. The login's ticket makes it MUS's, also after a restart
// of the server.
void TestUserLogin::workAfterTheStartUpsDisconnect()
{
    m_dialogs->expectModal([](QWidget *w) { logIn(static_cast<FMPass *>(w), QStringLiteral("muster")); },
                           QStringLiteral("FMPass"));
    QVERIFY(user_anmeld());
    SessionValues &s = session();
    // Each round disconnects first, so BeginServerWork must open a new job; its job number is read
    // right after, to fetch exactly that job's commands later.
    for (int round = 0; round < 2; ++round) {
        Disconnect();
        if (round == 1)
            QVERIFY(m_server->restart());
        BeginServerWork(false, false);
        const qint64 job = s.MainConnection->jobNumber();
        std::unique_ptr<ServerObject> main = s.MainConnection->New(QStringLiteral("Tarvok.Main"));
        // Two semicolon-separated lines joined by CRLF, passed as the same input to all three
        // calls; ArtikelRegal's answer starts with the first line's fields.
        const QString capture = QStringLiteral("10001;2\r\n10002;1\r\n");
        QVERIFY(main->call(QStringLiteral("ArtikelRegal"), {QStringLiteral("1"), capture})
                    .toString()
                    .startsWith(QStringLiteral("10001;2;")));
        QVERIFY(main->call(QStringLiteral("Bestellung"),
                           {QStringLiteral("1"), QStringLiteral("70017"), s.SessionUser, capture,
                            QStringLiteral("L"), QStringLiteral("SP"), QStringLiteral("NB")})
                    .toString()
                    .startsWith(QStringLiteral("Bestellung ")));
        QVERIFY(
            main->call(QStringLiteral("Auftrag"), {QStringLiteral("1"), s.SessionUser,
                                                   QStringLiteral("20001"), QStringLiteral("Info"), capture})
                .toString()
                .startsWith(QStringLiteral("Auftrag ")));
        // The object is closed before EndServerWork ends the job.
        CloseServerObject(main);
        EndServerWork(false);
        // A job of its own, with only the context commands before the work.
        QCOMPARE(m_server->commands(job),
                 (QStringList{QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""),
                              QStringLiteral("S ^STAND($J)=\"02\""), QStringLiteral("D ^%XTT")}));
    }
}

void TestUserLogin::commandLineLogin_data()
{
    QTest::addColumn<QString>("commandLine"); // %S: address, port and namespace of the test server
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("display");
    // Company 12, branch 3 and user ABC come from the command line alone, without a dialog, giving
    // the display built from the record added by addCompany12.
    QTest::addRow("own company and branch") << "12 3 ABC pw %S" << false << ""
                                            << "12"
                                            << "3"
                                            << "ABC|Anna Beispiel";
    // A lower-case code logs in and keeps its case in the display, 'mus|...'.
    QTest::addRow("personnel code in lower case") << "1 0 mus muster %S" << false << ""
                                                  << "1"
                                                  << "0"
                                                  << "mus|Max Mustermann";
    // A wrong password shows the box and fails, yet company and branch are still taken from the
    // command line.
    QTest::addRow("wrong password") << "1 0 MUS falsch %S" << false << kWrong << "1"
                                    << "0"
                                    << "";
    // A rejected command line is ignored: the dialog logs in through the stored default, company 1
    // and branch 0.
    QTest::addRow("numeric code ignored") << "12 3 1234" << true << ""
                                          << "1"
                                          << "0"
                                          << "MUS|Max Mustermann";
}

void TestUserLogin::commandLineLogin()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, dialog);
    QFETCH(QString, message);
    QFETCH(QString, company);
    QFETCH(QString, branch);
    QFETCH(QString, display);
    // commandLine is changed in place, so the later StrPiece on it sees the expanded text.
    setProgramCommandLine(commandLine.replace(QStringLiteral("%S"),
                                              QStringLiteral("127.0.0.1 %1 KORVEL").arg(m_server->port())));
    if (dialog) {
        m_dialogs->expectModal([](QWidget *w) { logIn(static_cast<FMPass *>(w), QStringLiteral("muster")); },
                               QStringLiteral("FMPass"));
    }
    if (!message.isEmpty())
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché."));
    // The login succeeds exactly when the row expects no message.
    QCOMPARE(user_anmeld(), message.isEmpty());
    SessionValues &s = session();
    QCOMPARE(s.SessionCompany, company);
    QCOMPARE(s.SessionBranch, branch);
    QCOMPARE(s.SessionUserDisplay, display);
    if (!dialog) {
        // Shown nowhere, but written where the stored settings would go, and the
        // workstation's location is known.
        QVERIFY(!m_windows->loginDialog()->isVisible());
        QCOMPARE(s.SessionLocation, QStringLiteral("02"));
        QCOMPARE(s.serverFields.BFIRMA, company);
        QCOMPARE(s.serverFields.BPORT, QString::number(m_server->port()));
        // Field 3 of the command line is the personnel code, which the hidden dialog's user field
        // must hold as given, for example 'mus' in lower case.
        QCOMPARE(loginUi(*m_windows->loginDialog()).BUSER->text(),
                 StrPiece(commandLine, QStringLiteral(" "), 3));
    }
}

void TestUserLogin::commandLineServesOneAttempt()
{
    // The test is a wrong password given on the command line, followed by a second attempt.
    setProgramCommandLine(QStringLiteral("1 0 MUS falsch 127.0.0.1 %1 KORVEL").arg(m_server->port()));
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché."));
    QVERIFY(!user_anmeld());
    // Exactly one box: the failure is reported once, with no retry from the command line.
    QCOMPARE(m_dialogs->messages.size(), 1);
    // The command line is cleared after its attempt, so it serves only once.
    QVERIFY(session().SessionCommandLine.isEmpty());

    // The next attempt goes through the stored settings and the dialog.
    m_dialogs->expectModal([](QWidget *w) { logIn(static_cast<FMPass *>(w), QStringLiteral("mueller")); },
                           QStringLiteral("FMPass"));
    QVERIFY(user_anmeld());
    QCOMPARE(session().SessionUserDisplay, QStringLiteral("MUE|Jürgen Müller"));
    // FMPass is the only modal window of the whole test, so the first attempt never opened it.
    QCOMPARE(m_dialogs->modalWindows, QStringList{"FMPass"});
}

void TestUserLogin::userViaPasswort_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("company");
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("user");
    // UserViaPasswort looks the password up within SessionCompany and returns the user code, or an
    // empty string when no user matches.
    QTest::addRow("found") << "mueller"
                           << "1" << false << "MUE";
    // 'MUSTER' differs from 'muster' only in case and finds nobody.
    QTest::addRow("case matters") << "MUSTER"
                                  << "1" << false << "";
    QTest::addRow("other company") << "muster"
                                   << "12" << false << "";
    // A failing lookup also returns an empty code.
    QTest::addRow("query fails quietly") << "muster"
                                         << "1" << true << "";
}

void TestUserLogin::userViaPasswort()
{
    QFETCH(QString, password);
    QFETCH(QString, company);
    QFETCH(bool, fault);
    QFETCH(QString, user);
    SessionValues &s = session();
    // No login here: the session is only pointed at the server's port and given a company.
    pointSessionAtPort(m_server->port());
    s.SessionCompany = company;
    if (fault) {
        QVERIFY(m_server->setFault(FaultSpec::fail(QStringLiteral("KV.ParPersEdv"),
                                                   QStringLiteral("UserViaPasswort"), 7020,
                                                   QStringLiteral("Abfrage gesperrt"))));
    }
    QCOMPARE(UserViaPasswort(password), user);
    // BusyCount back at 0 shows that the lookup closed its busy bracket, even when the query
    // failed.
    QCOMPARE(s.BusyCount, 0);
}

void TestUserLogin::nothingStoredUsesTheDefaults()
{
    // The built-in default is this machine's port 1973; a server listening there
    // (someone's ./run) would answer, so the case needs it free.
    {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), 1973);
        if (probe.waitForConnected(500))
            QSKIP("port 1973 is in use on this machine");
    }
    // Nothing stored. The old environment goes first: it restores the settings path it
    // found, which the new one must not outlive.
    m_env.reset();
    m_env = std::make_unique<TestEnvironment>();
    // After three failed attempts the server list shows what was tried; the user
    // points it at the test server.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"))
        .expectModal(
            [&](QWidget *w) {
                auto *list = static_cast<FMServer *>(w);
                QCOMPARE(serverListUi(*list).BSERVERIP->text(), SessionValues::defaultServerAddress());
                QCOMPARE(serverListUi(*list).BPORT->text(), QStringLiteral("1973"));
                QCOMPARE(serverListUi(*list).BNAMESPACE->text(), QStringLiteral("KORVEL"));
                QCOMPARE(serverListUi(*list).BFIRMA->text(), QStringLiteral("1"));
                QCOMPARE(serverListUi(*list).BFIL->text(), QStringLiteral("0"));
                session().serverFields.BPORT = QString::number(m_server->port());
                list->hide();
            },
            QStringLiteral("FMServer"));
    // Runs the whole start with nothing stored; afterwards the dialog marks that there was no
    // default entry.
    ReadStoredSettings(true);
    QVERIFY(m_windows->loginDialog()->KeinDefaultEintrag);
    QCOMPARE(session().SessionWJ, QStringLiteral("2026"));
    // The connection string has the form cn_iptcp:address[port]:namespace, here with the port
    // entered in the server list.
    QCOMPARE(session().SessionConnectionString,
             QStringLiteral("cn_iptcp:127.0.0.1[%1]:KORVEL").arg(m_server->port()));
}

void TestUserLogin::editedFieldsAreTheConnectionOfTheLogin()
{
    // The dialog's connection stands to the stored default; the user points the
    // server list's fields at another server, without storing them, and logs in
    // there.
    TestServer other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    m_dialogs->expectModal(
        [&](QWidget *w) {
            // While FMPass is open, the script sets the second server's port and branch 5 in
            // serverFields, without storing them, then logs in.
            ServerFields &f = session().serverFields;
            f.BPORT = QString::number(other.port());
            f.BFIL = QStringLiteral("5");
            logIn(static_cast<FMPass *>(w), QStringLiteral("muster"));
        },
        QStringLiteral("FMPass"));
    // The stored server's audit position before the login, so that only this login's calls there
    // are checked.
    const qint64 seq = m_server->lastAuditSeq();
    QVERIFY(user_anmeld());
    QCOMPARE(session().SessionBranch, QStringLiteral("5"));
    QCOMPARE(session().SessionPort, QString::number(other.port()));
    // The user lookup and the context with FIL=5 must reach the other server.
    const QStringList there = auditLines(other.audit());
    QVERIFY2(there.contains(QStringLiteral("open KV.ParPersEdv 1||MUS")), qPrintable(there.join(", ")));
    QVERIFY(there.contains(QStringLiteral("S FIRMA=1,FIL=5,PERSONAL=\"MUS\"")));
    // The stored server must see no lookup of MUS from this login.
    const QStringList here = auditLines(m_server->audit(seq));
    QVERIFY2(!here.contains(QStringLiteral("open KV.ParPersEdv 1||MUS")), qPrintable(here.join(", ")));
}

QTEST_MAIN(TestUserLogin)
#include "TestUserLogin.moc"
