// What the user sees when the server fails during an action of the main window: the
// error box (the outcome unknown once the request had gone out), the capture text
// kept, and the next action on a new connection with its own answer. A server killed
// while it writes orders leaves a sound database behind.

#include "OrderTestSupport.h"
#include "Reliability.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"
#include "WindowControls.h"

#include "platform/SettingsStore.h"
#include "session/Connection.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using namespace Reliability;

namespace {

// Kills the server once its audit shows that the call has arrived, so the kill falls
// inside the call however slowly the machine runs.
std::thread killWhenCalled(TestServer &server, const QString &method, qint64 afterSeq)
{
    // pid and storage are read here, on the calling thread, and captured by value with method and
    // afterSeq, so the thread does not touch the TestServer object while the test goes on using
    // it.
    const qint64 pid = server.processId();
    const std::optional<Storage> storage = server.storage();
    return std::thread([pid, storage, method, afterSeq]() {
        const QString name = QStringLiteral("killer");
        bool created = false;
        QString error;
        // The thread opens its own audit connection under the name "killer" rather than using one
        // of the main thread's connections; if opening fails, the thread ends at once and kills
        // nothing.
        if (storage && storage->openAudit(name, &created, &error)) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            // Polls at most 3000 times with a 10 ms pause after each miss, so it gives up after
            // roughly 30 s plus the time the queries take.
            for (int i = 0; i < 3000; ++i) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT 1 FROM audit WHERE seq > ? AND member = ?"));
                q.addBindValue(afterSeq);
                q.addBindValue(method);
                // Only a row with seq above afterSeq counts, so earlier calls of the same method
                // that are already in the audit cannot set off the kill.
                if (q.exec() && q.next()) {
                    ::kill(pid_t(pid), SIGKILL);
                    // One SIGKILL is enough; the loop stops so no second signal goes to a pid that
                    // may be reused.
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Runs after the if block on every path, so the local db handle is already out of scope
        // when the named connection is closed.
        Storage::close(name);
    });
}

} // namespace

class TestClientFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void faultDuringAnAction_data();
    void faultDuringAnAction();
    void killWhileOrdersAreWrittenLeavesASoundDatabase();

private:
    // One server for all cases of the class: initTestCase starts it, and init restarts it only
    // when a case before has killed it.
    std::unique_ptr<TestServer> m_server;
    // Environment, scripted dialogs and window are made fresh in init for each case and torn down
    // in cleanup.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FMStart> m_window;
};

void TestClientFaults::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestClientFaults::init()
{
    // A failing clearFaults is taken to mean the server process is gone, so it is killed for
    // certain and started again before the case logs in.
    if (!m_server->clearFaults()) { // killed by the case before
        m_server->kill();
        QVERIFY(m_server->restart());
    }
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // The user's time limit: two seconds.
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), QStringLiteral("Zeitlimit"),
                         QStringLiteral("2"));
    // The session is reset before it is pointed at the port and given user and location, so
    // nothing of the case before carries over into the login.
    resetSession();
    SessionValues &s = session();
    pointSessionAtPort(m_server->port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionLocation = QStringLiteral("02");
    QVERIFY(logInOnce(m_server->connectionString()));
    m_window = std::make_unique<FMStart>();
    // The window gets one printer and one kind entry, so actions that read these lists find a
    // choice to send.
    ui(*m_window).li_drucker->addItems({QStringLiteral("PR-KASSE-1")});
    ui(*m_window).li_art->addItems({QStringLiteral(" Keine Vorgabe")});
    m_window->show();
    // The new window is made the active one before any case clicks its buttons.
    QApplication::setActiveWindow(m_window.get());
}

void TestClientFaults::cleanup()
{
    // The window goes first, then the connection and the session values it used.
    m_window.reset();
    Disconnect();
    resetSession();
    // Every message a case announced with expectMessage must have been shown; if this check fails
    // it returns early, but init replaces m_dialogs and m_env anyway.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestClientFaults::faultDuringAnAction_data()
{
    // kill stops the server process during the call, drop closes the connection before the answer,
    // and slow holds the answer back beyond the user's two-second limit.
    QTest::addColumn<QString>("fault"); // kill, drop, slow
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("method");
    // The client error number the box must show after "Fehler: ".
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("phrase");

    const int lost = ClientError::ConnectionLost;
    const int late = ClientError::TimedOut;
    const QString interrupted = QStringLiteral("während der Anfrage unterbrochen");
    const QString timeLimit = QStringLiteral("nicht innerhalb von 2 Sekunden geantwortet");
    // The kill rows delay the method by 10 s on the server, so the call is still open there when
    // killWhenCalled sees it in the audit and kills.
    QTest::addRow("server killed, labels") << "kill"
                                           << "BUArtikel"
                                           << "ArtikelEtikett" << lost << interrupted;
    QTest::addRow("server killed, reply replaces the text") << "kill"
                                                            << "BU_REGPL"
                                                            << "ArtikelRegal" << lost << interrupted;
    QTest::addRow("dropped before the answer, labels") << "drop"
                                                       << "BURegal"
                                                       << "RegalEtikett" << lost << interrupted;
    QTest::addRow("dropped before the answer, connection only")
        << "drop"
        << "BUDeakt"
        << "ArtikelDeaktivieren" << lost << interrupted;
    // A 4000 ms delay against the 2 s limit written in init makes the client give up while the
    // server is still working on the call.
    QTest::addRow("slower than the time limit, labels") << "slow"
                                                        << "BUArtikel"
                                                        << "ArtikelEtikett" << late << timeLimit;
    QTest::addRow("slower than the time limit, reply replaces the text") << "slow"
                                                                         << "BUTest"
                                                                         << "EANTest" << late << timeLimit;
}

void TestClientFaults::faultDuringAnAction()
{
    QFETCH(QString, fault);
    QFETCH(QString, button);
    QFETCH(QString, method);
    QFETCH(int, number);
    QFETCH(QString, phrase);

    // The capture text has an umlaut and CRLF line ends, so the check that it comes back unchanged
    // also covers encoding and line ends.
    const QString capture = QStringLiteral("4006381000017;3\r\n10002;1\r\nKäse;1\r\n");
    m_window->setCaptureText(capture);
    Connect(false); // the action itself is cut, not the login before it
    SessionValues &s = session();
    QVERIFY(s.MainConnection && s.MainConnection->IsConnected());
    // Kept so the check after the second action can prove that it ran on a different server job.
    const qint64 firstJob = s.MainConnection->jobNumber();
    // Audit mark taken before the fault: only rows with a higher seq belong to this case's calls.
    const qint64 before = m_server->lastAuditSeq();

    std::thread killer;
    if (fault == QLatin1String("kill")) {
        QVERIFY(m_server->setFault(FaultSpec::delay(QStringLiteral("Tarvok.Main"), method, 10000)));
        killer = killWhenCalled(*m_server, method, before);
    } else if (fault == QLatin1String("drop")) {
        QVERIFY(m_server->setFault(FaultSpec::drop(QStringLiteral("Tarvok.Main"), method)));
    } else {
        QVERIFY(m_server->setFault(FaultSpec::delay(QStringLiteral("Tarvok.Main"), method, 4000)));
    }
    // The expected box is registered before the click that leads to it.
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
    // The killer thread is joined before the checks, so in the kill rows the signal has already
    // been sent.
    if (killer.joinable())
        killer.join();

    QCOMPARE(m_dialogs->messages.size(), 1);
    const QString box = m_dialogs->messages.last().text;
    // For example, a drop row needs the text "Fehler: " followed by the value of
    // ClientError::ConnectionLost and CRLF.
    QVERIFY2(box.contains(QStringLiteral("Fehler: %1\r\n").arg(number)), qPrintable(box));
    QVERIFY2(box.contains(phrase), qPrintable(box));
    // The request had gone out: the user must not think it was not carried out.
    QVERIFY2(box.contains(QStringLiteral("möglicherweise ausgeführt")), qPrintable(box));
    // After the failure the window is idle again: the capture text is untouched, no busy count or
    // wait cursor is left, and BUAkt can be clicked.
    QCOMPARE(m_window->captureText(), capture);
    QCOMPARE(s.BusyCount, 0);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    QVERIFY(ui(*m_window).BUAkt->isEnabled());

    if (fault == QLatin1String("kill")) {
        m_server->kill(); // waits for the end of the process killed above
        // The integrity check runs only on SQLite, against the files as the kill left them.
        if (!TestServer::usesPostgres())
            QCOMPARE(m_server->sql(QStringLiteral("PRAGMA integrity_check")),
                     (QList<QStringList>{{QStringLiteral("ok")}}));
        // The next action needs a live server, so the killed one is started again here.
        QVERIFY(m_server->restart());
    } else {
        // The server did carry the call out.
        const QList<AuditEntry> calls = OrderTest::calls(*m_server, before, QStringLiteral("Tarvok.Main"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).member, method);
        QCOMPARE(calls.at(0).arguments.value(1), capture);
        // Without this, the fault would also hit the next action if it used the same method.
        m_server->clearFaults();
    }
    if (fault == QLatin1String("slow"))
        QTest::qWait(2500); // the held-back answer has been sent by now

    // The next action connects anew and shows its own answer, never the one held back.
    const qint64 next = m_server->lastAuditSeq();
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    QTest::mouseClick(ui(*m_window).BUAkt, Qt::LeftButton);
    const QList<AuditEntry> calls = OrderTest::calls(*m_server, next, QStringLiteral("Tarvok.Main"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).member, QStringLiteral("ArtikelAktivieren"));
    QCOMPARE(m_dialogs->messages.size(), 2);
    // The box shows exactly the answer the server audited for ArtikelAktivieren, not one left over
    // from the failed call.
    QCOMPARE(m_dialogs->messages.last().text, calls.at(0).answer);
    QVERIFY(calls.at(0).job != firstJob);
    // mid(0, 3).value(2) yields an empty string when the new job logged fewer than three commands,
    // so this comparison fails in that case too.
    QCOMPARE(m_server->commands(calls.at(0).job).mid(0, 3).value(2), QStringLiteral("D ^%XTT"));
    QCOMPARE(m_window->captureText(), capture);
    QCOMPARE(s.BusyCount, 0);
}

void TestClientFaults::killWhileOrdersAreWrittenLeavesASoundDatabase()
{
    // A server of this case's own, so its kills leave m_server alone.
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    // Every article, one position each: most of an order's time goes into writing its
    // positions, so a kill lands there, and a half-written order would show.
    QString capture;
    // Articles 10001 to 10300, each as "nnnnn;2" plus CRLF: 300 lines, so each complete order has
    // 300 positions, as checked below.
    for (int a = 10001; a <= 10300; ++a)
        capture += QStringLiteral("%1;2\r\n").arg(a);

    QSet<QString> confirmed; // orders whose reply reached a client
    // Five rounds, each killing at a different point in the writing; confirmed collects across all
    // of them.
    for (int killAfterMs : {250, 600, 950, 1300, 1700}) {
        constexpr int Writers = 4;
        // Each writer appends only to numbers[w], so the four threads never write the same list.
        std::vector<QStringList> numbers(Writers);
        std::vector<std::thread> writers;
        std::atomic<int> ready{0};
        for (int w = 0; w < Writers; ++w) {
            // The lambda captures by reference; the vectors, ready and capture outlive every
            // thread, since all of them are joined before this round's scope ends.
            writers.emplace_back([&, w]() {
                CacheFactory factory;
                if (!factory.Connect(server.connectionString()))
                    return;
                // Counted only after a successful connect; a writer that cannot connect leaves
                // ready below Writers, and the QTRY_COMPARE below then fails.
                ++ready;
                static const QRegularExpression order(QStringLiteral("^Bestellung (\\d+) "));
                try {
                    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
                    // Each writer orders again and again with its own customer number (70001 to
                    // 70004) until the kill ends the call with a ServerError.
                    for (;;) {
                        const QString reply = tarvok
                                                  ->call(QStringLiteral("Bestellung"),
                                                         {QStringLiteral("1"), QString::number(70001 + w),
                                                          QStringLiteral("MUS"), capture, QStringLiteral("L"),
                                                          QStringLiteral("SP"), QStringLiteral("NB")})
                                                  .toString();
                        // captured(1) is empty when a reply does not start with "Bestellung
                        // <digits> ", and the check after the round rejects any empty entry.
                        numbers[size_t(w)].append(order.match(reply).captured(1));
                    }
                } catch (const ServerError &) {
                    // the kill
                }
            });
        }
        // Waits until all four writers have connected, then lets them write for the round's delay
        // before the kill.
        QTRY_COMPARE(ready.load(), Writers);
        QTest::qWait(killAfterMs);
        server.kill();
        for (std::thread &t : writers)
            t.join();
        for (const QStringList &list : numbers) {
            QVERIFY(!list.contains(QString()));
            // Only replies that reached a writer before the kill are added to confirmed.
            confirmed.unite(QSet<QString>(list.begin(), list.end()));
        }

        // The SQLite files as the kill left them (PostgreSQL recovers by its log on its own).
        if (!TestServer::usesPostgres()) {
            QCOMPARE(server.sql(QStringLiteral("PRAGMA integrity_check")),
                     (QList<QStringList>{{QStringLiteral("ok")}}));
            {
                // The audit connection and its query live inside braces, so both are gone before
                // removeDatabase, which Qt expects for a connection that is being removed.
                QSqlDatabase audit =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("audit"));
                audit.setDatabaseName(server.dataDir() + QStringLiteral("/audit.db"));
                QVERIFY(audit.open());
                QSqlQuery check(QStringLiteral("PRAGMA integrity_check"), audit);
                QVERIFY(check.next());
                QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("audit"));
        }

        QVERIFY(server.restart());
        // Every order whole, and every order a client was told about is there.
        const QList<QStringList> orders =
            server.sql(QStringLiteral("SELECT b.nr, COUNT(p.pos) FROM bestellung b LEFT JOIN bestellpos p ON "
                                      "p.bestellung = b.nr GROUP BY b.nr"));
        QSet<QString> stored;
        for (const QStringList &row : orders) {
            QCOMPARE(row.at(1), QStringLiteral("300"));
            stored.insert(row.at(0));
        }
        // stored may hold more than confirmed (an order written whose reply was lost in the kill),
        // but never less.
        QVERIFY2(
            stored.contains(confirmed),
            qPrintable(QStringLiteral("%1 confirmed, %2 stored").arg(confirmed.size()).arg(stored.size())));
    }
    // Across the five rounds, at least one order must have been confirmed, or the round checks
    // above would have proved nothing.
    QVERIFY(!confirmed.isEmpty());

    // The restarted server works on the same data.
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // Sets a global on the restarted server and reads it back through P0, which must give "da".
    QCOMPARE(xecute(factory, QStringLiteral("S ^NACH(1)=\"da\",P0=^NACH(1)")), QStringLiteral("da"));
}

QTEST_MAIN(TestClientFaults)
#include "TestClientFaults.moc"
