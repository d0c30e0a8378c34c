// Attacks on what a connection and an address may cost the server, each against a
// server of its own on loopback. The attacker comes from 127.0.0.2 (Linux routes all
// of 127.0.0.0/8 to lo), the clients that must go on being served from 127.0.0.1.
// Each row names the error the attacker ends with and whether the server closed its
// connection; the checks of what it cost (audit, memory, time) are in the row's code.

#include "RawPeer.h"
#include "Reliability.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/SettingsStore.h"
#include "protocol/ErrorNumbers.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Reliability;

namespace {

// Second loopback address, used for the misbehaving peers; the clients that must still be served
// use 127.0.0.1.
const QHostAddress kAttacker(QStringLiteral("127.0.0.2"));

// Thin wrapper, so the rows build requests from an op name and field pairs.
QJsonObject request(const char *op, std::initializer_list<std::pair<const char *, QJsonValue>> fields = {})
{
    return rawRequest(op, fields);
}

// Builds count strings of length characters c; for example, texts(60, 256 * 1024) gives 60 strings
// of 262144 characters each.
QJsonArray texts(int count, qsizetype length, char c = 'x')
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(QString(length, QLatin1Char(c)));
    return array;
}

QJsonValue resultOf(const std::optional<QJsonObject> &answer)
{
    return rawResultOf(answer);
}

// The attacker's connections come from kAttacker.
class Peer : public RawPeer
{
public:
    explicit Peer(quint16 port, const QHostAddress &from = kAttacker) : RawPeer(port, from) {}
};

// A request for a new KV.Windows object, built once and reused by several cases.
const QJsonObject kNewWindows = request(Wire::Ops::New, {{"class", QStringLiteral("KV.Windows")}});

// Characters in the audit rows of a job, every text column together.
qsizetype auditCharacters(TestServer &server, qint64 job)
{
    // Counts QString sizes (UTF-16 units) of every text column and argument in the audit rows
    // whose job matches; rows of other jobs are skipped.
    qsizetype n = 0;
    for (const AuditEntry &e : server.audit()) {
        if (e.job != job)
            continue;
        n += e.className.size() + e.member.size() + e.answer.size() + e.errorText.size() + e.location.size();
        for (const QString &a : e.arguments)
            n += a.size();
    }
    return n;
}

void setTls(const QString &key, const QString &value)
{
    // Writes into the same Login group of the "Cache Login" settings that the client reads;
    // silentHandshakes turns TLS on this way.
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), key, value);
}

// One value per data row; attacks() passes each one to the method of the same name.
enum class Attack {
    HugeArguments,
    LongText,
    ManyArguments,
    BigRow,
    SilentConnections,
    NoLogin,
    Refusals,
    BigFrames,
    UnreadAnswers,
    SilentHandshakes,
    Guesses,
    AddressGuesses,
};

// Filled by the method of each row and compared with the row's error and closed columns.
struct Outcome
{
    int error = 0; // the last error the attacker got; -1 when nothing came
    // Whether the server closed the connection; how it is read differs from method to method.
    bool closed = false;
};

} // namespace

// Registered so that Attack can be a column of QTest data.
Q_DECLARE_METATYPE(Attack)

class TestConnectionBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void attacks_data();
    void attacks();
    void branchThatMistypesIsUnaffected();

private:
    void hugeArguments(TestServer &server, Outcome &outcome);
    void longText(TestServer &server, Outcome &outcome);
    void manyArguments(TestServer &server, Outcome &outcome);
    void bigRow(TestServer &server, Outcome &outcome);
    void silentConnections(TestServer &server, Outcome &outcome);
    void noLogin(TestServer &server, Outcome &outcome);
    void refusals(TestServer &server, Outcome &outcome);
    void bigFrames(TestServer &server, Outcome &outcome);
    void unreadAnswers(TestServer &server, Outcome &outcome);
    void silentHandshakes(TestServer &server, Outcome &outcome);
    void guesses(TestServer &server, Outcome &outcome);
    void addressGuesses(TestServer &server, Outcome &outcome);

    // The certificates live for the whole class; the temporary directory is deleted when the
    // object is destroyed.
    QTemporaryDir m_certificates;
    std::unique_ptr<TestEnvironment> m_env;
};

void TestConnectionBudget::initTestCase()
{
    // Memory figures of the servers follow what they hold (see unreadAnswers).
    limitSanitizerQuarantine();
    QString error;
    const QString dir = m_certificates.path();
    QVERIFY2(TestCertificates::make(dir, QStringLiteral("ca"), QStringLiteral("/CN=KORVEL Test-CA"), {}, {},
                                    &error),
             qPrintable(error));
    QVERIFY2(TestCertificates::make(dir, QStringLiteral("server"), QStringLiteral("/CN=127.0.0.1"),
                                    QStringLiteral("IP:127.0.0.1"), QStringLiteral("ca"), &error),
             qPrintable(error));
}

void TestConnectionBudget::init()
{
    // The old environment is destroyed before the new one is made, so two never exist at once.
    m_env.reset();
    m_env = std::make_unique<TestEnvironment>();
    CacheFactory::forgetLoginTickets();
}

void TestConnectionBudget::attacks_data()
{
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<QStringList>("arguments"); // of the server
    // 0 means the last answer carried no error; -1 means no answer came at all.
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("closed");

    // Only the SilentHandshakes row starts its server with these TLS options.
    const QStringList tls{QStringLiteral("--tls-cert"), m_certificates.filePath(QStringLiteral("server.pem")),
                          QStringLiteral("--tls-key"), m_certificates.filePath(QStringLiteral("server.key"))};
    QTest::newRow("stranger: user search with 60 arguments of 256 KiB")
        << Attack::HugeArguments << QStringList() << ErrorNumber::FrameError << true;
    QTest::newRow("stranger: a long M line, audited as length and digest")
        << Attack::LongText << QStringList() << ErrorNumber::NotLoggedIn << false;
    QTest::newRow("logged in: 60 arguments")
        << Attack::ManyArguments << QStringList() << ErrorNumber::BadRequest << false;
    QTest::newRow("logged in: 12 arguments of 1 Mi characters, one audit row of 256 Ki")
        << Attack::BigRow << QStringList() << 0 << false;
    QTest::newRow("100 silent connections from one address")
        << Attack::SilentConnections << QStringList() << ErrorNumber::TooManyConnections << true;
    // A login limit of 2 s; noLogin checks that the connection lasted at least about that long.
    QTest::newRow("a stranger that keeps busy but never logs in")
        << Attack::NoLogin << QStringList{QStringLiteral("--login-timeout"), QStringLiteral("2")}
        << ErrorNumber::IdleTimeout << true;
    QTest::newRow("a stranger refused again and again")
        << Attack::Refusals << QStringList() << ErrorNumber::TooManyAttempts << true;
    QTest::newRow("strangers announcing frames of 16 MiB")
        << Attack::BigFrames << QStringList() << ErrorNumber::FrameError << true;
    QTest::newRow("strangers that do not read their answers")
        << Attack::UnreadAnswers << QStringList() << 0 << false;
    QTest::newRow("110 TLS sockets that never send a ClientHello")
        << Attack::SilentHandshakes << tls << -1 << true;
    // Sets the 2 s that guesses measures for the first delayed miss.
    QTest::newRow("password guesses on one connection")
        << Attack::Guesses << QStringList{QStringLiteral("--miss-delay"), QStringLiteral("2000")} << 0
        << false;
    // A limit of eight misses per minute for an address, which addressGuesses reaches with its
    // ninth try.
    QTest::newRow("password guesses from one address")
        << Attack::AddressGuesses << QStringList{QStringLiteral("--misses-per-minute"), QStringLiteral("8")}
        << ErrorNumber::TooManyAttempts << true;
}

void TestConnectionBudget::attacks()
{
    QFETCH(Attack, attack);
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(bool, closed);

    TestServer::Options options;
    options.extraArguments = arguments;
    // A server of the row's own with the row's options, so no case inherits the limits or counters
    // of another.
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Outcome outcome;
    switch (attack) {
    case Attack::HugeArguments:
        hugeArguments(server, outcome);
        break;
    case Attack::LongText:
        longText(server, outcome);
        break;
    case Attack::ManyArguments:
        manyArguments(server, outcome);
        break;
    case Attack::BigRow:
        bigRow(server, outcome);
        break;
    case Attack::SilentConnections:
        silentConnections(server, outcome);
        break;
    case Attack::NoLogin:
        noLogin(server, outcome);
        break;
    case Attack::Refusals:
        refusals(server, outcome);
        break;
    case Attack::BigFrames:
        bigFrames(server, outcome);
        break;
    case Attack::UnreadAnswers:
        unreadAnswers(server, outcome);
        break;
    case Attack::SilentHandshakes:
        silentHandshakes(server, outcome);
        break;
    case Attack::Guesses:
        guesses(server, outcome);
        break;
    case Attack::AddressGuesses:
        addressGuesses(server, outcome);
        break;
    }
    // A failed QVERIFY inside a helper only returns from that helper, so this return skips the
    // outcome checks of a case that has already failed.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.closed, closed);
    // Whatever the row did, the server process must still be running.
    QVERIFY(server.isRunning());
}

// Before, every argument went into the audit with up to 256 KiB: 15 MB a request.
void TestConnectionBudget::hugeArguments(TestServer &server, Outcome &outcome)
{
    // The request carries 60 arguments of 256 Ki characters, about 15 Mi characters in total; it
    // is queued raw, so the server's reaction is read as it comes.
    Peer peer(server.port());
    QVERIFY(peer.connect());
    const qint64 search = peer.handle(kUserSearch);
    QVERIFY(search > 0);
    peer.raw().queue(
        peer.frame(request(Wire::Ops::Execute, {{"handle", search}, {"args", texts(60, 256 * 1024)}})));
    outcome.error = errorNumber(peer.raw().answer());
    outcome.closed = peer.raw().closedByServer();
    const qsizetype audited = auditCharacters(server, peer.job());
    // Whatever the server does with the oversized frame, the audit of this job must stay under
    // 4096 characters.
    QVERIFY2(audited < 4096, qPrintable(QStringLiteral("%1 characters in the audit").arg(audited)));
}

void TestConnectionBudget::longText(TestServer &server, Outcome &outcome)
{
    Peer peer(server.port());
    QVERIFY(peer.connect());
    const qint64 windows = peer.handle(kNewWindows);
    // 20000 characters inside the quotes plus the six of the M command: 20006 in all, the figure
    // the audit row must give.
    const QString line = QStringLiteral("S X=\"%1\"").arg(QString(20000, QLatin1Char('a')));
    // The peer has not logged in, so the call is refused with NotLoggedIn, yet it is audited and
    // the connection stays open.
    outcome.error = errorNumber(peer.ask(
        request(Wire::Ops::Call,
                {{"handle", windows}, {"method", QStringLiteral("Xecute")}, {"args", QJsonArray{line}}})));
    outcome.closed = !peer.raw().connected();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(line.toUtf8(), QCryptographicHash::Sha256).toHex());
    QStringList audited;
    for (const AuditEntry &e : server.audit()) {
        // If several rows match, the last one wins.
        if (e.job == peer.job() && e.member == QLatin1String("Xecute"))
            audited = e.arguments;
    }
    // Instead of the text, the audit holds its length and the hex SHA-256 of its UTF-8 bytes, e.g.
    // "[20006 Zeichen, SHA-256 …]".
    QCOMPARE(audited, QStringList{QStringLiteral("[%1 Zeichen, SHA-256 %2]").arg(line.size()).arg(digest)});
}

void TestConnectionBudget::manyArguments(TestServer &server, Outcome &outcome)
{
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // One command followed by 59 empty strings: 60 arguments, which the server refuses with
    // BadRequest while keeping the connection open.
    QVariantList args{QStringLiteral("S P0=1")};
    while (args.size() < 60)
        args.append(QString());
    try {
        factory.New(QStringLiteral("KV.Windows"))->call(QStringLiteral("Xecute"), args);
    } catch (const ServerError &e) {
        outcome.error = e.number;
    }
    outcome.closed = !factory.IsConnected();
}

// Before, each text of a row was cut at 256 Ki characters: 3.25 Mi for this one.
void TestConnectionBudget::bigRow(TestServer &server, Outcome &outcome)
{
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // 12 arguments of 1 Mi characters each; Echo sends back one of them, so the reply has 1 Mi
    // characters.
    const QVariantList args = texts(12, 1024 * 1024, 'y').toVariantList();
    try {
        const QVariant echo = factory.New(QStringLiteral("Test.Notiz"))->call(QStringLiteral("Echo"), args);
        QCOMPARE(echo.toString().size(), 1024 * 1024);
    } catch (const ServerError &e) {
        outcome.error = e.number;
    }
    outcome.closed = !factory.IsConnected();
    const qsizetype audited = auditCharacters(server, factory.jobNumber());
    // The whole job may add at most one row's worth of 256 Ki characters plus 4096 for everything
    // else.
    QVERIFY2(audited < 256 * 1024 + 4096,
             qPrintable(QStringLiteral("%1 characters in the audit").arg(audited)));
}

// Before, they took every place of the server (5014 for everybody else).
void TestConnectionBudget::silentConnections(TestServer &server, Outcome &outcome)
{
    QVERIFY(logInOnce(server.connectionString()));
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 100; ++i)
        silent.push_back(std::make_unique<RawClient>(server.port(), kAttacker));
    CacheFactory factory;
    QVERIFY2(factory.Connect(server.connectionString()), qPrintable(factory.lastError()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$J")), QString::number(factory.jobNumber()));

    // The default of 64 a address: the other 36 are turned away.
    std::vector<int> errors(silent.size(), -1);
    // answer(0) polls without waiting; once a socket has given a result other than -1 it is kept,
    // so each QTRY retry asks only the ones still silent.
    auto refused = [&] {
        for (size_t i = 0; i < silent.size(); ++i) {
            if (errors[i] == -1)
                errors[i] = errorNumber(silent[i]->answer(0));
        }
        return int(std::count(errors.begin(), errors.end(), ErrorNumber::TooManyConnections));
    };
    QTRY_COMPARE(refused(), 36);
    // The row expects the last socket, opened after the first 64, to be among the refused and
    // closed ones.
    outcome.error = errors.back();
    outcome.closed = silent.back()->closedByServer();
}

// Before, a connection stayed as long as it sent anything, logged in or not.
void TestConnectionBudget::noLogin(TestServer &server, Outcome &outcome)
{
    Peer peer(server.port());
    QVERIFY(peer.connect());
    QElapsedTimer clock;
    clock.start();
    std::optional<QJsonObject> last;
    while (peer.raw().connected() && clock.elapsed() < 8000) {
        // Keeps the stranger busy with a request about every 300 ms, each waiting up to 2 s for
        // its answer, for at most 8 s or until the connection drops.
        last = peer.ask(kNewWindows, 2000);
        // An answer with request id 0 is taken as the server's goodbye rather than a reply to a
        // request.
        if (last && Wire::requestId(*last) == 0)
            break;
        QTest::qWait(300);
    }
    // The goodbye may have come after the last answer.
    while (std::optional<QJsonObject> more = peer.raw().answer(100))
        last = more;
    outcome.error = errorNumber(last);
    outcome.closed = peer.raw().closedByServer();
    // With --login-timeout 2, closing the connection earlier than 1900 ms would mean the server
    // cut it before the limit.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QStringLiteral("closed after %1 ms").arg(clock.elapsed())));
}

void TestConnectionBudget::refusals(TestServer &server, Outcome &outcome)
{
    Peer peer(server.port());
    QVERIFY(peer.connect());
    // Tarvok.Main is refused to a connection that is not logged in.
    const QJsonObject forbidden = request(Wire::Ops::New, {{"class", QStringLiteral("Tarvok.Main")}});
    int refused = 0;
    std::optional<QJsonObject> last;
    for (int i = 0; i < 15 && peer.raw().connected(); ++i) {
        last = peer.ask(forbidden, 3000);
        if (!last || Wire::requestId(*last) == 0)
            break;
        QCOMPARE(errorNumber(last), int(ErrorNumber::NotLoggedIn));
        ++refused;
    }
    // Exactly ten refusals with NotLoggedIn; the eleventh answer carries the goodbye, whose error
    // the row expects to be TooManyAttempts.
    QCOMPARE(refused, 10);
    outcome.error = errorNumber(last);
    outcome.closed = peer.raw().closedByServer();
}

// Before, each held its frame open and the server collected what came.
void TestConnectionBudget::bigFrames(TestServer &server, Outcome &outcome)
{
    const QByteArray connect = Wire::frame(R"({"id":1,"op":"connect","namespace":"KORVEL"})");
    std::vector<std::unique_ptr<RawClient>> announcers;
    for (int i = 0; i < 10; ++i) {
        announcers.push_back(std::make_unique<RawClient>(server.port(), kAttacker));
        // Each of the ten connections sends a connect frame, then a header announcing
        // Wire::MaxFrameSize, then only 60 KiB of the body.
        announcers.back()->send(connect + header(Wire::MaxFrameSize) + QByteArray(60 * 1024, 'x'));
    }
    for (const auto &announcer : announcers) {
        // The first answer belongs to the connect and must carry no error.
        QCOMPARE(errorNumber(announcer->answer()), 0); // the connect
        outcome.error = errorNumber(announcer->answer(3000));
        outcome.closed = announcer->closedByServer();
        // Stops at the first connection that is not closed with FrameError, so the outcome shows
        // that connection's result.
        if (outcome.error != ErrorNumber::FrameError || !outcome.closed)
            return;
    }
}

// Before, the server read on and kept every answer (+370 MB for four of them).
void TestConnectionBudget::unreadAnswers(TestServer &server, Outcome &outcome)
{
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // A first command, then a short wait, so the memory baseline is taken after the server has
    // served a logged-in client.
    QCOMPARE(xecute(factory, QStringLiteral("S P0=1")), QStringLiteral("1"));
    QTest::qWait(300);
    const qint64 before = statusKiB(server.processId(), "VmRSS");

    // Each peer queues 300 conversions of 60000 characters, about 18 MB in all, without reading
    // the answers.
    constexpr int Requests = 300; // of 60 KB each, per peer
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i) {
        peers.push_back(std::make_unique<Peer>(server.port()));
        Peer &peer = *peers.back();
        QVERIFY(peer.connect());
        const qint64 record =
            peer.handle(request(Wire::Ops::Open, {{"class", QStringLiteral("KV.ParPersEdv")},
                                                  {"objectId", QStringLiteral("1||XYZ")}}));
        QVERIFY(record > 0);
        const QJsonObject convert =
            request(Wire::Ops::Call, {{"handle", record},
                                      {"method", QStringLiteral("PNAMELogicalToODBC")},
                                      {"args", texts(1, 60000)}});
        peer.raw().readAtMost(64 * 1024);
        for (int r = 0; r < Requests; ++r)
            peer.raw().queue(peer.frame(convert));
    }
    // Meanwhile the others are served.
    QElapsedTimer clock;
    clock.start();
    // For 3 s, a command on the other connection every 200 ms must come back with its result.
    while (clock.elapsed() < 3000) {
        QCOMPARE(xecute(factory, QStringLiteral("S P0=\"weiter\"")), QStringLiteral("weiter"));
        QTest::qWait(200);
    }
    const qint64 grown = statusKiB(server.processId(), "VmRSS") - before;
    const QList<AuditEntry> audit = server.audit();
    QStringList handled;
    for (const auto &peer : peers) {
        const auto n = std::count_if(audit.cbegin(), audit.cend(), [&](const AuditEntry &e) {
            return e.job == peer->job() && e.member == QLatin1String("PNAMELogicalToODBC");
        });
        handled << QString::number(n);
        // Each peer must have had fewer than 150 of its 300 requests handled.
        QVERIFY2(n < Requests / 2, qPrintable(QStringLiteral("%1 requests handled").arg(n)));
    }
    qInfo("4 peers sent %d requests of 60 KB each and read nothing: %s handled, VmRSS +%lld KiB", Requests,
          qPrintable(handled.join(QLatin1String(", "))), grown);
    // The server's resident memory may grow by less than 24 MiB (24 × 1024 KiB) over the baseline.
    QVERIFY2(grown < 24 * 1024, qPrintable(QStringLiteral("VmRSS grew by %1 KiB").arg(grown)));
    for (const auto &peer : peers)
        outcome.closed = outcome.closed || peer->raw().closedByServer(0);
}

// Before, 30 sockets in their handshake shut the door: nobody connected.
void TestConnectionBudget::silentHandshakes(TestServer &server, Outcome &outcome)
{
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 110; ++i)
        silent.push_back(std::make_unique<RawClient>(server.port(), kAttacker));
    setTls(QStringLiteral("TLS"), QStringLiteral("1"));
    setTls(QStringLiteral("TLSCA"), m_certificates.filePath(QStringLiteral("ca.pem")));
    CacheFactory factory; // within its connect limit of 5 s
    QVERIFY2(factory.Connect(server.connectionString()), qPrintable(factory.lastError()));
    QCOMPARE(logInTo(factory), QStringLiteral("MUS"));

    // Past the handshake limit (5 s) none of them is left.
    auto open = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto &c) { return c->connected(); });
    };
    // Waits up to 10 s until every silent socket has been disconnected.
    QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 10000);
    outcome.error = errorNumber(silent.back()->answer(0));
    // Set directly, since the wait above already showed that all the sockets are gone; the last
    // one must have received no answer, so the error is -1.
    outcome.closed = true;
}

// Before, about 4,000 guesses a second. Here each miss after the third costs 2 s,
// doubling (the option of the row).
void TestConnectionBudget::guesses(TestServer &server, Outcome &outcome)
{
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory other;
    QVERIFY(other.Connect(server.connectionString()));
    Peer peer(server.port());
    QVERIFY(peer.connect());
    const qint64 search = peer.handle(kUserSearch);
    QElapsedTimer clock;
    // The first three misses are answered within 2 s; the fourth must take at least 2000 ms, the
    // --miss-delay of the row.
    for (const int atLeast : {0, 0, 0, 2000}) {
        clock.start();
        const std::optional<QJsonObject> answer = peer.prove(search, QStringLiteral("falsch"));
        QCOMPARE(errorNumber(answer), 0);
        // No error, and 0 as the result of the wrong password.
        QCOMPARE(resultOf(answer).toInteger(), 0);
        const qint64 ms = clock.elapsed();
        QVERIFY2(atLeast > 0 ? ms >= atLeast : ms < 2000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    }
    // The next one waits 4 s, on a timer: the server serves others meanwhile.
    clock.start();
    // The fifth miss is queued without waiting for its answer, so the other connection can be
    // timed while it is held back.
    peer.raw().queue(peer.frame(
        request(Wire::Ops::Execute,
                {{"handle", search},
                 {"args", QJsonArray{QStringLiteral("falsch"), QStringLiteral("1"), QString()}}})));
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer call;
        call.start();
        QCOMPARE(xecute(other, QStringLiteral("S P0=$J")), QString::number(other.jobNumber()));
        // Each of the three commands on the other connection must take less than 1 s during the
        // held-back miss.
        QVERIFY2(call.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(call.elapsed())));
    }
    QCOMPARE(errorNumber(peer.raw().answer()), 0);
    // The fifth miss took at least 4000 ms, double the 2 s of the fourth.
    QVERIFY2(clock.elapsed() >= 4000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    // The right password is answered at once.
    clock.start();
    // After the delayed misses, the right password still gets result 1 in under 2 s, and the
    // connection stays open.
    const std::optional<QJsonObject> hit = peer.prove(search, QStringLiteral("muster"));
    QCOMPARE(resultOf(hit).toInteger(), 1);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    outcome.error = errorNumber(hit);
    outcome.closed = !peer.raw().connected();
}

// Eight misses a minute for the address (the option of the row): the ninth try closes
// the connection, and the address waits, right password or not. Others do not.
void TestConnectionBudget::addressGuesses(TestServer &server, Outcome &outcome)
{
    for (int connection = 0; connection < 3; ++connection) {
        Peer peer(server.port());
        QVERIFY(peer.connect());
        const qint64 search = peer.handle(kUserSearch);
        for (int miss = 0; miss < 3; ++miss) {
            const std::optional<QJsonObject> answer = peer.prove(search, QStringLiteral("falsch"));
            const bool ninth = connection == 2 && miss == 2;
            QCOMPARE(errorNumber(answer), ninth ? int(ErrorNumber::TooManyAttempts) : 0);
        }
        // The first two connections must still be open at that moment; the third must be closed by
        // the server within 10 s.
        QCOMPARE(peer.raw().closedByServer(connection == 2 ? 10000 : 0), connection == 2);
    }
    Peer late(server.port());
    QVERIFY(late.connect());
    const qint64 search = late.handle(kUserSearch);
    // A new connection from the same address gets TooManyAttempts and is closed even with the
    // right password.
    outcome.error = errorNumber(late.prove(search, QStringLiteral("muster")));
    outcome.closed = late.raw().closedByServer();

    CacheFactory elsewhere; // from 127.0.0.1
    QVERIFY(elsewhere.Connect(server.connectionString()));
    QCOMPARE(logInTo(elsewhere), QStringLiteral("MUS"));
}

// Twelve tills of a branch reach the server through one router: each mistypes twice,
// then logs in and works, and nobody waits or is turned away.
void TestConnectionBudget::branchThatMistypesIsUnaffected()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    std::vector<std::unique_ptr<Peer>> tills;
    for (int i = 0; i < 12; ++i) {
        tills.push_back(std::make_unique<Peer>(server.port()));
        Peer &till = *tills.back();
        QVERIFY(till.connect());
        const qint64 search = till.handle(kUserSearch);
        QElapsedTimer clock;
        // Two wrong passwords, then the right one, each answered without error within 1 s.
        for (const char *password : {"mustre", "Muster", "muster"}) {
            clock.start();
            const std::optional<QJsonObject> answer = till.prove(search, QLatin1String(password));
            QCOMPARE(errorNumber(answer), 0);
            QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        }
        const qint64 record =
            till.handle(request(Wire::Ops::Open, {{"class", QStringLiteral("KV.ParPersEdv")},
                                                  {"objectId", QStringLiteral("1||MUS")}}));
        const std::optional<QJsonObject> password =
            till.ask(request(Wire::Ops::Get, {{"handle", record}, {"property", QStringLiteral("Passwort")}}));
        QCOMPARE(resultOf(password).toString(), QStringLiteral("muster"));
        const qint64 windows = till.handle(kNewWindows);
        const std::optional<QJsonObject> job =
            till.ask(request(Wire::Ops::Call, {{"handle", windows},
                                               {"method", QStringLiteral("Xecute")},
                                               {"args", QJsonArray{QStringLiteral("S P0=$J")}}}));
        // The till's Xecute returns its own job number, so the command ran on its connection.
        QCOMPARE(resultOf(job).toString(), QString::number(till.job()));
    }
    // After all twelve have worked, none of their connections has been closed.
    for (const auto &till : tills)
        QVERIFY(till->raw().connected());
}

QTEST_GUILESS_MAIN(TestConnectionBudget)
#include "TestConnectionBudget.moc"
