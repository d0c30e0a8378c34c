/*
 * Drives the client CacheFactory against a TestServer started through LoggedInServer:
 * connection-string parsing, the stored time limit, connecting, command round trips, server
 * errors, objects and result sets, and injected faults. Each test starts its own server, connects
 * a factory, and checks results both through xecute or ServerObject calls and through the server's
 * own view of globals, per-job commands and audit rows. Expected failures go through failureOf,
 * which yields the ServerError so its number, text and outcomeUnknown flag can be checked. Fault
 * tests set a FaultSpec before the call, then check whether the factory is still connected and
 * whether the work happened.
 */
#include "FactoryCalls.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "platform/ConnectionString.h"
#include "platform/SettingsStore.h"
#include "protocol/ErrorNumbers.h"

#include <QTcpServer>
#include <QTest>

#include <cstdio>
#include <exception>
#include <functional>

namespace {

// A loopback port on which nobody listens.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port; the probe stops listening when it goes out of
    // scope, so the returned port has no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Each slot pairs a client-side action with what the client reports and, where it matters, what
// the server recorded.
class TestCacheFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionString_data();
    void connectionString();
    void timeLimitSetting_data();
    void timeLimitSetting();
    void connect();
    void xecuteRoundTrip();
    void contextCommandsReachTheAudit();
    void serverErrorsKeepNumberAndText();
    void objectsPropertiesAndResultSets();
    void callsWithoutConnection();
    void faultFail();
    void faultDelayBeyondTheTimeLimit();
    void faultDrop();
    void serverKilledMidCall();
    void serverGoneBetweenCalls();
    void twoClientsShareGlobalsNotLocals();
};

void TestCacheFactory::connectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("nameSpace");
    // Each row gives the text and, for valid texts, the expected parts; failing rows carry empty
    // placeholders that the test never fetches.
    QTest::addRow("defaults") << "cn_iptcp:127.0.0.1[1973]:KORVEL" << true << "127.0.0.1" << 1973 << "KORVEL";
    QTest::addRow("host name") << "cn_iptcp:kasse-7.filiale.local[56773]:USER" << true
                               << "kasse-7.filiale.local" << 56773 << "USER";
    QTest::addRow("IPv6 address") << "cn_iptcp:::1[1973]:KORVEL" << true << "::1" << 1973 << "KORVEL";
    // Blanks around the whole text are dropped, and the namespace may start with %.
    QTest::addRow("surrounding blanks") << "  cn_iptcp:srv[1]:%SYS " << true << "srv" << 1 << "%SYS";
    // The port must lie in 1..65535, so 0 and 65536 are refused, as are a non-numeric port and a
    // text with no bracketed port.
    QTest::addRow("port 0") << "cn_iptcp:srv[0]:KORVEL" << false << "" << 0 << "";
    QTest::addRow("port above 65535") << "cn_iptcp:srv[65536]:KORVEL" << false << "" << 0 << "";
    QTest::addRow("port not a number") << "cn_iptcp:srv[abc]:KORVEL" << false << "" << 0 << "";
    QTest::addRow("no port") << "cn_iptcp:srv:KORVEL" << false << "" << 0 << "";
    QTest::addRow("no namespace") << "cn_iptcp:srv[1973]:" << false << "" << 0 << "";
    QTest::addRow("no address") << "cn_iptcp:[1973]:KORVEL" << false << "" << 0 << "";
    QTest::addRow("blank in the address") << "cn_iptcp:my srv[1973]:KORVEL" << false << "" << 0 << "";
    QTest::addRow("other scheme") << "cn_tcp:srv[1973]:KORVEL" << false << "" << 0 << "";
    QTest::addRow("path in the namespace") << "cn_iptcp:srv[1973]:../etc" << false << "" << 0 << "";
    QTest::addRow("text after the namespace") << "cn_iptcp:srv[1973]:KORVEL;x" << false << "" << 0 << "";
    QTest::addRow("empty") << "" << false << "" << 0 << "";
}

void TestCacheFactory::connectionString()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const ConnectionString parsed = ConnectionString::parse(text);
    QCOMPARE(parsed.ok, ok);
    // Failing rows stop here, so only their ok flag is checked.
    if (!ok)
        return;
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, nameSpace);
    QCOMPARE(parsed.address, address);
    // The port is compared as int against the int column.
    QCOMPARE(int(parsed.port), port);
    QCOMPARE(parsed.nameSpace, nameSpace);
}

void TestCacheFactory::timeLimitSetting_data()
{
    QTest::addColumn<QString>("stored"); // empty: not stored
    QTest::addColumn<int>("ms");
    // Only a positive whole number counts, read as seconds: "7" becomes 7000 ms, while an empty,
    // non-numeric, zero or negative value leaves the 120000 ms default.
    QTest::addRow("not stored") << "" << 120000;
    QTest::addRow("seconds") << "7" << 7000;
    QTest::addRow("not a number") << "bald" << 120000;
    QTest::addRow("zero") << "0" << 120000;
    QTest::addRow("negative") << "-5" << 120000;
}

void TestCacheFactory::timeLimitSetting()
{
    QFETCH(QString, stored);
    QFETCH(int, ms);
    // The setting is written before the factory is constructed, so timeoutMs is checked on a
    // factory made after the value exists.
    TestEnvironment env;
    if (!stored.isEmpty())
        SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"),
                             QStringLiteral("Zeitlimit"), stored);
    CacheFactory factory;
    QCOMPARE(factory.timeoutMs(), ms);
}

void TestCacheFactory::connect()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();

    CacheFactory factory;
    QVERIFY(!factory.IsConnected());
    QVERIFY2(factory.Connect(server.connectionString()), qPrintable(factory.lastError()));
    QVERIFY(factory.IsConnected());
    // A connected factory has a positive job number, and $J on the server returns that same number
    // through P0.
    QVERIFY(factory.jobNumber() > 0);
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$J")), QString::number(factory.jobNumber()));

    // A namespace that does not exist is refused, and the factory stays unconnected.
    QVERIFY(!factory.Connect(server.connectionString(QStringLiteral("NIX"))));
    QVERIFY(!factory.IsConnected());
    // The refusal's text names the namespace that was asked for.
    QVERIFY2(factory.lastError().contains(QLatin1String("NIX")), qPrintable(factory.lastError()));

    // A URL-style address is refused, and the error names the cn_iptcp form the parser expects.
    QVERIFY(!factory.Connect(QStringLiteral("tcp://127.0.0.1:%1/KORVEL").arg(server.port())));
    QVERIFY2(factory.lastError().contains(QLatin1String("cn_iptcp")), qPrintable(factory.lastError()));

    // A port with no listener fails to connect; the test requires only that the error is not
    // empty.
    QVERIFY(!factory.Connect(QStringLiteral("cn_iptcp:127.0.0.1[%1]:KORVEL").arg(closedPort())));
    QVERIFY(!factory.lastError().isEmpty());

    // Lower-case namespace names reach the same namespace.
    QVERIFY(factory.Connect(server.connectionString(QStringLiteral("korvel"))));
    // Disconnect leaves the factory unconnected with job number 0.
    factory.Disconnect();
    QVERIFY(!factory.IsConnected());
    QCOMPARE(factory.jobNumber(), qint64(0));
}

void TestCacheFactory::xecuteRoundTrip()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));

    // The second backquote-separated piece of ^FA(0) is 2026 in the test data.
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0")), QStringLiteral("2026"));

    // The command goes by reference and comes back unchanged; umlauts survive both ways.
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    const QString line = QStringLiteral("S ^TXT(\"Grüße\")=\"Öl & Maß \"\"zitiert\"\"\",P0=^TXT(\"Grüße\")");
    QVariantList args{line};
    QCOMPARE(windows->call(QStringLiteral("Xecute"), args).toString(),
             QStringLiteral("Öl & Maß \"zitiert\""));
    QCOMPARE(args, QVariantList{line});
    // The server's global itself holds the unquoted text, not only the value returned to the
    // client.
    QCOMPARE(server.global(QStringLiteral("TXT"), {QStringLiteral("Grüße")}),
             std::optional<QString>(QStringLiteral("Öl & Maß \"zitiert\"")));
}

void TestCacheFactory::contextCommandsReachTheAudit()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    const qint64 job = factory.jobNumber();

    // The three context lines set locals, set ^STAND under this job's $J, and run ^%XTT; the audit
    // checks below depend on all three.
    const QStringList context{QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""),
                              QStringLiteral("S ^STAND($J)=\"LOC\""), QStringLiteral("D ^%XTT")};
    for (const QString &line : context)
        xecute(factory, line);
    xecute(factory, QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0"));

    // commands(job) lists the lines this job sent, in order, so each xecute must arrive at the
    // server as exactly one command.
    QCOMPARE(server.commands(job), context + QStringList{QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0")});
    QCOMPARE(server.global(QStringLiteral("STAND"), {QString::number(job)}), std::optional<QString>("LOC"));

    // The rows name the user the job logged in as (by the ticket), the branch and
    // location as ^%XTT took them from the context.
    const QList<AuditEntry> rows = server.audit();
    QVERIFY(!rows.isEmpty());
    // The first row is the connect, made before any context existed, so its user is empty.
    QCOMPARE(rows.front().operation, QStringLiteral("connect"));
    QCOMPARE(rows.front().user, QString());
    const AuditEntry &last = rows.back();
    QCOMPARE(last.job, job);
    // company follows FIRMA, branch follows FIL, user follows PERSONAL and location follows
    // ^STAND($J).
    QCOMPARE(last.company, QStringLiteral("1"));
    QCOMPARE(last.branch, QStringLiteral("0"));
    QCOMPARE(last.user, QStringLiteral("MUS"));
    QCOMPARE(last.location, QStringLiteral("LOC"));
}

void TestCacheFactory::serverErrorsKeepNumberAndText()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));

    // An undefined local gives the server's numbered M error and its text; outcomeUnknown stays
    // false because the server answered.
    ServerError e = failureOf([&] { xecute(factory, QStringLiteral("S P0=NIX")); });
    QCOMPARE(e.number, ErrorNumber::MUndefinedLocal);
    QCOMPARE(e.text, QStringLiteral("M6 Undefined local variable: NIX"));
    QVERIFY(!e.outcomeUnknown);

    std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
    e = failureOf([&] {
        // Fehler raises the number and text it is given, so a number such as 4711 must reach the
        // client unchanged.
        note->call(QStringLiteral("Fehler"), {4711, QStringLiteral("Artikel 123 unbekannt")});
    });
    QCOMPARE(e.number, 4711);
    QCOMPARE(e.text, QStringLiteral("Artikel 123 unbekannt"));

    // An unknown class and an unknown method each give their own error number.
    e = failureOf([&] { factory.New(QStringLiteral("KV.Gibtsnicht")); });
    QCOMPARE(e.number, ErrorNumber::UnknownClass);
    e = failureOf([&] { note->call(QStringLiteral("Gibtsnicht")); });
    QCOMPARE(e.number, ErrorNumber::UnknownMethod);

    // Server errors leave the connection as it was.
    QVERIFY(factory.IsConnected());
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"weiter\"")), QStringLiteral("weiter"));
    const QList<AuditEntry> rows = server.audit();
    // Four audit rows are marked failed, one for each failureOf above: the undefined local,
    // Fehler, the unknown class and the unknown method.
    const auto failed =
        std::count_if(rows.begin(), rows.end(), [](const AuditEntry &r) { return r.failed(); });
    QCOMPARE(failed, 4);
}

void TestCacheFactory::objectsPropertiesAndResultSets()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));

    std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
    // A new object has no ID until it is saved; after sys_save the first Test.Notiz gets 1||1.
    QCOMPARE(note->sys_ID(), QString());
    note->setProperty(QStringLiteral("Firma"), 1);
    note->setProperty(QStringLiteral("Text"), QStringLiteral("Erste Notiz äöü"));
    note->sys_save();
    QCOMPARE(note->sys_ID(), QStringLiteral("1||1"));

    // Arguments go out and the result comes back as they were, whatever the text.
    const QString texts[] = {QString(), QStringLiteral("\"a\\b\"\r\n\t\x01/"), QStringLiteral("€😀 äöü"),
                             QString(5000, QLatin1Char('x')) + QStringLiteral("\r\n")};
    for (const QString &text : texts) {
        QCOMPARE(note->call(QStringLiteral("Echo"), {text, QStringLiteral("1")}).toString(), text);
        // Echo is called once with string arguments and once with an int and a bool, and must
        // return its first argument either way.
        QCOMPARE(note->call(QStringLiteral("Echo"), {text, 7, true}).toString(), text);
    }
    QVariantList swap{QStringLiteral("links"), QStringLiteral("rechts")};
    // Tausch writes both arguments back, so swap shows that the list passed by reference returns
    // with its values exchanged.
    note->call(QStringLiteral("Tausch"), swap);
    QCOMPARE(swap, (QVariantList{QStringLiteral("rechts"), QStringLiteral("links")}));
    // After sys_Close the object is stale, and reading a property fails on the client with
    // StaleObject.
    note->sys_Close();
    QCOMPARE(failureOf([&] { note->property(QStringLiteral("Text")); }).number, ClientError::StaleObject);

    std::unique_ptr<ServerObject> opened =
        factory.OpenId(QStringLiteral("Test.Notiz"), QStringLiteral("1||1"));
    QCOMPARE(opened->property(QStringLiteral("Text")).toString(), QStringLiteral("Erste Notiz äöü"));
    QCOMPARE(failureOf([&] { opened->property(QStringLiteral("Farbe")); }).number,
             ErrorNumber::UnknownProperty);
    // An ID with no stored object gives ObjectNotFound.
    QCOMPARE(failureOf([&] { factory.OpenId(QStringLiteral("Test.Notiz"), QStringLiteral("1||99")); }).number,
             ErrorNumber::ObjectNotFound);

    // More rows than one batch brings (500).
    for (int i = 2; i <= 520; ++i) {
        std::unique_ptr<ServerObject> more = factory.New(QStringLiteral("Test.Notiz"));
        more->setProperty(QStringLiteral("Firma"), QStringLiteral("1"));
        more->setProperty(QStringLiteral("Text"), QStringLiteral("Notiz %1").arg(i));
        more->sys_save();
    }
    // With note 1 saved earlier, 520 notes now have Firma 1, so iterating must fetch further
    // batches.
    std::unique_ptr<ResultSet> list =
        factory.OpenResultSet(QStringLiteral("Test.Notiz"), QStringLiteral("Liste"));
    // Next before any Execute is refused with NotExecuted.
    QCOMPARE(failureOf([&] { list->Next(); }).number, ErrorNumber::NotExecuted);
    list->Execute({QStringLiteral("1")});
    int count = 0;
    while (list->Next()) {
        ++count;
        // Column 1 is the ID, which runs 1||1 to 1||520 in save order; column 3 is empty on every
        // row.
        QCOMPARE(list->GetData(1), QStringLiteral("1||%1").arg(count));
        QCOMPARE(list->GetData(3), QString());
    }
    QCOMPARE(count, 520);
    // After the last row, Next stays false; a second Execute with "2" reruns the query and finds
    // no rows.
    QVERIFY(!list->Next());
    list->Execute({QStringLiteral("2")});
    QVERIFY(!list->Next());
    list->Close();
    // Close makes the result set stale, just as sys_Close does for an object.
    QCOMPARE(failureOf([&] { list->Next(); }).number, ClientError::StaleObject);
}

void TestCacheFactory::callsWithoutConnection()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();

    CacheFactory factory;
    // Before any Connect, New and OpenResultSet fail on the client with NotConnected, and the
    // outcome is known.
    ServerError e = failureOf([&] { factory.New(QStringLiteral("KV.Windows")); });
    QCOMPARE(e.number, ClientError::NotConnected);
    QVERIFY(!e.outcomeUnknown);
    QCOMPARE(failureOf([&] {
                 factory.OpenResultSet(QStringLiteral("Test.Notiz"), QStringLiteral("Liste"));
             }).number,
             ClientError::NotConnected);

    // Objects of an earlier connection are refused on a later one.
    QVERIFY(factory.Connect(server.connectionString()));
    std::unique_ptr<ServerObject> old = factory.New(QStringLiteral("KV.Windows"));
    std::unique_ptr<ResultSet> oldList =
        factory.OpenResultSet(QStringLiteral("Test.Notiz"), QStringLiteral("Liste"));
    // Connecting again replaces the connection: the object and result set from the first one fail
    // with StaleObject, while new calls work.
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(failureOf([&] { old->call(QStringLiteral("Xecute"), {QStringLiteral("S P0=1")}); }).number,
             ClientError::StaleObject);
    QCOMPARE(failureOf([&] { oldList->Execute({}); }).number, ClientError::StaleObject);
    QCOMPARE(xecute(factory, QStringLiteral("S P0=1")), QStringLiteral("1"));
    factory.Disconnect();
    // After Disconnect, the factory refuses New again.
    QCOMPARE(failureOf([&] { factory.New(QStringLiteral("KV.Windows")); }).number, ClientError::NotConnected);
}

void TestCacheFactory::faultFail()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));

    // The fault makes the command that mentions ^STAND fail with number 8123 and text Sperre.
    QVERIFY2(
        server.setFault(FaultSpec::failCommand(QStringLiteral("^STAND"), 8123, QStringLiteral("Sperre"))),
        qPrintable(server.errorString()));
    ServerError e = failureOf([&] { xecute(factory, QStringLiteral("S ^STAND($J)=\"LOC\"")); });
    QCOMPARE(e.number, 8123);
    QCOMPARE(e.text, QStringLiteral("Sperre"));
    QVERIFY(!e.outcomeUnknown);
    // The failed call did not run.
    QCOMPARE(server.global(QStringLiteral("STAND"), {QString::number(factory.jobNumber())}), std::nullopt);
    // A later command without ^STAND runs normally, so only the matching command was hit.
    QCOMPARE(xecute(factory, QStringLiteral("S P0=2")), QStringLiteral("2"));

    QVERIFY(
        server.setFault(FaultSpec::fail(QStringLiteral("Test.Notiz"), QStringLiteral("Echo"), 0, QString())));
    std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
    QCOMPARE(failureOf([&] { note->call(QStringLiteral("Echo"), {QStringLiteral("x")}); }).number,
             ErrorNumber::InjectedFault);
    // After clearFaults, Echo works again and the newest audit row carries no fault.
    QVERIFY(server.clearFaults());
    QCOMPARE(note->call(QStringLiteral("Echo"), {QStringLiteral("x")}).toString(), QStringLiteral("x"));
    QCOMPARE(server.audit().back().fault, QString());
}

void TestCacheFactory::faultDelayBeyondTheTimeLimit()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    // A 500 ms limit against a 2500 ms server delay forces a timeout; the error text gives the
    // limit in seconds with a decimal comma (0,5).
    factory.setTimeoutMs(500);
    QVERIFY(factory.Connect(server.connectionString()));
    QVERIFY(server.setFault(FaultSpec::delayCommand(QStringLiteral("LANGSAM"), 2500)));

    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    ServerError e =
        failureOf([&] { windows->call(QStringLiteral("Xecute"), {QStringLiteral("S P0=\"LANGSAM\"")}); });
    QCOMPARE(e.number, ClientError::TimedOut);
    // outcomeUnknown is true because the command was sent and may still run on the server.
    QVERIFY(e.outcomeUnknown);
    QVERIFY2(e.text.contains(QStringLiteral("0,5 Sekunden")) &&
                 e.text.contains(QStringLiteral("möglicherweise")),
             qPrintable(e.text));

    // The connection is gone; nothing of it can be used by mistake.
    QVERIFY(!factory.IsConnected());
    QCOMPARE(failureOf([&] { factory.New(QStringLiteral("KV.Windows")); }).number, ClientError::NotConnected);
    QCOMPARE(failureOf([&] { windows->call(QStringLiteral("Xecute"), {QStringLiteral("S P0=1")}); }).number,
             ClientError::StaleObject);

    // A new connection works at once, and the held-back answer never reaches it.
    QVERIFY(factory.Connect(server.connectionString()));
    // The longer limit keeps the follow-up calls from timing out; the 2500 ms wait lets the
    // delayed answer arrive, and danach must still come back as its own result.
    factory.setTimeoutMs(10000);
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"neu\"")), QStringLiteral("neu"));
    QTest::qWait(2500);
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"danach\"")), QStringLiteral("danach"));
}

void TestCacheFactory::faultDrop()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    FaultSpec once = FaultSpec::dropCommand(QStringLiteral("^BUCHUNG"));
    // times = 1 limits the drop to one command, so the call after reconnecting goes through.
    once.times = 1;
    QVERIFY(server.setFault(once));

    ServerError e = failureOf([&] { xecute(factory, QStringLiteral("S ^BUCHUNG(1)=\"x\",P0=1")); });
    QCOMPARE(e.number, ClientError::ConnectionLost);
    QVERIFY(e.outcomeUnknown);
    // The text says the connection broke during the request and that the server may have carried
    // it out.
    QCOMPARE(e.text, QStringLiteral("Die Verbindung zum Server wurde während der Anfrage unterbrochen. "
                                    "Der Server hat die Anfrage möglicherweise ausgeführt."));
    QVERIFY(!factory.IsConnected());
    // Dropped after the work: the booking is there.
    QCOMPARE(server.global(QStringLiteral("BUCHUNG"), {QStringLiteral("1")}), std::optional<QString>("x"));
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=^BUCHUNG(1)")), QStringLiteral("x"));
}

void TestCacheFactory::serverKilledMidCall()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // ^BESTAND(1) is set before the fault, so its value must survive the kill.
    xecute(factory, QStringLiteral("S ^BESTAND(1)=5"));
    // The 20 s delay holds the second command on the server while killAfter(300) ends the process
    // during the call.
    QVERIFY(server.setFault(FaultSpec::delayCommand(QStringLiteral("^BESTAND(2)"), 20000)));

    server.killAfter(300);
    ServerError e = failureOf([&] { xecute(factory, QStringLiteral("S ^BESTAND(2)=7")); });
    QCOMPARE(e.number, ClientError::ConnectionLost);
    QVERIFY(e.outcomeUnknown);
    QVERIFY(!factory.IsConnected());

    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    // PostgreSQL recovers by its log on its own; the SQLite file is checked here.
    if (!TestServer::usesPostgres())
        QCOMPARE(server.sql(QStringLiteral("PRAGMA integrity_check")),
                 QList<QStringList>{{QStringLiteral("ok")}});
    QVERIFY(factory.Connect(server.connectionString()));
    // The value 5, committed before the kill, is still there after the restart.
    QCOMPARE(xecute(factory, QStringLiteral("S P0=^BESTAND(1)")), QStringLiteral("5"));
}

void TestCacheFactory::serverGoneBetweenCalls()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));

    server.kill();
    // Nothing was sent, so the outcome is known: not carried out.
    ServerError e = failureOf([&] { windows->call(QStringLiteral("Xecute"), {QStringLiteral("S P0=1")}); });
    QCOMPARE(e.number, ClientError::ConnectionLost);
    // Unlike a connection lost during a call, this failure has a known outcome.
    QVERIFY(!e.outcomeUnknown);
    QVERIFY(!factory.IsConnected());

    QVERIFY(server.restart());
    QVERIFY(factory.Connect(server.connectionString()));
    server.kill();
    // IsConnected notices the closed connection by itself, so a reconnect can follow.
    QTRY_VERIFY(!factory.IsConnected());
}

void TestCacheFactory::twoClientsShareGlobalsNotLocals()
{
    LoggedInServer served;
    QVERIFY2(served.start(), qPrintable(served.error()));
    TestServer &server = served.server();
    CacheFactory a;
    CacheFactory b;
    QVERIFY(a.Connect(server.connectionString()));
    QVERIFY(b.Connect(server.connectionString()));
    // Two factories get two separate jobs.
    QVERIFY(a.jobNumber() != b.jobNumber());

    xecute(a, QStringLiteral("S X=\"nur A\",^GEMEINSAM=\"von A\""));
    // $D(X) is 0 for b, because locals belong to a job, while ^GEMEINSAM set by a is visible to b.
    QCOMPARE(xecute(b, QStringLiteral("S P0=$D(X)_\"|\"_^GEMEINSAM")), QStringLiteral("0|von A"));
    xecute(b, QStringLiteral("S X=\"nur B\",^GEMEINSAM=\"von B\""));
    // a still sees its own X, while the global now holds b's value.
    QCOMPARE(xecute(a, QStringLiteral("S P0=X_\"|\"_^GEMEINSAM")), QStringLiteral("nur A|von B"));
}

QTEST_GUILESS_MAIN(TestCacheFactory)
#include "TestCacheFactory.moc"
