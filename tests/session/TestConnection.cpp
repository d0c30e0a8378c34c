/*
 * Drives the session's connection code against one TestServer started for the whole class. It
 * covers Connect with its retries and server-list dialogue, dbCall and dbCalld with their error
 * boxes and log rows, the busy brackets, the error report and Ende. init gives every test a fresh
 * environment, scripted message boxes, recording login windows and a session logged in as MUS and
 * pointed at the server. It also swaps connectWait for a recorder, so retry pauses take no time
 * and can be counted. cleanup disconnects, resets the session and fails the test when an expected
 * box was never shown.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"

#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "session/BusyBracket.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/LoginWindows.h"
#include "session/MCommand.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// What the session asks of the login windows, recorded; the server list can run a
// script (the user correcting the connection data).
class RecordingWindows : public LoginWindows
{
public:
    // Counts the showing and then runs onServerList, so a test can change the session's data as a
    // user would while the list is open.
    void showServerListModal() override
    {
        ++serverListShown;
        if (onServerList)
            onServerList();
    }
    bool canCorrectConnection() override { return offerCorrection; }
    // Used when the data are unusable rather than the server being unreachable. The return value
    // reports how the list was left; false leads to loginExit in
    // unusableDataWithoutTheListFailTheWork.
    bool showServerListForCorrection() override
    {
        ++correctionShown;
        if (onServerList)
            onServerList();
        return leftWithZurueck;
    }
    void hideServerList() override { ++serverListHidden; }
    // Counts, then forwards to the base class, whose effect the tests read through
    // ProcessExit::terminated().
    void loginExit() override
    {
        ++loginExits;
        LoginWindows::loginExit();
    }
    void unloadAllWindows() override { ++unloads; }

    bool offerCorrection = false; // the list can be offered for data no retry mends
    // The value showServerListForCorrection returns; only one test sets it to false.
    bool leftWithZurueck = true;
    int correctionShown = 0;
    int serverListShown = 0;
    int serverListHidden = 0;
    int loginExits = 0;
    int unloads = 0;
    std::function<void()> onServerList;
};

// A loopback port nobody listens on.
quint16 closedPort()
{
    // The port is bound and then freed when probe is destroyed on return, so nothing accepts
    // connections on it and every connect attempt to it is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

void pointAt(const TestServer &server)
{
    pointSessionAtPort(server.port());
    // KORVEL is the namespace the test server accepts; the unknown-namespace row replaces it to
    // provoke a refusal.
    session().SessionNamespace = QStringLiteral("KORVEL");
}

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void connectSetsTheJobContextOnce();
    void thirdFailureOffersTheServerListWithoutWaiting();
    void unusableDataGoStraightToTheServerList_data();
    void unusableDataGoStraightToTheServerList();
    void unusableDataWithoutTheListFailTheWork_data();
    void unusableDataWithoutTheListFailTheWork();
    void givingUpEndsTheProgram();
    void injectionNeverReachesTheServer_data();
    void injectionNeverReachesTheServer();
    void badCompanyIsRefusedBeforeAnythingIsSent();
    void dbCallFailure();
    void dbCalldSplitting_data();
    void dbCalldSplitting();
    void dbCalldFailure();
    void bracketsNest();
    void killedServerIsReportedAndTheNextCallReconnects();
    void silentServerRunsIntoTheTimeLimit();
    void errorReportForm();
    void endUnloadsAndTerminates();
    void waitMeasuresSeconds();

private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<RecordingWindows> m_windows;
    QList<int> m_waits;
};

void TestConnection::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestConnection::init()
{
    // A test that kills the server leaves it stopped, so it is restarted before the next test.
    if (!m_server->isRunning())
        QVERIFY(m_server->restart());
    // Faults set by one test, such as a delayed command, must not reach the next one.
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_windows = std::make_unique<RecordingWindows>();
    LoginWindows::install(m_windows.get());
    resetSession();
    pointAt(*m_server);
    // The job context of these tests is MUS's: its ticket opens the jobs.
    CacheFactory::forgetLoginTickets();
    QVERIFY(logInOnce(m_server->connectionString()));
    session().SessionUser = QStringLiteral("MUS");
    m_waits.clear();
    // Set after the login, so only the test's own connect pauses are recorded, each as the
    // requested wait in hundredths.
    session().connectWait = [this](int hundredths) { m_waits.append(hundredths); };
    ProgramLog::instance().clear();
}

void TestConnection::cleanup()
{
    Disconnect();
    resetSession();
    LoginWindows::install(nullptr);
    // Every message a test expected must have been shown; otherwise the test fails here.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_windows.reset();
    m_env.reset();
}

void TestConnection::connectSetsTheJobContextOnce()
{
    SessionValues &s = session();
    s.SessionCompany = QStringLiteral("1");
    s.SessionBranch = QStringLiteral("0");
    s.SessionUser = QStringLiteral("MUS");
    s.SessionLocation = QStringLiteral("02");
    const qint64 before = m_server->lastAuditSeq();
    // The first call opens a job and sends it three commands: company, branch and user; then the
    // location; then D ^%XTT.
    Connect(false);
    QVERIFY(s.MainConnection && s.MainConnection->IsConnected());
    const qint64 job = s.MainConnection->jobNumber();
    QCOMPARE(m_server->commands(job),
             (QStringList{QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""),
                          QStringLiteral("S ^STAND($J)=\"02\""), QStringLiteral("D ^%XTT")}));
    // The audit entries written after the context show that the server saw MUS at location 02.
    const QList<AuditEntry> afterContext = m_server->audit(before);
    QVERIFY(!afterContext.isEmpty());
    QCOMPARE(afterContext.last().user, QStringLiteral("MUS"));
    QCOMPARE(afterContext.last().location, QStringLiteral("02"));

    const qint64 seq = m_server->lastAuditSeq();
    Connect(false);
    QCOMPARE(m_server->lastAuditSeq(), seq); // connected: nothing sent
    QVERIFY(m_waits.isEmpty());
}

void TestConnection::thirdFailureOffersTheServerListWithoutWaiting()
{
    SessionValues &s = session();
    // Every attempt on this port is refused, so the third failure brings the box and the server
    // list. The list script points the session back at the server, and the next attempt succeeds.
    s.SessionPort = QString::number(closedPort());
    m_windows->onServerList = [&] { pointAt(*m_server); }; // the user corrects the port
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"));
    Connect(false);
    QVERIFY(s.MainConnection->IsConnected());
    QCOMPARE(
        m_dialogs->messages.at(0).text,
        QStringLiteral(
            "Server nach 3 Versuchen nicht erreichbar!\r\nBitte Kontrollieren Sie die Verbindungsdaten"));
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Exclamation);
    QCOMPARE(m_windows->serverListShown, 1);
    QCOMPARE(m_waits, (QList<int>{1000, 1000})); // after attempts 1 and 2, none after the list
    QVERIFY(!ProcessExit::terminated());
}

void TestConnection::unusableDataGoStraightToTheServerList_data()
{
    // what selects the setting that makes the data unusable; named is part of the reason the box
    // has to quote.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("named"); // in the box
    QTest::addRow("encryption refused") << "tls"
                                        << "Verschlüsselte Verbindung zu ";
    QTest::addRow("unknown namespace") << "namespace"
                                       << "GIBTESNICHT";
    QTest::addRow("company not a number") << "company"
                                          << "Firma „1a“";
}

void TestConnection::unusableDataGoStraightToTheServerList()
{
    // No retry can mend these: said once at once, naming the reason, then the server
    // list; the corrected data are tried without a pause and stand in for the stored
    // ones until a login with them succeeds.
    QFETCH(QString, what);
    QFETCH(QString, named);
    // Writes a key in the Login section of the stored "Cache Login" settings.
    auto setLogin = [](const char *key, const QString &value) {
        SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), QLatin1String(key),
                             value);
    };
    SessionValues &s = session();
    if (what == QLatin1String("tls")) {
        // A trust file that is not there.
        setLogin("TLS", QStringLiteral("1"));
        setLogin("TLSCA", QStringLiteral("/nonexistent/ca.pem"));
        m_windows->onServerList = [&] { setLogin("TLS", QStringLiteral("0")); };
    } else if (what == QLatin1String("namespace")) {
        s.SessionNamespace = QStringLiteral("GIBTESNICHT");
        m_windows->onServerList = [&] { s.SessionNamespace = QStringLiteral("KORVEL"); };
    } else {
        s.SessionCompany = QStringLiteral("1a");
        m_windows->onServerList = [&] { s.SessionCompany = QStringLiteral("1"); };
    }
    // With offerCorrection true, Connect uses showServerListForCorrection and not the modal list,
    // which the zero serverListShown below confirms.
    m_windows->offerCorrection = true;
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"));
    Connect(false);
    QVERIFY(s.MainConnection->IsConnected());
    const QString text = m_dialogs->messages.at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("Mit diesen Verbindungsdaten ist keine Anmeldung möglich:\r\n")),
             qPrintable(text));
    QVERIFY2(text.contains(named), qPrintable(text));
    QCOMPARE(m_dialogs->messages.at(0).icon, MessageIcon::Exclamation);
    QCOMPARE(m_windows->correctionShown, 1);
    QCOMPARE(m_windows->serverListShown, 0);
    QVERIFY(m_waits.isEmpty());
    // The values set in the list are kept in correctedConnection and match the session's own.
    QVERIFY(s.correctedConnection.has_value());
    QCOMPARE(s.correctedConnection->BFIRMA, s.SessionCompany);
    QCOMPARE(s.correctedConnection->BNAMESPACE, s.SessionNamespace);
    QVERIFY(!ProcessExit::terminated());
}

void TestConnection::unusableDataWithoutTheListFailTheWork_data()
{
    QTest::addColumn<bool>("listOpen"); // false: the user closes the list offered
    QTest::addRow("list closed") << false;
    QTest::addRow("list already open") << true;
}

void TestConnection::unusableDataWithoutTheListFailTheWork()
{
    // Closing the list ends the program as the login dialog's "Abbruch" does; when the
    // user is in the list already, the work that connected fails with the reason.
    QFETCH(bool, listOpen);
    SessionValues &s = session();
    // An unknown namespace cannot be mended by retrying. When listOpen is true, offerCorrection is
    // false, so no list can be offered.
    s.SessionNamespace = QStringLiteral("GIBTESNICHT");
    m_windows->offerCorrection = !listOpen;
    m_windows->leftWithZurueck = false;
    if (!listOpen)
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"));
    // Only the open-list case throws. In the other case, leaving the list with leftWithZurueck
    // false ends the program through loginExit.
    try {
        Connect(false);
        QVERIFY(!listOpen);
    } catch (const ServerError &e) {
        QVERIFY(listOpen);
        QVERIFY2(e.text.contains(QStringLiteral("GIBTESNICHT")), qPrintable(e.text));
    }
    QCOMPARE(m_windows->loginExits, listOpen ? 0 : 1);
    QCOMPARE(ProcessExit::terminated(), !listOpen);
    QVERIFY(!s.correctedConnection);
    QVERIFY(m_waits.isEmpty());
}

void TestConnection::givingUpEndsTheProgram()
{
    SessionValues &s = session();
    // The port stays refused and the list script is empty, so the three attempts after the list
    // fail as well, and the sixth failure gives up.
    s.SessionPort = QString::number(closedPort());
    s.SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"))
        .expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"));
    Connect(false);
    QCOMPARE(m_windows->serverListShown, 1);
    QCOMPARE(m_dialogs->messages.at(1).text,
             QStringLiteral(
                 "Der Server ist nicht erreichbar!\r\nBitte Versuchen Sie die Anmeldung zu einem späteren "
                 "Zeitpunk noch ein mal."));
    QCOMPARE(m_dialogs->messages.at(1).icon, MessageIcon::Critical);
    QCOMPARE(m_windows->serverListHidden, 1);
    QCOMPARE(m_windows->loginExits, 1);
    // Giving up also clears the displayed user.
    QVERIFY(s.SessionUserDisplay.isEmpty());
    QVERIFY(ProcessExit::terminated());
    QCOMPARE(m_waits.size(), 4); // after attempts 1, 2, 4 and 5
}

void TestConnection::injectionNeverReachesTheServer_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("location");
    // Each row holds a quote, an M command, control characters or a 10000-character name, any of
    // which would break out of a quoted value if sent unchanged.
    QTest::addRow("quote") << "A\"B"
                           << "0\"2";
    QTest::addRow("command smuggled in") << "A\",X=\"1"
                                         << "\" K ^FA W \"";
    QTest::addRow("control characters") << QStringLiteral("A\tB\x01") << QStringLiteral("L\nM");
    QTest::addRow("long") << QString(10000, QLatin1Char('q')) << QStringLiteral("02");
}

void TestConnection::injectionNeverReachesTheServer()
{
    QFETCH(QString, user);
    QFETCH(QString, location);
    // Logged in as that user, so the job works with that context.
    const QString password = QStringLiteral("injektion-") + QLatin1String(QTest::currentDataTag());
    QVERIFY(m_server->addUser(user, password));
    QVERIFY(logInOnce(m_server->connectionString(), password));
    SessionValues &s = session();
    s.SessionUser = user;
    s.SessionLocation = location;
    bool failed = false;
    // The server has to return both values unchanged, which shows they arrived as data.
    QCOMPARE(dbCall(QStringLiteral("S P0=PERSONAL"), failed), user);
    QCOMPARE(dbCall(QStringLiteral("S P0=^STAND($J)"), failed), location);
    // $D gives 0 for the undefined X and 1 for ^FA(0), so "01" shows that neither the smuggled X=1
    // nor K ^FA ran.
    QCOMPARE(dbCall(QStringLiteral("S P0=$D(X)_$D(^FA(0))"), failed), QStringLiteral("01"));
    QVERIFY(!failed);
}

void TestConnection::badCompanyIsRefusedBeforeAnythingIsSent()
{
    SessionValues &s = session();
    // The comma would add a second assignment to the context command. The error is thrown before
    // the job receives any command, as the unchanged command count confirms.
    s.SessionCompany = QStringLiteral("1,X=1");
    const qsizetype commandsBefore = m_server->commands().size();
    try {
        Connect(false);
        QFAIL("connected with a company that is not a number");
    } catch (const ServerError &e) {
        QCOMPARE(e.number, ClientError::InvalidContext);
        QVERIFY(e.text.contains(QStringLiteral("1,X=1")));
    }
    QCOMPARE(m_server->commands().size(), commandsBefore);
    // A job without its context does no work: the next access connects anew.
    QVERIFY(!s.MainConnection->IsConnected());
}

void TestConnection::dbCallFailure()
{
    bool failed = false;
    QCOMPARE(dbCall(QStringLiteral("S P0=\"ok\""), failed), QStringLiteral("ok"));
    QVERIFY(!failed);

    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    // A failing call returns a single blank, sets failed, shows the access-error box and logs the
    // command. The box starts with the call name, the command and the server's error number.
    QCOMPARE(dbCall(QStringLiteral("S P0=1/0"), failed), QStringLiteral(" "));
    QVERIFY(failed);
    const QString box = m_dialogs->messages.last().text;
    QVERIFY2(box.startsWith(
                 QStringLiteral("Vorgang: cacheapi.dbcall Ungültige Anfrage! Kein Ergebnis gefunden\r\n\r\n"
                                "DBCall Aufruf von KV.Windwos Xecute S P0=1/0.\r\n\r\nFehler: 9\r\n")),
             qPrintable(box));
    // The program log lists its newest row first, as the Ende test shows, so row 0 belongs to this
    // call.
    QCOMPARE(ProgramLog::instance().row(0).value(0), QStringLiteral("dbCall"));
    QCOMPARE(ProgramLog::instance().row(0).value(1), QStringLiteral("Command_:S P0=1/0"));

    // Silent: no box, still a log entry; the failed flag is never reset.
    bool silentFailed = false;
    // A true third argument suppresses the box, but the log row still records the command and an
    // error text naming M6.
    QCOMPARE(dbCall(QStringLiteral("S P0=UNDEF"), silentFailed, true), QStringLiteral(" "));
    QVERIFY(silentFailed);
    QCOMPARE(ProgramLog::instance().row(0).value(1), QStringLiteral("Command_:S P0=UNDEF"));
    QVERIFY(ProgramLog::instance().row(0).value(2).contains(QStringLiteral("M6")));
    QCOMPARE(dbCall(QStringLiteral("S P0=2"), silentFailed), QStringLiteral("2"));
    QVERIFY(silentFailed);
    // The job is still usable after the errors.
    QCOMPARE(dbCall(QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0"), failed).isEmpty(), false);
}

void TestConnection::dbCalldSplitting_data()
{
    // count is dbCalld's return value, items are the entries from index 1 on, and upperBound is
    // the list's last index.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("upperBound");
    QTest::addRow("three items") << "a`b`c" << 3 << QStringList{"a", "b", "c"} << 10;
    QTest::addRow("empty middle item") << "a``c" << 3 << QStringList{"a", "", "c"} << 10;
    // A trailing separator adds no item, while a leading one adds an empty first item.
    QTest::addRow("trailing separator") << "a`b`" << 2 << QStringList{"a", "b"} << 10;
    QTest::addRow("leading separator") << "`b" << 2 << QStringList{"", "b"} << 10;
    QStringList many;
    for (int i = 1; i <= 25; ++i)
        many.append(QString::number(i));
    // The list grows in steps of ten, so 3 items give a last index of 10 and 25 items a last index
    // of 30.
    QTest::addRow("grows in steps of ten") << many.join(QLatin1Char('`')) << 25 << many << 30;
}

void TestConnection::dbCalldSplitting()
{
    QFETCH(QString, answer);
    QFETCH(int, count);
    QFETCH(QStringList, items);
    QFETCH(int, upperBound);
    QStringList list;
    bool failed = false;
    // mString turns the answer into an M string literal, so the server returns it unchanged.
    QString literal = answer;
    const auto result =
        dbCalld(QStringLiteral("S P0=") + mString(literal), QStringLiteral("`"), list, failed);
    QVERIFY(result.has_value());
    QCOMPARE(*result, count);
    QCOMPARE(list.size() - 1, upperBound);
    QVERIFY(list.at(0).isEmpty());
    QCOMPARE(list.mid(1, count), items);
    QVERIFY(!failed);
}

void TestConnection::dbCalldFailure()
{
    QStringList list{QStringLiteral("kept")};
    bool failed = false;
    // An empty answer still counts as success and returns 0.
    QCOMPARE(dbCalld(QStringLiteral("S P0=\"\""), QStringLiteral("`"), list, failed), std::optional<int>(0));
    QCOMPARE(list, QStringList{QStringLiteral("kept")}); // empty answer: list unchanged

    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    // A failure returns no value and leaves only a single blank in the list. The report's log row
    // is older than dbCalld's own.
    QCOMPARE(dbCalld(QStringLiteral("S P0=^NIRGENDS"), QStringLiteral("`"), list, failed), std::nullopt);
    QVERIFY(failed);
    QCOMPARE(list, QStringList{QStringLiteral(" ")});
    QVERIFY(m_dialogs->messages.last().text.contains(QStringLiteral("DBCallD Aufruf von KV.Windwos Xecute")));
    QCOMPARE(ProgramLog::instance().row(0).value(0), QStringLiteral("dbCalld"));
    QCOMPARE(ProgramLog::instance().row(1).value(0), QStringLiteral("cacheapi.CacheFehlermeldung"));
}

void TestConnection::bracketsNest()
{
    SessionValues &s = session();
    // BusyCount counts open brackets: each Begin adds one and each End takes one away.
    QList<int> seen{s.BusyCount};
    BeginServerWork();
    seen.append(s.BusyCount);
    BeginServerWork();
    seen.append(s.BusyCount);
    EndServerWork();
    seen.append(s.BusyCount);
    EndServerWork();
    seen.append(s.BusyCount);
    QCOMPARE(seen, (QList<int>{0, 1, 2, 1, 0}));

    // The true argument also raises and lowers the wait cursor, which ScriptedDialogs counts in
    // waitCursorDepth.
    BeginServerWork(true);
    QCOMPARE(m_dialogs->waitCursorDepth, 1);
    EndServerWork(true);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);

    BeginServerWork();
    // Disconnect drops a bracket that is still open, setting the count back to 0, and closes the
    // job.
    Disconnect();
    QCOMPARE(s.BusyCount, 0);
    QVERIFY(!s.MainConnection->IsConnected());
}

void TestConnection::killedServerIsReportedAndTheNextCallReconnects()
{
    bool failed = false;
    QCOMPARE(dbCall(QStringLiteral("S P0=1"), failed), QStringLiteral("1"));
    const qint64 firstJob = session().MainConnection->jobNumber();

    // The command holding "langsam" is held back, and the server is killed while that command is
    // still pending, so the call loses its connection.
    QVERIFY(m_server->setFault(FaultSpec::delayCommand(QStringLiteral("langsam"), 5000)));
    m_server->killAfter(300);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    QCOMPARE(dbCall(QStringLiteral("S P0=\"langsam\""), failed), QStringLiteral(" "));
    QVERIFY(failed);
    QVERIFY2(m_dialogs->messages.last().text.contains(QStringLiteral("möglicherweise")),
             qPrintable(m_dialogs->messages.last().text));

    QVERIFY(m_server->restart());
    failed = false;
    // The next call opens a new job and sends the context again, so PERSONAL is MUS. No location
    // was set in this session, which makes the answer "MUS|".
    QCOMPARE(dbCall(QStringLiteral("S P0=PERSONAL_\"|\"_^STAND($J)"), failed), QStringLiteral("MUS|"));
    QVERIFY(!failed);
    const qint64 secondJob = session().MainConnection->jobNumber();
    QVERIFY(secondJob != firstJob);
    // The third command sent to the new job is again D ^%XTT, the last step of the context.
    QCOMPARE(m_server->commands(secondJob).mid(0, 3).last(), QStringLiteral("D ^%XTT"));
}

void TestConnection::silentServerRunsIntoTheTimeLimit()
{
    // The stored limit Zeitlimit must expire before the held-back answer to the command holding
    // "schweigt" arrives.
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), QStringLiteral("Zeitlimit"),
                         QStringLiteral("1"));
    QVERIFY(m_server->setFault(FaultSpec::delayCommand(QStringLiteral("schweigt"), 3000)));
    bool failed = false;
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    QCOMPARE(dbCall(QStringLiteral("S P0=\"schweigt\""), failed), QStringLiteral(" "));
    // The box carries ClientError::TimedOut as its error number.
    QVERIFY(
        m_dialogs->messages.last().text.contains(QStringLiteral("Fehler: %1").arg(ClientError::TimedOut)));
    QVERIFY(!session().MainConnection->IsConnected()); // a late answer can never be taken

    m_server->clearFaults();
    failed = false;
    // With the fault cleared, the next call connects anew and gets its own answer.
    QCOMPARE(dbCall(QStringLiteral("S P0=\"danach\""), failed), QStringLiteral("danach"));
    QVERIFY(!failed);
}

void TestConnection::errorReportForm()
{
    // BusyCount is set to 1 beforehand, and the check at the end shows that the report sets it
    // back to 0.
    session().BusyCount = 1;
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    CacheFehlermeldung(ServerError(5, QStringLiteral("X")), QStringLiteral("Y"));
    const ScriptedDialogs::Shown &box = m_dialogs->messages.last();
    // The box holds the operation, then the error number and the server's text, with blank lines
    // between the blocks. The log row holds the source, the operation, and "Fehler #" followed by
    // number and text.
    QCOMPARE(box.text, QStringLiteral("Vorgang: Y.\r\n\r\nFehler: 5\r\nX\r\n\r\n"));
    QCOMPARE(box.icon, MessageIcon::Exclamation);
    QCOMPARE(box.buttons, MessageButtons::Ok);
    QCOMPARE(ProgramLog::instance().row(0),
             (QStringList{QStringLiteral("cacheapi.CacheFehlermeldung"), QStringLiteral("Y"),
                          QStringLiteral("Fehler #5 X")}));
    QCOMPARE(session().BusyCount, 0);
}

void TestConnection::endUnloadsAndTerminates()
{
    // Ende unloads the windows and ends the process. Its start row is logged before its end row,
    // so the newest-first log shows the end row on top.
    Ende();
    QCOMPARE(m_windows->unloads, 1);
    QVERIFY(ProcessExit::terminated());
    QCOMPARE(ProgramLog::instance().rowTexts().mid(0, 2),
             (QStringList{QStringLiteral("cacheapi.Ende;Ende ENDE;es folgt end"),
                          QStringLiteral("cacheapi.Ende;Start ENDE;")}));
}

void TestConnection::waitMeasuresSeconds()
{
    QElapsedTimer clock;
    clock.start();
    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    // 60 hundredths must take at least 600 ms; the call returns 1.
    QCOMPARE(WaitHundredths(60), 1);
    QVERIFY(clock.elapsed() >= 600);
    QVERIFY(ticked); // events keep running during the wait
}

QTEST_GUILESS_MAIN(TestConnection)
#include "TestConnection.moc"
