#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"

#include "platform/ProcessExit.h"
#include "protocol/Wire.h"
#include "session/Connection.h"
#include "session/LoginWindows.h"
#include "session/MCommand.h"
#include "session/SessionValues.h"

#include <QTest>

namespace {

// The server list: the user picks another entry when the server does not answer.
class PickingWindows : public LoginWindows
{
public:
    void showServerListModal() override
    {
        ++shown;
        if (onServerList)
            onServerList();
    }
    int shown = 0;
    std::function<void()> onServerList;
};

void pointAt(const TestServer &server)
{
    pointSessionAtPort(server.port());
    session().SessionNamespace = QStringLiteral("KORVEL");
}

TestServer::Options onDatabaseOf(const TestServer &server)
{
    TestServer::Options options;
    options.backend = TestServer::Backend::Postgres;
    options.database = server.databaseConnection();
    options.extraArguments = {QStringLiteral("--key"), server.dataDir() + QStringLiteral("/server.key")};
    return options;
}

TestServer::Options onPostgres()
{
    TestServer::Options options;
    options.backend = TestServer::Backend::Postgres;
    return options;
}

bool hasTicketUse(const QList<AuditEntry> &rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const AuditEntry &row) {
        return row.operation == QLatin1String(Wire::Ops::Ticket);
    });
}

} // namespace

// Two processes on one PostgreSQL database, both in the client's reach: the one the
// client works with dies in the middle of a call, and the client goes on through the
// other without a new login.
class TestFailover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void killedProcessFailsOverToTheOtherStillLoggedIn();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<PickingWindows> m_windows;
};

void TestFailover::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_windows = std::make_unique<PickingWindows>();
    LoginWindows::install(m_windows.get());
    resetSession();
    CacheFactory::forgetLoginTickets();
    session().connectWait = [](int) {};
}

void TestFailover::cleanup()
{
    Disconnect();
    resetSession();
    CacheFactory::forgetLoginTickets();
    LoginWindows::install(nullptr);
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_windows.reset();
    m_env.reset();
}

void TestFailover::killedProcessFailsOverToTheOtherStillLoggedIn()
{
    TestServer a(onPostgres());
    QVERIFY2(a.start(), qPrintable(a.errorString()));
    TestServer b(onDatabaseOf(a));
    QVERIFY2(b.start(), qPrintable(b.errorString()));
    TestServer elsewhere(onPostgres()); // another database
    QVERIFY2(elsewhere.start(), qPrintable(elsewhere.errorString()));

    pointAt(a);
    QVERIFY(logInOnce(a.connectionString()));
    session().SessionUser = QStringLiteral("MUS");
    bool failed = false;
    QCOMPARE(dbCall(QStringLiteral("S ^FAILOVER(\"vorher\")=42,P0=1"), failed), QStringLiteral("1"));
    QVERIFY(!failed);

    // A dies in the middle of a call.
    QVERIFY(a.setFault(FaultSpec::delayCommand(QStringLiteral("langsam"), 5000)));
    a.killAfter(300);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    QCOMPARE(dbCall(QStringLiteral("S P0=\"langsam\""), failed), QStringLiteral(" "));
    QVERIFY(failed);

    // The next call finds A gone; after three attempts the user picks B in the server
    // list. No login dialog: B takes the ticket A gave.
    m_windows->onServerList = [&] { pointAt(b); };
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Anmeldung an Caché"));
    const qint64 before = b.lastAuditSeq();
    failed = false;
    QCOMPARE(dbCall(QStringLiteral("S P0=PERSONAL_\"|\"_^FAILOVER(\"vorher\")"), failed),
             QStringLiteral("MUS|42"));
    QVERIFY(!failed);
    QCOMPARE(m_windows->shown, 1);
    QVERIFY(!ProcessExit::terminated());
    const QList<AuditEntry> atB = b.audit(before);
    QVERIFY(hasTicketUse(atB));
    QCOMPARE(atB.last().user, QStringLiteral("MUS"));
    QCOMPARE(atB.last().errorNumber, 0);
    QCOMPARE(b.global(QStringLiteral("FAILOVER"), {QStringLiteral("vorher")}), QStringLiteral("42"));

    // A server of another database never gets the ticket: the job there is a stranger.
    Disconnect();
    pointAt(elsewhere);
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    failed = false;
    dbCall(QStringLiteral("S P0=1"), failed);
    QVERIFY(failed);
    const QList<AuditEntry> there = elsewhere.audit();
    QVERIFY(!there.isEmpty());
    QVERIFY(!hasTicketUse(there));
    for (const AuditEntry &row : there)
        QVERIFY2(row.user.isEmpty(), qPrintable(AuditLog::format(row)));
}

QTEST_MAIN(TestFailover)
#include "TestFailover.moc"
