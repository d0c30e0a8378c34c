// One client's slow work never holds the others up. Each row of the table starts work
// that blocks or takes long (a printer that takes no byte, an lp that takes its time, a
// storm of 200 password proofs, a job of 1,998 labels) on connections made by hand; then a
// second client prints one label on another printer, and its answer must come within
// kAnswerMs. Afterwards the first work's answers and stored states are checked. Then:
// jobs to one printer go out one after the other, SIGTERM waits for work in flight (or
// lets it go at its limit, states written), and --workers 0 serves as one thread did.

#include "RawPeer.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// A demo server without fault injection and test classes, with these arguments.
TestServer::Options plainServer(const QStringList &arguments)
{
    TestServer::Options options;
    options.allowFaults = false;
    options.testClasses = false;
    options.extraArguments = arguments;
    return options;
}

// A small call's answer under a sanitizer build on a busy machine takes well under
// a second; every piece of blocking work below holds a server that waits for it longer.
constexpr int kAnswerMs = 2000;
// The storm: proofs enough that on one thread they take seconds even where argon2id
// verifies in 15 ms, a few on each connection one after the other.
constexpr int kStormPeers = 50;
constexpr int kProofsEach = 4;

// lp for the tests: takes KORVEL_LP_SECONDS and notes the start and end of each job
// (its title, "Druckauftrag N") in KORVEL_LP_LOG.
const char kLpStandIn[] = R"sh(#!/bin/sh
title=""
while [ $# -gt 0 ]; do
  case "$1" in
    -t) title="$2"; shift 2 ;;
    *) shift ;;
  esac
done
echo "start $title" >> "$KORVEL_LP_LOG"
sleep "$KORVEL_LP_SECONDS"
echo "ende $title" >> "$KORVEL_LP_LOG"
echo "request id is Etiketten-1 (1 file(s))"
)sh";

// A label printer on port 9100 that takes the connection and then no byte: a listening
// socket with a small receive buffer whose connections are never read.
class StuckPrinter
{
public:
    StuckPrinter()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int size = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~StuckPrinter()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    QString output() const { return QStringLiteral("zpl:127.0.0.1:%1").arg(m_port); }

    // The connections made to it so far (taken, never read).
    int connections()
    {
        for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_accepted.push_back(fd);
        return int(m_accepted.size());
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_accepted;
};

// A capture of lines lines with count labels each, of the demo articles.
QString capture(int lines, int count)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("%1;%2\r\n").arg(10001 + i % 16).arg(count);
    return text;
}

QString jobNumber(const QString &reply)
{
    static const QRegularExpression job(QStringLiteral("^Druckauftrag (\\d+) "));
    return job.match(reply).captured(1);
}

QString replyOf(const std::optional<QJsonObject> &answer)
{
    if (!answer)
        return QStringLiteral("<keine Antwort>");
    if (answer->contains(QLatin1String("error")))
        return QStringLiteral("<Fehler> ") +
               answer->value(QLatin1String("error")).toObject().value(QLatin1String("text")).toString();
    return rawResultOf(answer).toString();
}

// A connection by hand, logged in with the process's ticket, with a Tarvok.Main.
struct Client
{
    explicit Client(TestServer &server) : peer(server.port())
    {
        if (peer.connect(loginTicket(server.connectionString())))
            tarvok = peer.handle(rawRequest(Wire::Ops::New, {{"class", QStringLiteral("Tarvok.Main")}}));
    }
    // Sends a label call and leaves its answer for later.
    void printLater(const QString &printer, const QString &lines)
    {
        peer.raw().send(peer.frame(rawRequest(
            Wire::Ops::Call, {{"handle", tarvok},
                              {"method", QStringLiteral("ArtikelEtikett")},
                              {"args", QJsonArray{QStringLiteral("1"), lines, printer, QString()}}})));
    }
    QString reply(int ms) { return replyOf(peer.raw().answer(ms)); }

    RawPeer peer;
    qint64 tarvok = 0;
};

} // namespace

class TestBlockingWork : public QObject
{
    Q_OBJECT

public:
    enum class Work { StuckSocket, SlowLp, PasswordStorm, LargeJob };
    Q_ENUM(Work)

private Q_SLOTS:
    void initTestCase();
    void otherJobsGoOn_data();
    void otherJobsGoOn();
    void jobsToOnePrinterOneAfterTheOther();
    void stopWaitsForWorkInFlight_data();
    void stopWaitsForWorkInFlight();
    void oneThreadWithoutWorkers();

private:
    // Starts the server with lp taking lpSeconds; the test's factory is logged in on it.
    bool startServer(TestServer &server, int lpSeconds = 1);
    static void setOutput(TestServer &server, const QString &printer, const QString &output);
    static QString jobState(TestServer &server, const QString &number);
    QStringList lpLog() const;

    std::unique_ptr<TestEnvironment> m_env;
    QTemporaryDir m_tools;
    std::unique_ptr<CacheFactory> m_factory;
};

void TestBlockingWork::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_tools.isValid());
    QFile lp(m_tools.filePath(QStringLiteral("lp")));
    QVERIFY(lp.open(QIODevice::WriteOnly));
    lp.write(kLpStandIn);
    lp.close();
    QVERIFY(lp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The servers find the stand-in first.
    qputenv("PATH", QFile::encodeName(m_tools.path()) + ':' + qgetenv("PATH"));
    qputenv("KORVEL_LP_LOG", QFile::encodeName(m_tools.filePath(QStringLiteral("lp.log"))));
}

bool TestBlockingWork::startServer(TestServer &server, int lpSeconds)
{
    qputenv("KORVEL_LP_SECONDS", QByteArray::number(lpSeconds));
    QFile::remove(m_tools.filePath(QStringLiteral("lp.log")));
    if (!server.start())
        return false;
    m_factory = std::make_unique<CacheFactory>();
    return m_factory->Connect(server.connectionString()) && logInTo(*m_factory) == QLatin1String("MUS");
}

void TestBlockingWork::setOutput(TestServer &server, const QString &printer, const QString &output)
{
    server.sql(QStringLiteral("UPDATE drucker SET ausgabe = ? WHERE name = ?"), {output, printer});
}

QString TestBlockingWork::jobState(TestServer &server, const QString &number)
{
    return server.sql(QStringLiteral("SELECT status FROM druckauftrag WHERE nr = ?"), {number})
        .value(0)
        .value(0);
}

QStringList TestBlockingWork::lpLog() const
{
    QFile file(m_tools.filePath(QStringLiteral("lp.log")));
    return file.open(QIODevice::ReadOnly)
               ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
               : QStringList();
}

void TestBlockingWork::otherJobsGoOn_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("stuck ZPL socket") << Work::StuckSocket << QStringList{"--print-timeout", "6"};
    QTest::addRow("slow lp") << Work::SlowLp << QStringList{};
    QTest::addRow("argon2 storm") << Work::PasswordStorm << QStringList{"--max-per-address", "200"};
    QTest::addRow("large label job") << Work::LargeJob << QStringList{"--print-timeout", "100"};
}

void TestBlockingWork::otherJobsGoOn()
{
    QFETCH(Work, work);
    QFETCH(QStringList, arguments);
    TestServer server(plainServer(arguments));
    QVERIFY2(startServer(server, 4), qPrintable(server.errorString()));
    // The second client's label once before: the server's first PDF loads its fonts.
    std::unique_ptr<ServerObject> tarvok = m_factory->New(QStringLiteral("Tarvok.Main"));
    const QVariantList label{QStringLiteral("1"), capture(1, 1), QStringLiteral("PR-KASSE-1"), QString()};
    QVERIFY(tarvok->call(QStringLiteral("ArtikelEtikett"), label)
                .toString()
                .contains(QStringLiteral("1 Etikett auf")));

    // The blocking work, started by hand.
    StuckPrinter stuck;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::unique_ptr<RawPeer>> storm;
    const auto client = [&]() -> Client & {
        clients.push_back(std::make_unique<Client>(server));
        return *clients.back();
    };
    switch (work) {
    case Work::StuckSocket:
        setOutput(server, QStringLiteral("PR-LAGER"), stuck.output());
        // Enough ZPL to fill every buffer on the way, twice: the second job waits for
        // the first in the printer's outbox.
        client().printLater(QStringLiteral("PR-LAGER"), capture(20, 100));
        client().printLater(QStringLiteral("PR-LAGER"), capture(20, 100));
        break;
    case Work::SlowLp:
        setOutput(server, QStringLiteral("PR-LAGER"), QStringLiteral("cups:Etiketten"));
        client().printLater(QStringLiteral("PR-LAGER"), capture(1, 1));
        break;
    case Work::PasswordStorm: {
        std::vector<qint64> searches;
        for (int i = 0; i < kStormPeers; ++i) {
            storm.push_back(std::make_unique<RawPeer>(server.port()));
            QVERIFY(storm.back()->connect());
            searches.push_back(storm.back()->handle(kUserSearch));
            QVERIFY(searches.back() > 0);
        }
        for (int round = 0; round < kProofsEach; ++round) {
            for (int i = 0; i < kStormPeers; ++i)
                storm[i]->raw().queue(storm[i]->frame(RawPeer::proof(searches[i], QStringLiteral("muster"))));
        }
        QTest::qWait(50); // on their way
        break;
    }
    case Work::LargeJob:
        // Seconds of rendering (the sanitizer build takes about 5 ms a label).
        client().printLater(QStringLiteral("PR-LAGER"), capture(2, 999));
        break;
    }
    for (const auto &c : clients)
        QVERIFY(c->tarvok > 0);

    // Meanwhile a label of another client on another printer.
    QElapsedTimer clock;
    clock.start();
    const QString reply = tarvok->call(QStringLiteral("ArtikelEtikett"), label).toString();
    const qint64 answeredMs = clock.elapsed();
    QVERIFY2(reply.contains(QStringLiteral("\n1 Etikett auf PR-KASSE-1 (PDF ")), qPrintable(reply));
    QCOMPARE(jobState(server, jobNumber(reply)), QStringLiteral("gedruckt"));
    QVERIFY2(answeredMs < kAnswerMs, qPrintable(QStringLiteral("answered after %1 ms").arg(answeredMs)));

    // The first work's own answers and states.
    switch (work) {
    case Work::StuckSocket: {
        // Both answered by the deadline, neither printed, and nothing goes to the
        // printer afterwards.
        for (const auto &c : clients) {
            const QString first = c->reply(10000);
            QVERIFY2(first.contains(QStringLiteral("Es wurde nichts gedruckt.")) &&
                         first.contains(QStringLiteral("Zeitlimit")),
                     qPrintable(first));
            const QString state = jobState(server, jobNumber(first));
            QVERIFY2(state.startsWith(QStringLiteral("fehlgeschlagen: ")) &&
                         state.contains(QStringLiteral("Zeitlimit")),
                     qPrintable(state));
        }
        const int connections = stuck.connections();
        QVERIFY(connections >= 1 && connections <= 2);
        QTest::qWait(1500);
        QCOMPARE(stuck.connections(), connections);
        break;
    }
    case Work::SlowLp: {
        const QString first = clients[0]->reply(30000);
        QVERIFY2(first.contains(
                     QStringLiteral("\n1 Etikett auf PR-LAGER (CUPS-Warteschlange Etiketten, request id "
                                    "is Etiketten-1 (1 file(s))).")),
                 qPrintable(first));
        QCOMPARE(jobState(server, jobNumber(first)), QStringLiteral("gedruckt"));
        break;
    }
    case Work::PasswordStorm: {
        int found = 0;
        // Each connection's answers in the order of its requests (connect, search, proofs).
        for (const auto &peer : storm) {
            for (int round = 0; round < kProofsEach; ++round) {
                const std::optional<QJsonObject> answer = peer->raw().answer(120000);
                QVERIFY2(answer && !answer->contains(QLatin1String("error")), qPrintable(replyOf(answer)));
                QCOMPARE(answer->value(QLatin1String(Wire::Id)).toInteger(), 3 + round);
                found += rawResultOf(answer).toInt() == 1 ? 1 : 0;
            }
        }
        QCOMPARE(found, kStormPeers * kProofsEach);
        int audited = 0;
        for (const AuditEntry &row : server.audit())
            audited +=
                row.member == QLatin1String("UserViaPasswort") && row.answer == QLatin1String("1 Zeilen");
        QCOMPARE(audited, kStormPeers * kProofsEach + 1); // and the factory's login
        break;
    }
    case Work::LargeJob: {
        const QString first = clients[0]->reply(120000);
        QVERIFY2(first.contains(QStringLiteral("\n1998 Etiketten auf PR-LAGER (PDF ")),
                 qPrintable(first.left(500)));
        QCOMPARE(jobState(server, jobNumber(first)), QStringLiteral("gedruckt"));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"),
                   {server.dataDir() + QStringLiteral("/etiketten/PR-LAGER/%1.pdf").arg(jobNumber(first))});
        QVERIFY(info.waitForFinished(60000));
        QVERIFY2(QString::fromUtf8(info.readAllStandardOutput())
                     .contains(QRegularExpression(QStringLiteral("Pages:\\s+1998\\n"))),
                 "not 1998 pages");
        break;
    }
    }
}

// Three jobs to one printer: lp runs for one after the other, in the order they came.
void TestBlockingWork::jobsToOnePrinterOneAfterTheOther()
{
    TestServer server;
    QVERIFY2(startServer(server, 1), qPrintable(server.errorString()));
    setOutput(server, QStringLiteral("PR-LAGER"), QStringLiteral("cups:Etiketten"));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(server));
        QVERIFY(clients.back()->tarvok > 0);
        clients.back()->printLater(QStringLiteral("PR-LAGER"), capture(1, 1));
        QTest::qWait(20);
    }
    QStringList expected;
    for (const auto &c : clients) {
        const QString reply = c->reply(30000);
        QVERIFY2(reply.contains(QStringLiteral("1 Etikett auf PR-LAGER (CUPS")), qPrintable(reply));
        const QString title = QStringLiteral("Druckauftrag ") + jobNumber(reply);
        expected << QStringLiteral("start ") + title << QStringLiteral("ende ") + title;
    }
    QCOMPARE(lpLog(), expected);
}

void TestBlockingWork::stopWaitsForWorkInFlight_data()
{
    QTest::addColumn<bool>("stuck");      // the printer takes no byte; else lp takes 3 s
    QTest::addColumn<int>("stopTimeout"); // seconds
    QTest::addColumn<QString>("printed"); // in the reply and, for a failure, in the state
    QTest::addColumn<QString>("logged");
    QTest::addRow("work done within the limit")
        << false << 10 << "\n1 Etikett auf PR-LAGER (CUPS-Warteschlange Etiketten"
        << "beendet sich: wartet höchstens 10 s auf 1 laufende Arbeit";
    QTest::addRow("work let go at the limit") << true << 1 << "der Server wurde beendet, bevor gedruckt war"
                                              << "beendet sich: 1 laufende Arbeit nach 1 s aufgegeben";
}

void TestBlockingWork::stopWaitsForWorkInFlight()
{
    QFETCH(bool, stuck);
    QFETCH(int, stopTimeout);
    QFETCH(QString, printed);
    QFETCH(QString, logged);
    const QStringList arguments{QStringLiteral("--stop-timeout"), QString::number(stopTimeout)};
    TestServer::Options options = plainServer(arguments);
    options.captureLog = true;
    TestServer server(options);
    QVERIFY2(startServer(server, 3), qPrintable(server.errorString()));
    StuckPrinter printer;
    setOutput(server, QStringLiteral("PR-LAGER"),
              stuck ? printer.output() : QStringLiteral("cups:Etiketten"));
    Client first(server);
    first.printLater(QStringLiteral("PR-LAGER"), stuck ? capture(20, 100) : capture(1, 1));
    QTest::qWait(1000); // printing
    m_factory.reset();

    QElapsedTimer clock;
    clock.start();
    server.terminate();
    const QString reply = first.reply(20000);
    QCOMPARE(server.waitForExit(20000), 0);
    QVERIFY2(clock.elapsed() < (stopTimeout + 5) * 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(reply.contains(printed), qPrintable(reply));
    const QString state = jobState(server, jobNumber(reply));
    QVERIFY2(stuck ? state == QStringLiteral("fehlgeschlagen: ") + printed
                   : state == QStringLiteral("gedruckt"),
             qPrintable(state));
    QVERIFY2(server.log().contains(logged), qPrintable(server.log()));
}

// Without workers, the same calls work on the one thread.
void TestBlockingWork::oneThreadWithoutWorkers()
{
    TestServer server(plainServer({QStringLiteral("--workers"), QStringLiteral("0")}));
    QVERIFY2(startServer(server), qPrintable(server.errorString()));
    QCOMPARE(logInTo(*m_factory, QStringLiteral("falsch")), QString());
    std::unique_ptr<ServerObject> tarvok = m_factory->New(QStringLiteral("Tarvok.Main"));
    const QString reply =
        tarvok
            ->call(QStringLiteral("RegalEtikett"),
                   {QStringLiteral("1"), capture(2, 2), QStringLiteral("PR-KASSE-1"), QString()})
            .toString();
    QVERIFY2(reply.contains(QStringLiteral("\n4 Etiketten auf PR-KASSE-1 (PDF ")), qPrintable(reply));
    QCOMPARE(jobState(server, jobNumber(reply)), QStringLiteral("gedruckt"));
}

QTEST_GUILESS_MAIN(TestBlockingWork)
#include "TestBlockingWork.moc"
