// Clients that misbehave on the wire: frames that announce more than they bring,
// broken frames, clients that dribble or say nothing, more clients than allowed.
// The server closes them or answers an error, and keeps serving everybody else.

#include "Reliability.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"

#include "protocol/ErrorNumbers.h"
#include "session/Connection.h"
#include "session/MCommand.h"
#include "session/SessionValues.h"
#include "session/UserLookup.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

using namespace Reliability;

namespace {

const QByteArray connectFrame = Wire::frame(R"({"id":1,"op":"connect","namespace":"KORVEL"})");

} // namespace

class TestHostileClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void announcedSizeCostsNoMemory();
    void brokenFramesFromManyClientsAtOnce();
    void slowAndSilentClientsMakeRoomForOthers();
    void idleCloseIsHarmlessToTheClient();
    void idleCloseIsNoticedBeforeTheNextRequest();
    void slowLoginIsHarmlessToTheClient();
};

void TestHostileClients::announcedSizeCostsNoMemory()
{
    TestEnvironment env;
    limitSanitizerQuarantine();
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=1")), QStringLiteral("1"));
    const qint64 pid = server.processId();
    const qint64 residentBefore = statusKiB(pid, "VmRSS");
    const qint64 mappedBefore = statusKiB(pid, "VmSize");

    // Each announces a frame of the largest size allowed and sends a little of it. They
    // come with the login's ticket: a stranger may not send more than a small frame.
    const QByteArray ticketConnect =
        Wire::frame(QStringLiteral(R"({"id":1,"op":"connect","namespace":"KORVEL","ticket":"%1"})")
                        .arg(loginTicket(server.connectionString()))
                        .toUtf8());
    constexpr int Announcers = 24;
    std::vector<std::unique_ptr<RawClient>> announcers;
    for (int i = 0; i < Announcers; ++i) {
        announcers.push_back(std::make_unique<RawClient>(server.port()));
        announcers.back()->send(ticketConnect + header(Wire::MaxFrameSize) + QByteArray(1000, 'x'));
        QCOMPARE(errorNumber(announcers.back()->answer()), 0); // the connect before it
    }
    // The others are served meanwhile.
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"weiter\"")), QStringLiteral("weiter"));
    QTest::qWait(200);
    const qint64 resident = statusKiB(pid, "VmRSS") - residentBefore;
    const qint64 mapped = statusKiB(pid, "VmSize") - mappedBefore;
    qInfo("%d clients announced %u bytes each: VmRSS +%lld KiB, VmSize +%lld KiB", Announcers,
          Wire::MaxFrameSize, resident, mapped);
    // Together they announced 384 MiB.
    QVERIFY2(resident < 16 * 1024, qPrintable(QStringLiteral("VmRSS grew by %1 KiB").arg(resident)));
    QVERIFY2(mapped < 96 * 1024, qPrintable(QStringLiteral("VmSize grew by %1 KiB").arg(mapped)));

    // One of them completes its frame with blanks: a payload that is no request.
    announcers.front()->send(QByteArray(int(Wire::MaxFrameSize) - 1000, ' '));
    QCOMPARE(errorNumber(announcers.front()->answer(60000)), int(ErrorNumber::BadRequest));
    QVERIFY(announcers.front()->closedByServer());
    announcers.clear();
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"lebt\"")), QStringLiteral("lebt"));
}

void TestHostileClients::brokenFramesFromManyClientsAtOnce()
{
    TestEnvironment env;
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    const QByteArray newWindows = Wire::frame(R"({"id":2,"op":"new","class":"KV.Windows"})");
    const QByteArray call =
        Wire::frame(R"({"id":3,"op":"call","handle":1,"method":"Xecute","args":["S P0=3"]})");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int error;   // of the last answer; 0: none
        bool closes; // the server closes the connection
    };
    const QList<Case> cases{
        {"length 0", header(0) + "{}", ErrorNumber::FrameError, true},
        {"negative length", header(0xFFFFFFF0u) + "x", ErrorNumber::FrameError, true},
        {"length 2^31", header(0x80000000u) + "{", ErrorNumber::FrameError, true},
        {"invalid UTF-8",
         Wire::frame("{\"id\":1,\"op\":\"conn\xc0\xaf"
                     "ect\"}"),
         ErrorNumber::BadRequest, true},
        {"invalid JSON", Wire::frame("{\"id\":1,"), ErrorNumber::BadRequest, true},
        {"unknown operation", Wire::frame(R"({"id":1,"op":"shutdown"})"), ErrorNumber::UnknownOperation,
         false},
        {"two in one write", connectFrame + newWindows, 0, false},
        {"three in one write, then cut", connectFrame + newWindows + call.left(call.size() - 3), 0, false},
    };
    // Several clients of each kind at once, while a well-behaved one works.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int round = 0; round < 4; ++round) {
        for (const Case &c : cases) {
            clients.push_back(std::make_unique<RawClient>(server.port()));
            clients.back()->send(c.bytes);
        }
    }
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"dazwischen\"")), QStringLiteral("dazwischen"));

    for (size_t i = 0; i < clients.size(); ++i) {
        const Case &c = cases.at(qsizetype(i % size_t(cases.size())));
        RawClient &client = *clients[i];
        std::optional<QJsonObject> answer = client.answer(c.error == 0 ? 2000 : 10000);
        if (c.error == 0) {
            // The complete requests were answered in order; a cut one waits for its end.
            QVERIFY2(answer && errorNumber(answer) == 0, c.name);
            QVERIFY2(Wire::requestId(*answer) == 1, c.name);
            QVERIFY2(errorNumber(client.answer()) == 0, c.name);
            QVERIFY2(!client.answer(200), c.name);
        } else {
            QVERIFY2(errorNumber(answer) == c.error, c.name);
        }
        if (c.closes)
            QVERIFY2(client.closedByServer(), c.name);
        else
            QVERIFY2(client.connected(), c.name);
    }
    clients.clear();
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"danach\"")), QStringLiteral("danach"));
    QVERIFY(server.isRunning());
}

void TestHostileClients::slowAndSilentClientsMakeRoomForOthers()
{
    TestEnvironment env;
    TestServer::Options options;
    options.extraArguments = QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("2"),
                                         QStringLiteral("--max-connections"), QStringLiteral("8")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    // The login's connection is gone before the places are counted.
    QTRY_COMPARE(server.audit().back().operation, QStringLiteral("disconnect"));

    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 6; ++i)
        silent.push_back(std::make_unique<RawClient>(server.port()));
    RawClient dribbling(server.port());
    CacheFactory busy; // the eighth
    QVERIFY(busy.Connect(server.connectionString()));

    // Full: the ninth is turned away.
    RawClient ninth(server.port());
    QCOMPARE(errorNumber(ninth.answer()), int(ErrorNumber::TooManyConnections));
    QVERIFY(ninth.closedByServer());

    // One byte every 700 ms is no request: the dribbling client is closed while it is
    // still at it, and the busy client is served all along.
    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    while (dribbling.connected() && clock.elapsed() < 8000) {
        if (clock.elapsed() >= sent * 700)
            dribbling.send(connectFrame.mid(sent++, 1));
        QCOMPARE(xecute(busy, QStringLiteral("S P0=$J")), QString::number(busy.jobNumber()));
        QTest::qWait(100);
    }
    QVERIFY2(!dribbling.connected(), qPrintable(QStringLiteral("still open after %1 bytes").arg(sent)));
    QVERIFY(sent >= 3);
    for (const auto &client : silent) {
        QCOMPARE(errorNumber(client->answer()), int(ErrorNumber::IdleTimeout));
        QVERIFY(client->closedByServer());
    }
    QCOMPARE(errorNumber(dribbling.answer()), int(ErrorNumber::IdleTimeout));
    QVERIFY(dribbling.closedByServer());
    QVERIFY(busy.IsConnected());

    // Their places are free again.
    CacheFactory later;
    QTRY_VERIFY(later.IsConnected() || later.Connect(server.connectionString()));
    QCOMPARE(xecute(later, QStringLiteral("S P0=\"Platz\"")), QStringLiteral("Platz"));
}

void TestHostileClients::idleCloseIsHarmlessToTheClient()
{
    TestEnvironment env;
    TestServer::Options options;
    options.extraArguments = QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    ScriptedDialogs dialogs; // any box fails the test
    resetSession();
    SessionValues &s = session();
    pointSessionAtPort(server.port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionLocation = QStringLiteral("02");

    bool failed = false;
    QCOMPARE(dbCall(QStringLiteral("S P0=PERSONAL"), failed), QStringLiteral("MUS"));
    const qint64 firstJob = s.MainConnection->jobNumber();
    // The client keeps its connection between actions; the server closes it when idle.
    QTRY_VERIFY_WITH_TIMEOUT(!s.MainConnection->IsConnected(), 10000);

    // The next action connects anew, with the job's context, and nobody sees a thing.
    QCOMPARE(dbCall(QStringLiteral("S P0=PERSONAL_\"|\"_^STAND($J)"), failed), QStringLiteral("MUS|02"));
    QVERIFY(!failed);
    QVERIFY(s.MainConnection->jobNumber() != firstJob);
    QVERIFY(dialogs.messages.isEmpty());
    Disconnect();
    resetSession();
}

void TestHostileClients::idleCloseIsNoticedBeforeTheNextRequest()
{
    TestEnvironment env;
    TestServer::Options options;
    options.extraArguments = QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=1")), QStringLiteral("1"));
    // The server's goodbye arrives while nothing reads the socket (a long action, say).
    QThread::msleep(3000);
    // It is not taken for a live connection, nor for the answer of the next request.
    QVERIFY(!factory.IsConnected());
    try {
        xecute(factory, QStringLiteral("S P0=2"));
        QFAIL("a request went out on a closed connection");
    } catch (const ServerError &e) {
        QVERIFY2(!e.outcomeUnknown, qPrintable(e.text));
    }
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=3")), QStringLiteral("3"));
}

// The start-up connects before anyone typed a password; the server closes that
// connection once its time to log in is over, and the login connects anew unseen.
void TestHostileClients::slowLoginIsHarmlessToTheClient()
{
    TestEnvironment env;
    TestServer::Options options;
    options.extraArguments = QStringList{QStringLiteral("--login-timeout"), QStringLiteral("1")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ScriptedDialogs dialogs; // any box fails the test
    resetSession();
    SessionValues &s = session();
    pointSessionAtPort(server.port());
    Connect(false);
    QVERIFY(s.MainConnection && s.MainConnection->IsConnected());
    const qint64 firstJob = s.MainConnection->jobNumber();
    QTRY_VERIFY_WITH_TIMEOUT(!s.MainConnection->IsConnected(), 10000);

    QCOMPARE(UserViaPasswort(QStringLiteral("muster")), QStringLiteral("MUS"));
    QVERIFY(s.MainConnection->jobNumber() != firstJob);
    QVERIFY(dialogs.messages.isEmpty());
    Disconnect();
    resetSession();
}

QTEST_MAIN(TestHostileClients)
#include "TestHostileClients.moc"
