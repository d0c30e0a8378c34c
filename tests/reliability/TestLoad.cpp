// Many clients at once against one server: every call gets its own answer, every
// order is stored once, and the server's memory stays flat.

#include "Reliability.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include <QRegularExpression>
#include <QTest>

#include <thread>
#include <vector>

using namespace Reliability;

namespace {

// 50 clients of 200 calls make 10000 calls; i%10 == 4 and i%10 == 9 each take one call in ten, so
// 1000 purchase and 1000 customer orders.
constexpr int Clients = 50;
constexpr int CallsPerClient = 200;

// Each thread writes only its own ClientRun, and the main thread reads it only after join.
struct ClientRun
{
    QStringList problems;
    // tag -> order number from the reply, per kind
    QList<QPair<QString, QString>> purchaseOrders;
    QList<QPair<QString, QString>> customerOrders;
    int calls = 0;
};

// One client: its own factory and connection, on its own thread. The mix: Xecute
// lines whose answer names the client, the call and the job; a counter kept in the
// job's locals; shelf places whose reply echoes the line; labels; and orders whose
// tag (personnel code or info text) is unique.
void runClient(quint16 port, int client, int calls, ClientRun &run)
{
    auto problem = [&](int i, const QString &what) {
        run.problems.append(QStringLiteral("client %1 call %2: %3").arg(client).arg(i).arg(what));
    };
    CacheFactory factory;
    // The connection string is built from the port alone, so the thread needs no TestServer.
    if (!factory.Connect(QStringLiteral("cn_iptcp:127.0.0.1[%1]:KORVEL").arg(port))) {
        run.problems.append(QStringLiteral("client %1: %2").arg(client).arg(factory.lastError()));
        return;
    }
    const QString job = QString::number(factory.jobNumber());
    // Function-local static: C++ initializes it once even when all threads reach it at the same
    // time.
    static const QRegularExpression orderNumber(QStringLiteral("^(Bestellung|Auftrag) (\\d+) "));
    try {
        std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
        std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
        int counter = 0;
        // The article depends on the client: with 50 clients, numbers 10001 to 10050.
        const QString article = QString::number(10001 + client % 300);
        for (int i = 0; i < calls; ++i) {
            const QString tag = QStringLiteral("L%1-%2").arg(client).arg(i);
            QString reply;
            QString expected;
            // Per ten calls: four echoes (0, 2, 5, 8), two counter steps (1, 6), one shelf, one
            // label, one purchase order and one customer order.
            switch (i % 10) {
            case 0:
            case 2:
            case 5:
            case 8:
                reply = windows->call(QStringLiteral("Xecute"), {QStringLiteral("S P0=\"%1:\"_$J").arg(tag)})
                            .toString();
                // The echo names the tag and the job, so the reply of another call or another job
                // cannot match; for call 10 of client 3 it starts with "L3-10:".
                expected = tag + QLatin1Char(':') + job;
                break;
            case 1:
            case 6:
                // N lives in the job's locals: the count matches the client's own counter only if
                // every call reached the same job.
                reply =
                    windows->call(QStringLiteral("Xecute"), {QStringLiteral("S N=$G(N)+1,P0=N")}).toString();
                expected = QString::number(++counter);
                break;
            case 3:
                reply = tarvok
                            ->call(QStringLiteral("ArtikelRegal"),
                                   {QStringLiteral("1"), QStringLiteral("%1;%2\r\n").arg(article).arg(i)})
                            .toString();
                // The shelf reply must repeat the line sent; for client 7, call 13 it starts with
                // "10008;13;Regal " or "10008;13;kein Regalplatz".
                if (!reply.startsWith(QStringLiteral("%1;%2;Regal ").arg(article).arg(i)) &&
                    !reply.startsWith(QStringLiteral("%1;%2;kein Regalplatz").arg(article).arg(i)))
                    problem(i, QStringLiteral("shelf reply of another call: ") + reply);
                break;
            case 7:
                // The quantity runs from 1 to 9 with i%9+1.
                reply =
                    tarvok
                        ->call(QStringLiteral("ArtikelEtikett"),
                               {QStringLiteral("1"), QStringLiteral("%1;%2\r\n").arg(article).arg(i % 9 + 1),
                                QStringLiteral("PR-LAGER"), QString()})
                        .toString();
                if (!reply.startsWith(QStringLiteral("Druckauftrag ")))
                    problem(i, QStringLiteral("label reply: ") + reply);
                break;
            case 4: {
                // The tag goes in as the personnel code; the check at the end finds the order by
                // it again.
                reply = tarvok
                            ->call(QStringLiteral("Bestellung"),
                                   {QStringLiteral("1"), QString::number(70001 + client), tag,
                                    QStringLiteral("10001;2\r\n10002;1\r\n"), QStringLiteral("L"),
                                    QStringLiteral("SP"), QStringLiteral("NB")})
                            .toString();
                // Without a match, captured(1) is empty, so a reply without an order number is
                // reported as a problem.
                const QRegularExpressionMatch m = orderNumber.match(reply);
                if (m.captured(1) != QLatin1String("Bestellung"))
                    problem(i, QStringLiteral("purchase order reply: ") + reply);
                else
                    run.purchaseOrders.append({tag, m.captured(2)});
                break;
            }
            case 9: {
                reply = tarvok
                            ->call(QStringLiteral("Auftrag"),
                                   {QStringLiteral("1"), QStringLiteral("MUS"),
                                    QString::number(20001 + client), tag, QStringLiteral("10003;4\r\n")})
                            .toString();
                const QRegularExpressionMatch m = orderNumber.match(reply);
                if (m.captured(1) != QLatin1String("Auftrag"))
                    problem(i, QStringLiteral("customer order reply: ") + reply);
                else
                    run.customerOrders.append({tag, m.captured(2)});
                break;
            }
            }
            // expected stays null for shelf, label and orders, which are checked in their own
            // case.
            if (!expected.isNull() && reply != expected)
                problem(i, QStringLiteral("expected \"%1\", got \"%2\"").arg(expected, reply));
            ++run.calls;
        }
        windows->sys_Close();
        tarvok->sys_Close();
    } catch (const ServerError &e) {
        run.problems.append(QStringLiteral("client %1: error %2 %3").arg(client).arg(e.number).arg(e.text));
    }
}

// All threads run at once; runs is sized before they start, so the references they hold stay
// valid.
std::vector<ClientRun> runClients(quint16 port, int calls)
{
    std::vector<ClientRun> runs(Clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c)
        threads.emplace_back(runClient, port, c, calls, std::ref(runs[size_t(c)]));
    for (std::thread &t : threads)
        t.join();
    return runs;
}

} // namespace

class TestLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fiftyClientsAtOnce();
};

void TestLoad::fiftyClientsAtOnce()
{
    TestEnvironment env;
    limitSanitizerQuarantine();
    // All clients come from 127.0.0.1, and the jobs of one round may still be closing
    // when the next one connects.
    TestServer::Options options;
    options.extraArguments = QStringList{QStringLiteral("--max-per-address"), QStringLiteral("100")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));

    // A short round first: caches, statements and tables settle.
    for (const ClientRun &run : runClients(server.port(), 20))
        QVERIFY2(run.problems.isEmpty(), qPrintable(run.problems.join(QLatin1Char('\n'))));
    QTest::qWait(500);
    // The baseline is taken after this round, so later growth is measured against a settled
    // server.
    const qint64 settled = statusKiB(server.processId(), "VmRSS");
    QVERIFY(settled > 0);
    // The highest order numbers before the main round; the queries below count only orders above
    // them.
    const QString firstPurchase =
        server.sql(QStringLiteral("SELECT MAX(nr) FROM bestellung")).value(0).value(0);
    const QString firstCustomer = server.sql(QStringLiteral("SELECT MAX(nr) FROM auftrag")).value(0).value(0);

    const std::vector<ClientRun> runs = runClients(server.port(), CallsPerClient);
    int calls = 0;
    QHash<QString, QString> purchase;
    QHash<QString, QString> customer;
    for (const ClientRun &run : runs) {
        // Only the first 20 problems are printed, so the failure message stays readable.
        QVERIFY2(run.problems.isEmpty(), qPrintable(run.problems.mid(0, 20).join(QLatin1Char('\n'))));
        calls += run.calls;
        // Tags are unique, so the size of each hash is the number of distinct orders reported.
        for (const auto &[tag, number] : run.purchaseOrders)
            purchase.insert(tag, number);
        for (const auto &[tag, number] : run.customerOrders)
            customer.insert(tag, number);
    }
    QCOMPARE(calls, Clients * CallsPerClient);
    QCOMPARE(purchase.size(), Clients * CallsPerClient / 10);
    QCOMPARE(customer.size(), Clients * CallsPerClient / 10);

    // Every order of this round once, under the number its reply named, with its positions.
    const QList<QStringList> purchaseRows =
        server.sql(QStringLiteral("SELECT b.personal, b.nr, COUNT(p.pos) FROM bestellung b JOIN bestellpos p "
                                  "ON p.bestellung = b.nr "
                                  "WHERE b.nr > ? GROUP BY b.nr"),
                   {firstPurchase});
    // Equal counts plus a matching number for every row mean each reported order was stored
    // exactly once.
    QCOMPARE(purchaseRows.size(), purchase.size());
    for (const QStringList &row : purchaseRows) {
        QCOMPARE(purchase.value(row.at(0)), row.at(1));
        QCOMPARE(row.at(2), QStringLiteral("2"));
    }
    const QList<QStringList> customerRows = server.sql(
        QStringLiteral(
            "SELECT a.info, a.nr, COUNT(p.pos) FROM auftrag a JOIN auftragpos p ON p.auftrag = a.nr "
            "WHERE a.nr > ? GROUP BY a.nr"),
        {firstCustomer});
    QCOMPARE(customerRows.size(), customer.size());
    for (const QStringList &row : customerRows) {
        QCOMPARE(customer.value(row.at(0)), row.at(1));
        QCOMPARE(row.at(2), QStringLiteral("1"));
    }

    // Ten times the calls of the first round, yet the server holds about what it held.
    QTest::qWait(500);
    const qint64 after = statusKiB(server.processId(), "VmRSS");
    qInfo("korvel-server VmRSS: %lld KiB after the first round, %lld KiB after %d calls", settled, after,
          calls);
    // The growth after 10000 calls must stay under 48 MiB above the settled baseline.
    QVERIFY2(after - settled < 48 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(after - settled)));
    QVERIFY(server.isRunning());
}

QTEST_GUILESS_MAIN(TestLoad)
#include "TestLoad.moc"
