// Two korvel-server processes on one PostgreSQL database, as a company runs them for
// more load or a spare: what one stores the other serves, numbers never repeat, a
// global counted from both ends right, a call in conflict with the other process runs
// again from the job's state before it, and a process killed mid-call loses nothing
// it had answered.

#include "PgCluster.h"
#include "RawClient.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "protocol/Wire.h"
#include "server/SqlDialect.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A job spoken to by hand: connected with a ticket, one KV.Windows object for M lines.
class Client
{
public:
    Client(const TestServer &server, const QString &ticket) : m_raw(server.port())
    {
        QJsonObject connect = Wire::request(++m_id, Wire::Ops::Connect);
        connect.insert(QStringLiteral("namespace"), QStringLiteral("KORVEL"));
        connect.insert(QStringLiteral("ticket"), ticket);
        const std::optional<QJsonObject> answer = request(connect);
        if (!answer || errorNumber(answer) != 0)
            return;
        job = resultOf(answer).toObject().value(QStringLiteral("job")).toInteger();
        QJsonObject windows = Wire::request(++m_id, Wire::Ops::New);
        windows.insert(QStringLiteral("class"), QStringLiteral("KV.Windows"));
        m_windows = resultOf(request(windows)).toInteger();
    }

    bool ready() const { return m_windows > 0; }

    // Sends an M line and waits for its answer: P0, or nullopt and the error in *error.
    std::optional<QString> xecute(const QString &line, QString *error = nullptr, int waitMs = 60000)
    {
        send(line);
        return answer(error, waitMs);
    }
    void send(const QString &line) { m_raw.send(*Wire::encode(xecuteRequest(line))); }
    std::optional<QString> answer(QString *error = nullptr, int waitMs = 60000)
    {
        const std::optional<QJsonObject> got = m_raw.answer(waitMs);
        if (!got || errorNumber(got) != 0) {
            if (error)
                *error = got ? got->value(QStringLiteral("error"))
                                   .toObject()
                                   .value(QStringLiteral("text"))
                                   .toString()
                             : QStringLiteral("keine Antwort");
            return std::nullopt;
        }
        return resultOf(got).toString();
    }
    // A method of Tarvok.Main; its answer text, "" on failure.
    QString tarvok(const QString &method, const QStringList &args)
    {
        sendTarvok(method, args);
        return answer().value_or(QString());
    }
    // The same without waiting for the answer.
    void sendTarvok(const QString &method, const QStringList &args)
    {
        if (m_main == 0) {
            QJsonObject main = Wire::request(++m_id, Wire::Ops::New);
            main.insert(QStringLiteral("class"), QStringLiteral("Tarvok.Main"));
            m_main = resultOf(request(main)).toInteger();
        }
        QJsonObject call = Wire::request(++m_id, Wire::Ops::Call);
        call.insert(QStringLiteral("handle"), m_main);
        call.insert(QStringLiteral("method"), method);
        call.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
        m_raw.send(*Wire::encode(call));
    }

    qint64 job = 0;

private:
    static QJsonValue resultOf(const std::optional<QJsonObject> &answer)
    {
        return answer ? answer->value(QLatin1String(Wire::Result)) : QJsonValue();
    }
    std::optional<QJsonObject> request(const QJsonObject &message)
    {
        m_raw.send(*Wire::encode(message));
        return m_raw.answer(60000);
    }
    QJsonObject xecuteRequest(const QString &line)
    {
        QJsonObject call = Wire::request(++m_id, Wire::Ops::Call);
        call.insert(QStringLiteral("handle"), m_windows);
        call.insert(QStringLiteral("method"), QStringLiteral("Xecute"));
        call.insert(QStringLiteral("args"), QJsonArray{line});
        return call;
    }

    RawClient m_raw;
    qint64 m_id = 0;
    qint64 m_windows = 0;
    qint64 m_main = 0;
};

// The number after a word in a reply ("Auftrag 17 für …" → "17").
QString numberAfter(const QString &text, const QString &word)
{
    const qsizetype at = text.indexOf(word + QLatin1Char(' '));
    if (at < 0)
        return QString();
    const QString rest = text.mid(at + word.size() + 1);
    return rest.left(rest.indexOf(QLatin1Char(' ')));
}

const QStringList kOrderArgs{"1", "MUS", "20001", "", "10001;1\r\n"};

} // namespace

class TestSeveralProcesses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void whatOneStoresTheOtherServes();
    void countingFromBothEndsRight();
    void manyClientsOnBoth();
    void retryStartsFromTheJobsState_data();
    void retryStartsFromTheJobsState();
    void auditRowOncePerCall_data();
    void auditRowOncePerCall();
    void killedProcessLosesNothingAnswered();
    void printerOneServerAtATime_data();
    void printerOneServerAtATime();

private:
    // Both processes on a new database; the second reads the first's key.
    bool startBoth();
    QString ticket();

    TestEnvironment m_env;
    std::unique_ptr<TestServer> m_first;
    std::unique_ptr<TestServer> m_second;
};

void TestSeveralProcesses::init()
{
    QVERIFY2(startBoth(), qPrintable(m_first ? m_first->errorString() : QString()));
}

void TestSeveralProcesses::cleanup()
{
    m_second.reset();
    m_first.reset();
}

bool TestSeveralProcesses::startBoth()
{
    TestServer::Options options;
    options.backend = TestServer::Backend::Postgres;
    m_first = std::make_unique<TestServer>(options);
    if (!m_first->start())
        return false;
    options.database = m_first->databaseConnection();
    options.extraArguments = {QStringLiteral("--key"), m_first->dataDir() + QStringLiteral("/server.key")};
    m_second = std::make_unique<TestServer>(options);
    if (!m_second->start()) {
        qWarning("second server: %s", qPrintable(m_second->errorString()));
        return false;
    }
    return true;
}

// A login through the first process; its ticket is good at both.
QString TestSeveralProcesses::ticket()
{
    if (!logInOnce(m_first->connectionString()))
        return QString();
    return loginTicket(m_first->connectionString());
}

// A global, an order and a ticket made at one process are there at the other; job
// numbers and order numbers of both never repeat.
void TestSeveralProcesses::whatOneStoresTheOtherServes()
{
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    Client a(*m_first, ticket);
    Client b(*m_second, ticket); // the first's ticket: the job is logged in at the second
    QVERIFY(a.ready() && b.ready());

    QCOMPARE(a.xecute(QStringLiteral("S ^GETEILT(1)=\"von A\",P0=$J")), QString::number(a.job));
    QCOMPARE(b.xecute(QStringLiteral("S P0=^GETEILT(1)")), QStringLiteral("von A"));

    QSet<qint64> jobs{a.job, b.job};
    QSet<QString> orders;
    for (int i = 0; i < 6; ++i) {
        Client &client = i % 2 ? b : a;
        const QString number = numberAfter(client.tarvok(QStringLiteral("Auftrag"), kOrderArgs), "Auftrag");
        QVERIFY2(!number.isEmpty() && !orders.contains(number), qPrintable(number));
        orders.insert(number);
        Client extra(i % 2 ? *m_second : *m_first, ticket);
        QVERIFY(extra.ready() && !jobs.contains(extra.job));
        jobs.insert(extra.job);
    }
    // The other process finds what one ordered.
    const QString last =
        *std::max_element(orders.begin(), orders.end(),
                          [](const QString &x, const QString &y) { return x.toInt() < y.toInt(); });
    QCOMPARE(a.xecute(QStringLiteral("S P0=$D(^GETEILT(1))")), QStringLiteral("1"));
    QCOMPARE(m_second->sql(QStringLiteral("SELECT count(*) FROM auftrag")).value(0).value(0),
             QString::number(orders.size()));
    QVERIFY(!last.isEmpty());
}

// Two jobs, one at each process, count the same global up 1,000 times each.
void TestSeveralProcesses::countingFromBothEndsRight()
{
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    constexpr int kTimes = 1000;
    std::atomic<int> failed{0};
    QString firstError;
    const auto count = [&](const TestServer *server) {
        Client client(*server, ticket);
        for (int i = 0; i < kTimes; ++i) {
            QString error;
            if (!client.xecute(QStringLiteral("S ^ZAEHLER=$G(^ZAEHLER)+1"), &error)) {
                if (failed++ == 0)
                    firstError = error;
            }
        }
    };
    std::thread one(count, m_first.get());
    std::thread two(count, m_second.get());
    one.join();
    two.join();
    QVERIFY2(failed == 0, qPrintable(firstError));
    QCOMPARE(m_first->global(QStringLiteral("ZAEHLER")), QString::number(2 * kTimes));
}

// 50 clients, half at each process, 200 calls each: every count and every order
// arrives once.
void TestSeveralProcesses::manyClientsOnBoth()
{
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    constexpr int kClients = 50;
    constexpr int kCalls = 200;
    constexpr int kOrderEvery = 20; // every 20th call an order: 10 per client
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c]() {
            Client client(c % 2 ? *m_second : *m_first, ticket);
            if (!client.ready()) {
                failed += kCalls;
                return;
            }
            for (int i = 1; i <= kCalls; ++i) {
                if (i % kOrderEvery == 0) {
                    QStringList args = kOrderArgs;
                    args[3] = QStringLiteral("K%1-%2").arg(c).arg(i);
                    if (numberAfter(client.tarvok(QStringLiteral("Auftrag"), args), "Auftrag").isEmpty())
                        ++failed;
                } else if (!client.xecute(
                               QStringLiteral("S ^GESAMT=$G(^GESAMT)+1,^EIN(%1)=$G(^EIN(%1))+1").arg(c))) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    qInfo("%d clients x %d calls on two processes: %lld ms", kClients, kCalls, qint64(timer.elapsed()));
    QCOMPARE(failed.load(), 0);
    const int counts = kCalls - kCalls / kOrderEvery;
    QCOMPARE(m_first->global(QStringLiteral("GESAMT")), QString::number(kClients * counts));
    for (int c = 0; c < kClients; ++c)
        QCOMPARE(m_first->global(QStringLiteral("EIN"), {QString::number(c)}), QString::number(counts));
    const QList<QStringList> orders = m_first->sql(
        QStringLiteral("SELECT count(*), count(DISTINCT info), count(DISTINCT nr) FROM auftrag"));
    const QString all = QString::number(kClients * (kCalls / kOrderEvery));
    QCOMPARE(orders.value(0), (QStringList{all, all, all}));
}

void TestSeveralProcesses::retryStartsFromTheJobsState_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    // Each line changes the job's locals before its write runs into the other
    // transaction's; run again, it must start from the locals as they were.
    QTest::addRow("a local counted") << "S X=$G(X)+1,^R=^R+1,P0=X"
                                     << "1";
    QTest::addRow("a local text grown") << "S T=$G(T)_\"ab\",^R=^R+1,P0=T"
                                        << "ab";
    QTest::addRow("a local killed") << "S P1=$D(K) K K S ^R=^R+1,P0=P1"
                                    << "1";
}

// The test holds the row of ^R in a transaction of its own while a call reads it and
// then wants to write it: the call's transaction fails to serialize and runs again.
void TestSeveralProcesses::retryStartsFromTheJobsState()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    Client client(*m_second, ticket);
    QVERIFY(client.ready());
    QCOMPARE(client.xecute(QStringLiteral("S ^R=1,K=\"da\" K X,T S P0=1")), QStringLiteral("1"));

    const std::optional<Storage> storage = m_first->storage();
    QVERIFY(storage);
    QString error;
    bool created = false;
    const QString name = QStringLiteral("holder");
    QVERIFY2(storage->openNamespace(name, QStringLiteral("KORVEL"), false, &created, &error),
             qPrintable(error));
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QVERIFY(db.transaction());
        QSqlQuery hold(db);
        QVERIFY2(hold.exec(QStringLiteral("UPDATE globals SET value = '10' WHERE name = 'R' AND subs = ''")),
                 qPrintable(hold.lastError().text()));
        client.send(line);
        QTest::qWait(700); // the call has read ^R and waits for its row
        QVERIFY(db.commit());
    }
    Storage::close(name);
    QString why;
    QCOMPARE(client.answer(&why), std::optional<QString>(answer));
    QCOMPARE(m_first->global(QStringLiteral("R")), QStringLiteral("11"));
    // One audit row for the call, whatever ran twice.
    const QList<AuditEntry> rows = m_first->audit();
    QCOMPARE(std::count_if(rows.begin(), rows.end(),
                           [&line](const AuditEntry &e) { return e.arguments.value(0) == line; }),
             1);
}

void TestSeveralProcesses::auditRowOncePerCall_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("stored"); // ^A afterwards
    QTest::addRow("a write, its row in the same commit") << "S ^A=1,P0=^A" << false << "1";
    QTest::addRow("a write, then an error") << "S ^A=2 S P0=1/0" << true << "2";
    QTest::addRow("nothing stored touched") << "S P0=5" << false << "";
}

// Exactly one audit row per call, whether the row went with the call's commit or was
// written after it (a failed call, a call without stored data).
void TestSeveralProcesses::auditRowOncePerCall()
{
    QFETCH(QString, line);
    QFETCH(bool, fails);
    QFETCH(QString, stored);
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    Client client(*m_first, ticket);
    QVERIFY(client.ready());
    QString error;
    QCOMPARE(client.xecute(line, &error).has_value(), !fails);
    QCOMPARE(m_first->global(QStringLiteral("A")).value_or(QString()), stored);
    const QList<AuditEntry> rows = m_first->audit();
    QList<AuditEntry> mine;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(mine),
                 [&line](const AuditEntry &e) { return e.arguments.value(0) == line; });
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.front().failed(), fails);
    QCOMPARE(mine.front().job, client.job);
}

// A process killed while its clients call: everything it answered stays, the other
// process goes on serving.
void TestSeveralProcesses::killedProcessLosesNothingAnswered()
{
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::thread caller([&]() {
        Client client(*m_first, ticket);
        while (!stop && client.xecute(QStringLiteral("S ^GESICHERT=$G(^GESICHERT)+1"), nullptr, 10000))
            ++answered;
    });
    while (answered < 50)
        QTest::qWait(10);
    m_first->kill();
    stop = true;
    caller.join();

    Client other(*m_second, ticket);
    QVERIFY(other.ready());
    const int stored = other.xecute(QStringLiteral("S P0=^GESICHERT"))->toInt();
    // The call under way may have been committed without its answer leaving.
    QVERIFY2(stored == answered || stored == answered + 1,
             qPrintable(QStringLiteral("%1 stored, %2 answered").arg(stored).arg(answered.load())));
    QCOMPARE(other.xecute(QStringLiteral("S ^GESICHERT=^GESICHERT+1,P0=^GESICHERT")),
             QString::number(stored + 1));
}

void TestSeveralProcesses::printerOneServerAtATime_data()
{
    QTest::addColumn<bool>("claimedByOther");
    QTest::addRow("printed once the other server is done") << false;
    QTest::addRow("claimed by the other server meanwhile") << true;
}

// The test plays another server that prints on PR-BUERO: it holds the printer while a
// label call comes in at the first process. That one waits, then prints the job,
// unless the other server has claimed the job in the meantime.
void TestSeveralProcesses::printerOneServerAtATime()
{
    QFETCH(bool, claimedByOther);
    const QString ticket = this->ticket();
    QVERIFY(!ticket.isEmpty());
    Client client(*m_first, ticket);
    QVERIFY(client.ready());

    const std::optional<Storage> storage = m_first->storage();
    QVERIFY(storage);
    QString error;
    bool created = false;
    const QString name = QStringLiteral("other-server");
    QVERIFY2(storage->openNamespace(name, QStringLiteral("KORVEL"), false, &created, &error),
             qPrintable(error));
    QString reply;
    QString number;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery q(db);
        const QString printer = QStringLiteral("hashtext('korvel-drucker'), hashtext('KORVEL/1/PR-BUERO')");
        QVERIFY(q.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(printer)));
        client.sendTarvok(QStringLiteral("ArtikelEtikett"), {"1", "10001;1\r\n", "PR-BUERO", "5"});
        QTest::qWait(1000);
        QVERIFY(q.exec(QStringLiteral("SELECT nr, status FROM druckauftrag ORDER BY nr DESC LIMIT 1")) &&
                q.next());
        number = q.value(0).toString();
        QCOMPARE(q.value(1).toString(), QString()); // stored, waiting for the printer
        if (claimedByOther)
            QVERIFY(q.exec(QStringLiteral("UPDATE druckauftrag SET status = 'wird gedruckt' WHERE nr = %1")
                               .arg(number)));
        QVERIFY(q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(printer)));
        reply = client.answer().value_or(QString());
    }
    Storage::close(name);
    const QString state =
        m_first->sql(QStringLiteral("SELECT status FROM druckauftrag WHERE nr = ?"), {number})
            .value(0)
            .value(0);
    if (claimedByOther) {
        QVERIFY2(
            reply.contains(QStringLiteral("Druckauftrag %1 druckt schon ein anderer Server").arg(number)),
            qPrintable(reply));
        QCOMPARE(state, QStringLiteral("wird gedruckt")); // the other one writes its states
    } else {
        QVERIFY2(reply.contains(QStringLiteral("1 Etikett auf PR-BUERO")), qPrintable(reply));
        QCOMPARE(state, QStringLiteral("gedruckt"));
    }
}

QTEST_GUILESS_MAIN(TestSeveralProcesses)
#include "TestSeveralProcesses.moc"
