/*
 * Checks the korvel-server process from outside: its option parsing through ServerOptions::parse,
 * its framed JSON protocol byte by byte through RawClient, and its behaviour toward CacheFactory
 * clients, including the audit, connection limits and fault injection. initTestCase starts one
 * shared server and logs in once, so later tests can present this process's login ticket in their
 * connect requests. Tests that need their own flags, faults or a restart start their own
 * TestServer. The helpers build requests with Wire: message frames any bytes, connectRequest adds
 * namespace and ticket, and xecuteRequest calls Xecute on a handle returned by a "new" request.
 * Answers on one connection come in request order, so tests read the answers of setup requests
 * before checking their own.
 */
#include "RawClient.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/FrameReader.h"
#include "protocol/Wire.h"
#include "server/ServerOptions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

namespace {

QByteArray message(const QByteArray &json)
{
    // Frames any bytes, valid JSON or not. The bad-input rows rely on this to send text that no
    // encoder would produce.
    return Wire::frame(json);
}

// A connect that presents this process's login ticket for the server.
QByteArray connectRequest(const TestServer &server)
{
    // The request id is always 1. Callers that append more requests give those other ids.
    QJsonObject connect = Wire::request(1, Wire::Ops::Connect);
    connect.insert(QStringLiteral("namespace"), QStringLiteral("KORVEL"));
    // The ticket exists only after logInOnce has run in this process for the same server.
    connect.insert(QStringLiteral("ticket"), loginTicket(server.connectionString()));
    return *Wire::encode(connect);
}

QJsonValue resultOf(const std::optional<QJsonObject> &answer)
{
    // A missing answer gives an undefined value. toString and toInteger then yield empty text or
    // 0, and the comparison fails instead of the optional being dereferenced.
    return answer ? answer->value(QLatin1String("result")) : QJsonValue();
}

QByteArray xecuteRequest(qint64 id, qint64 handle, const QString &line)
{
    // Calls Xecute with line as the only argument on a handle obtained from a "new" of KV.Windows.
    QJsonObject call = Wire::request(id, Wire::Ops::Call);
    call.insert(QStringLiteral("handle"), handle);
    call.insert(QStringLiteral("method"), QStringLiteral("Xecute"));
    call.insert(QStringLiteral("args"), QJsonArray{line});
    return *Wire::encode(call);
}

QString xecute(CacheFactory &factory, const QString &line)
{
    // Same helper as in the administration tests. The answer is the value P0 holds after the line.
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    return windows->call(QStringLiteral("Xecute"), {line}).toString();
}

} // namespace

class TestServerProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void badInput_data();
    void badInput();
    void framesInAnyChunks();
    void callAnswersOnlyChangedArguments();
    void heldBackAnswerBlocksNoOtherJob();
    void namespaceNamesStayInTheDataFolder();
    void auditCommandPrintsEveryCall();
    void echoedAnswerStoredOnce();
    void longArgumentsEchoedAsSentWhateverTheirEscapes();
    void demoDataOnlyWhenMissing();
    void faultsNeedTheFlag();
    void idleConnectionsAreClosed();
    void connectionCap();

private:
    std::unique_ptr<TestEnvironment> m_env;
    // Started and logged in once. Tests that use it connect with the ticket from that login.
    std::unique_ptr<TestServer> m_shared; // for the bad-input table
};

void TestServerProcess::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    m_shared = std::make_unique<TestServer>();
    QVERIFY2(m_shared->start(), qPrintable(m_shared->errorString()));
    // The ticket that connectRequest reads later comes from this login.
    QVERIFY(logInOnce(m_shared->connectionString()));
}

void TestServerProcess::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("listen"); // address:port when ok
    QTest::addRow("defaults: loopback, 1973") << QStringList{"--data", "/d"} << true << "127.0.0.1:1973";
    QTest::addRow("free port") << QStringList{"--data", "/d", "--listen", "127.0.0.1:0"} << true
                               << "127.0.0.1:0";
    QTest::addRow("localhost") << QStringList{"--listen", "localhost:2000", "--data", "/d"} << true
                               << "127.0.0.1:2000";
    QTest::addRow("IPv6 in brackets")
        << QStringList{"--data", "/d", "--listen", "[::1]:1973"} << true << "::1:1973";
    QTest::addRow("all addresses when told")
        << QStringList{"--data", "/d", "--listen", "0.0.0.0:1973"} << true << "0.0.0.0:1973";
    // --data is required, whatever else is given.
    QTest::addRow("no data folder") << QStringList{"--demo"} << false << "";
    QTest::addRow("port too large") << QStringList{"--data", "/d", "--listen", "127.0.0.1:65536"} << false
                                    << "";
    QTest::addRow("no port") << QStringList{"--data", "/d", "--listen", "127.0.0.1"} << false << "";
    // Only localhost is accepted as a host name; any other must be an address.
    QTest::addRow("host name") << QStringList{"--data", "/d", "--listen", "server.local:1973"} << false << "";
    QTest::addRow("value missing") << QStringList{"--data", "/d", "--idle-timeout"} << false << "";
    QTest::addRow("negative idle limit")
        << QStringList{"--data", "/d", "--idle-timeout", "-1"} << false << "";
    QTest::addRow("no connections allowed")
        << QStringList{"--data", "/d", "--max-connections", "0"} << false << "";
    QTest::addRow("unknown option") << QStringList{"--data", "/d", "--turbo"} << false << "";
    QTest::addRow("limit per address")
        << QStringList{"--data", "/d", "--max-per-address", "200"} << true << "127.0.0.1:1973";
    QTest::addRow("limit without value") << QStringList{"--data", "/d", "--login-timeout"} << false << "";
    // Each limit is checked against its own range, both below and above.
    QTest::addRow("limit below its least")
        << QStringList{"--data", "/d", "--max-login-frame", "100"} << false << "";
    QTest::addRow("limit above its most")
        << QStringList{"--data", "/d", "--login-timeout", "100000"} << false << "";
    QTest::addRow("TLS certificate and key")
        << QStringList{"--data", "/d", "--tls-cert", "c.pem", "--tls-key", "k.pem"} << true
        << "127.0.0.1:1973";
    // Certificate and key are required together, and a client CA only together with a certificate.
    QTest::addRow("TLS certificate without key")
        << QStringList{"--data", "/d", "--tls-cert", "c.pem"} << false << "";
    QTest::addRow("client CA without certificate")
        << QStringList{"--data", "/d", "--tls-client-ca", "ca.pem"} << false << "";
}

void TestServerProcess::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    QFETCH(QString, listen);
    QString error;
    const std::optional<ServerOptions> options =
        ServerOptions::parse(QStringList{QStringLiteral("korvel-server")} + arguments, &error);
    QCOMPARE(options.has_value(), ok);
    // An error text is set exactly when parsing fails.
    QCOMPARE(error.isEmpty(), ok);
    if (ok)
        QCOMPARE(options->address.toString() + ':' + QString::number(options->port), listen);
    if (ok && arguments.contains(QStringLiteral("--max-per-address")))
        QCOMPARE(options->limits.maxPerAddress, 200);
}

void TestServerProcess::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("error");   // number of the answer; 0: no answer
    QTest::addColumn<bool>("closes"); // the server closes the connection

    // FrameError is for bytes that cannot form a frame; BadRequest is for a frame whose content is
    // not a usable request. Both close the connection. Errors of a well-formed request (rows with
    // false) leave it open.
    const int frame = ErrorNumber::FrameError;
    const int bad = ErrorNumber::BadRequest;
    QTest::addRow("length 0") << frameHeader(0) << frame << true;
    // 0xFFFFFFFF is -1 when read as a signed 32-bit length. The following byte gives the server
    // data past the header.
    QTest::addRow("negative length") << QByteArray(frameHeader(0xFFFFFFFFu) + "x") << frame << true;
    QTest::addRow("length 2^31") << frameHeader(0x80000000u) << frame << true;
    QTest::addRow("one byte above the limit") << frameHeader(Wire::MaxFrameSize + 1) << frame << true;
    // The server reads the request line's first bytes as a length header and refuses them as a
    // frame error.
    QTest::addRow("HTTP request") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << frame << true;
    QTest::addRow("not JSON") << message("hello") << bad << true;
    // The bytes \xff\xfe are not valid UTF-8.
    QTest::addRow("invalid UTF-8") << message("{\"id\":1,\"op\":\"\xff\xfe\"}") << bad << true;
    QTest::addRow("JSON array") << message("[1,2]") << bad << true;
    QTest::addRow("no request id") << message("{\"op\":\"connect\",\"namespace\":\"KORVEL\"}") << bad << true;
    QTest::addRow("unknown operation")
        << message("{\"id\":5,\"op\":\"format\"}") << int(ErrorNumber::UnknownOperation) << false;
    QTest::addRow("request before connect") << message("{\"id\":6,\"op\":\"new\",\"class\":\"KV.Windows\"}")
                                            << int(ErrorNumber::NoNamespace) << false;
    // A connect without a ticket, then a "new", then a call whose argument is a JSON object
    // instead of text. badInput skips the answers to the first two.
    QTest::addRow("arguments of the wrong kind")
        << QByteArray(
               message("{\"id\":1,\"op\":\"connect\",\"namespace\":\"KORVEL\"}") +
               message("{\"id\":2,\"op\":\"new\",\"class\":\"KV.Windows\"}") +
               message("{\"id\":3,\"op\":\"call\",\"handle\":1,\"method\":\"Xecute\",\"args\":[{\"a\":1}]}"))
        << bad << false;
    // Handle 99 was never issued on this connection.
    QTest::addRow("unknown handle")
        << QByteArray(
               message("{\"id\":1,\"op\":\"connect\",\"namespace\":\"KORVEL\"}") +
               message("{\"id\":2,\"op\":\"call\",\"handle\":99,\"method\":\"Xecute\",\"args\":[\"S A=1\"]}"))
        << int(ErrorNumber::InvalidHandle) << false;
    // The header promises 100 bytes but only five follow, so the server waits for the rest: no
    // answer comes, and the connection stays open.
    QTest::addRow("truncated frame") << QByteArray(frameHeader(100) + "{\"id\"") << 0 << false;
}

void TestServerProcess::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, error);
    QFETCH(bool, closes);

    RawClient client(m_shared->port());
    QVERIFY(client.connected());
    client.send(bytes);
    if (error != 0) {
        // Skip the answers of the requests that set the case up.
        std::optional<QJsonObject> answer;
        // Answers without "error" belong to setup requests. The loop ends at the first error
        // answer, or when no answer arrives.
        do {
            answer = client.answer();
        } while (answer && !answer->contains(QLatin1String("error")));
        QCOMPARE(errorNumber(answer), error);
    } else {
        // Waits 300 ms for an answer that must not come.
        QVERIFY(!client.answer(300));
    }
    if (closes)
        QVERIFY(client.closedByServer());
    else
        QVERIFY(client.connected());
    // After every row, a new connection must still be served by the same shared server.
    client.close();

    // The server stays up for everybody else.
    CacheFactory factory;
    QVERIFY2(factory.Connect(m_shared->connectionString()), qPrintable(factory.lastError()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=\"lebt\"")), QStringLiteral("lebt"));
}

void TestServerProcess::framesInAnyChunks()
{
    RawClient client(m_shared->port());
    const QByteArray setup =
        connectRequest(*m_shared) + message("{\"id\":2,\"op\":\"new\",\"class\":\"KV.Windows\"}");
    // One byte per write, so the server has to assemble frames across many reads.
    client.sendBytewise(setup);
    // The answers arrive in order: first connect, then "new", whose result is the handle.
    QCOMPARE(errorNumber(client.answer()), 0);
    const std::optional<QJsonObject> created = client.answer();
    QVERIFY(created);
    const qint64 handle = resultOf(created).toInteger();

    client.sendBytewise(xecuteRequest(3, handle, QStringLiteral("S P0=\"byteweise\"")));
    QCOMPARE(resultOf(client.answer()).toString(), QStringLiteral("byteweise"));

    // Two requests in one write: two answers, in order, each with its id.
    client.send(xecuteRequest(4, handle, QStringLiteral("S P0=4")) +
                xecuteRequest(5, handle, QStringLiteral("S P0=5")));
    // Each answer carries its request's id and Xecute's value of P0, so "4" and then "5".
    for (qint64 id : {4, 5}) {
        const std::optional<QJsonObject> answer = client.answer();
        QVERIFY(answer);
        QCOMPARE(Wire::requestId(*answer), id);
        QCOMPARE(resultOf(answer).toString(), QString::number(id));
    }
}

void TestServerProcess::callAnswersOnlyChangedArguments()
{
    // Methods are for logged-in jobs: the ticket and the context of its user.
    QVERIFY(logInOnce(m_shared->connectionString()));
    RawClient client(m_shared->port());
    client.send(connectRequest(*m_shared) + message("{\"id\":10,\"op\":\"new\",\"class\":\"KV.Windows\"}"));
    QCOMPARE(errorNumber(client.answer()), 0);
    const qint64 windows = resultOf(client.answer()).toInteger();
    // Context line and "new" in one write. The first answer is Xecute's, the second carries the
    // handle.
    client.send(xecuteRequest(11, windows, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\"")) +
                message("{\"id\":12,\"op\":\"new\",\"class\":\"Test.Notiz\"}"));
    QCOMPARE(errorNumber(client.answer()), 0);
    const qint64 handle = resultOf(client.answer()).toInteger();
    QVERIFY(handle > 0);
    // Sends a call with the given id to the Test.Notiz handle and waits for its answer. If no
    // answer comes, it returns an object without result or args, so the checks fail.
    const auto call = [&](qint64 id, const QString &method, const QJsonArray &args) {
        QJsonObject request = Wire::request(id, Wire::Ops::Call);
        request.insert(QStringLiteral("handle"), handle);
        request.insert(QStringLiteral("method"), method);
        request.insert(QStringLiteral("args"), args);
        client.send(*Wire::encode(request));
        std::optional<QJsonObject> answer = client.answer();
        return answer ? *answer : QJsonObject{{QStringLiteral("kein"), QStringLiteral("Antwort")}};
    };

    // Arguments a method leaves alone do not come back; the client keeps what it sent.
    const QString capture = QStringLiteral("4711;1\r\n").repeated(1000);
    // Echo returns its first argument and changes none of them, so the answer has no args.
    QJsonObject answer = call(3, QStringLiteral("Echo"), QJsonArray{capture, QStringLiteral("1")});
    QCOMPARE(answer.value(QLatin1String("result")).toString(), capture);
    QVERIFY(!answer.contains(QLatin1String("args")));

    // Changed ones do, up to the last one the method changed.
    answer = call(4, QStringLiteral("Tausch"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(answer.value(QLatin1String("args")).toArray(),
             (QJsonArray{QStringLiteral("b"), QStringLiteral("a")}));
    // Swapping two equal values changes nothing, so no args are sent back.
    answer = call(5, QStringLiteral("Tausch"), QJsonArray{capture, capture});
    QVERIFY(!answer.contains(QLatin1String("args")));
    // With one argument, the missing second one counts as empty. After the swap, the first is
    // empty and the second is "x".
    answer = call(6, QStringLiteral("Tausch"), QJsonArray{QStringLiteral("x")});
    QCOMPARE(answer.value(QLatin1String("args")).toArray(), (QJsonArray{QString(), QStringLiteral("x")}));
    // The third argument is untouched and comes after the last changed one, so the answer has just
    // two entries.
    answer = call(7, QStringLiteral("Tausch"), QJsonArray{QString(), QStringLiteral("y"), capture});
    QCOMPARE(answer.value(QLatin1String("args")).toArray(), (QJsonArray{QStringLiteral("y"), QString()}));
}

void TestServerProcess::heldBackAnswerBlocksNoOtherJob()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    // Holds back, by 3000 ms, the command that the slow call below sends. This needs the default
    // options, which allow faults.
    QVERIFY(server.setFault(FaultSpec::delayCommand(QStringLiteral("LANGSAM"), 3000)));

    RawClient slow(server.port());
    slow.send(connectRequest(server) + message("{\"id\":2,\"op\":\"new\",\"class\":\"KV.Windows\"}"));
    // The answer to connect. The next one is the answer to "new", with the handle.
    QVERIFY(slow.answer());
    const qint64 handle = resultOf(slow.answer()).toInteger();
    // The slow call and a quick one behind it in the same job.
    slow.send(xecuteRequest(3, handle, QStringLiteral("S P0=\"LANGSAM\"")) +
              xecuteRequest(4, handle, QStringLiteral("S P0=\"danach\"")));

    // Another job is served while the first one's answer is held back.
    CacheFactory other;
    QVERIFY(other.Connect(server.connectionString()));
    QCOMPARE(xecute(other, QStringLiteral("S P0=\"sofort\"")), QStringLiteral("sofort"));
    // With zero wait, the slow job has no answer yet, though the other job has already been served
    // inside the 3000 ms.
    QVERIFY(!slow.answer(0));

    // The held-back job answers in the order it was asked.
    std::optional<QJsonObject> first = slow.answer();
    std::optional<QJsonObject> second = slow.answer();
    QVERIFY(first && second);
    // Request 4, though quick, is not answered ahead of request 3.
    QCOMPARE(Wire::requestId(*first), qint64(3));
    QCOMPARE(resultOf(first).toString(), QStringLiteral("LANGSAM"));
    QCOMPARE(resultOf(second).toString(), QStringLiteral("danach"));
}

void TestServerProcess::namespaceNamesStayInTheDataFolder()
{
    // An unknown name, two attempts to climb out of the data folder, and an empty name. All four
    // are refused with the same number.
    for (const char *name : {"NIX", "../../etc/passwd", "KORVEL/../../x", ""}) {
        RawClient client(m_shared->port());
        QJsonObject connect = Wire::request(1, Wire::Ops::Connect);
        connect.insert(QStringLiteral("namespace"), QString::fromUtf8(name));
        client.send(*Wire::encode(connect));
        QCOMPARE(errorNumber(client.answer()), int(ErrorNumber::UnknownNamespace));
    }
    // On PostgreSQL the namespaces and the audit are in the database: the folder keeps
    // only what is local.
    QCOMPARE(QDir(m_shared->dataDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             TestServer::usesPostgres() ? QStringList{"server.key"}
                                        : QStringList({"audit.db", "audit.db-shm", "audit.db-wal",
                                                       "korvel-server.lock", "namespaces", "server.key"}));
    QString error;
    // The storage knows only the KORVEL namespace.
    QCOMPARE(m_shared->storage()->namespaceNames(&error), QStringList{"KORVEL"});
}

void TestServerProcess::auditCommandPrintsEveryCall()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Logs in as ABC, so the printed lines name a user the test created.
    QVERIFY(server.addUser(QStringLiteral("ABC"), QStringLiteral("abc-kennwort")));
    QVERIFY(logInOnce(server.connectionString(), QStringLiteral("abc-kennwort")));
    {
        CacheFactory factory;
        QVERIFY(factory.Connect(server.connectionString()));
        xecute(factory, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"ABC\""));
        // The location LOC that each printed line shows comes from ^STAND($J).
        xecute(factory, QStringLiteral("S ^STAND($J)=\"LOC\""));
        xecute(factory, QStringLiteral("D ^%XTT"));
        try {
            // NIX is undefined, so the call throws ServerError. It is caught so the test
            // continues, and the failure is audited.
            xecute(factory, QStringLiteral("S P0=NIX"));
        } catch (const ServerError &) {
        }
    }
    // The block's end disconnects the job. This polls until the disconnect row is the last one, so
    // --audit sees every row.
    QTRY_COMPARE(server.audit().back().operation, QStringLiteral("disconnect"));

    QProcess print;
    // --audit prints the audit of the data folder and exits.
    print.start(builtProgram("korvel-server"), server.dataArguments() << QStringLiteral("--audit"));
    QVERIFY(print.waitForFinished(30000));
    QCOMPARE(print.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(print.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One printed line per audit row.
    QCOMPARE(lines.size(), server.audit().size());
    const QString xtt = lines.filter(QStringLiteral("D ^%XTT")).value(0);
    // Line format: user, then company, branch and location in parentheses, then class.method with
    // its argument.
    QVERIFY2(xtt.contains(QStringLiteral(
                 "ABC (Firma 1, Filiale 0, Standort LOC) call KV.Windows.Xecute(\"D ^%XTT\")")),
             qPrintable(xtt));
    // Quotes inside the printed argument are doubled. Exactly one line has that argument.
    QVERIFY2(lines.filter(QStringLiteral("PERSONAL=\"\"ABC\"\"")).size() == 1, qPrintable(lines.join('\n')));
    // The failed call is printed with its error number and text.
    QVERIFY2(lines.filter(QStringLiteral("-> Fehler 6: M6 Undefined local variable: NIX")).size() == 1,
             qPrintable(lines.join('\n')));
}

// A long answer that repeats an argument is stored once, as the place of that argument,
// and read back whole; a short one keeps its own column.
void TestServerProcess::echoedAnswerStoredOnce()
{
    QVERIFY(logInOnce(m_shared->connectionString()));
    const QList<AuditEntry> earlier = m_shared->audit();
    // Only rows after this seq belong to this test; the shared server also holds rows from other
    // tests.
    const qint64 before = earlier.isEmpty() ? 0 : earlier.back().seq;
    const QString capture = QStringLiteral("4711;1\r\n").repeated(1000);
    {
        CacheFactory factory;
        QVERIFY(factory.Connect(m_shared->connectionString()));
        std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
        // The long text comes back whole, followed by a short one.
        QCOMPARE(note->call(QStringLiteral("Echo"), {capture, QStringLiteral("1")}).toString(), capture);
        QCOMPARE(note->call(QStringLiteral("Echo"), {QStringLiteral("kurz")}).toString(),
                 QStringLiteral("kurz"));
    }
    QList<AuditEntry> echoes;
    // The shared server's audit holds other calls too, so only Echo rows are kept.
    for (const AuditEntry &e : m_shared->audit(before)) {
        if (e.member == QLatin1String("Echo"))
            echoes.append(e);
    }
    QCOMPARE(echoes.size(), 2);
    QCOMPARE(echoes[0].arguments, (QStringList{capture, QStringLiteral("1")}));
    QCOMPARE(echoes[0].answer, capture);
    QCOMPARE(echoes[1].answer, QStringLiteral("kurz"));
    // The stored columns are checked only in the SQLite audit file.
    if (m_shared->isPostgres())
        return;
    QStringList stored;
    {
        // A second, read-only connection with a busy timeout, because the server writes the same
        // file. The block destroys db and the query before removeDatabase.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("audit-file"));
        db.setDatabaseName(m_shared->dataDir() + QStringLiteral("/audit.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(
            q.exec(QStringLiteral("SELECT length(answer), answer_argument FROM audit WHERE seq IN (%1, %2) "
                                  "ORDER BY seq")
                       .arg(echoes[0].seq)
                       .arg(echoes[1].seq)));
        while (q.next())
            stored << q.value(0).toString() + QLatin1Char('/') + q.value(1).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("audit-file"));
    // The long echo has an empty answer column and answer_argument 1, its first argument. The
    // short one stores its 4 characters with answer_argument 0.
    QCOMPARE(stored, (QStringList{QStringLiteral("0/1"), QStringLiteral("4/0")}));
}

// A long argument is handed back and audited as the text it is, however the request
// spelt it: with the escapes our writer uses, or with others ("\u00fc", "\/", upper-case
// hex, spaces between the tokens).
void TestServerProcess::longArgumentsEchoedAsSentWhateverTheirEscapes()
{
    QVERIFY(logInOnce(m_shared->connectionString()));
    const QList<AuditEntry> earlier = m_shared->audit();
    const qint64 before = earlier.isEmpty() ? 0 : earlier.back().seq;
    RawClient client(m_shared->port());
    client.send(connectRequest(*m_shared) + message("{\"id\":2,\"op\":\"new\",\"class\":\"Test.Notiz\"}"));
    QCOMPARE(errorNumber(client.answer()), 0);
    const qint64 handle = resultOf(client.answer()).toInteger();
    QVERIFY(handle > 0);
    // The JSON spelling of "\r\n" repeated 100 times; text is its decoded form.
    const QByteArray lines = QByteArray("4711;1\\r\\n").repeated(100);
    const QString text = QStringLiteral("4711;1\r\n").repeated(100);
    struct Case
    {
        QByteArray written;
        QString text;
    };
    const Case cases[] = {
        {lines + "\\t\\u001f\\\"\\\\ \xc3\xbc", text + QStringLiteral("\t\u001f\"\\ \u00fc")},
        {lines + "\\u00fc\\/\\u001F\\u000a", text + QStringLiteral("\u00fc/\u001f\n")},
    };
    QList<QStringList> sent;
    for (const Case &c : cases) {
        // Written by hand with spaces between tokens, and id 3 each time, bypassing Wire::encode.
        client.send(message("{\"id\":3, \"op\":\"call\",\"handle\":" + QByteArray::number(handle) +
                            ",\"method\":\"Echo\",\"args\": [ \"" + c.written + "\" , \"1\" ] }"));
        const std::optional<QJsonObject> answer = client.answer();
        QVERIFY(answer);
        QCOMPARE(answer->value(QLatin1String("result")).toString(), c.text);
        sent.append(QStringList{c.text, QStringLiteral("1")});
    }
    QList<QStringList> audited;
    for (const AuditEntry &e : m_shared->audit(before)) {
        if (e.member == QLatin1String("Echo")) {
            audited.append(e.arguments);
            // The audited answer equals the decoded first argument.
            QCOMPARE(e.answer, e.arguments.value(0));
        }
    }
    // Audited in send order, and as decoded text rather than as the escapes sent.
    QCOMPARE(audited, sent);
}

void TestServerProcess::demoDataOnlyWhenMissing()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // ^FA is a system global: the administration writes it.
    QVERIFY(logInOnce(server.connectionString(), QStringLiteral("verwaltung")));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // Makes 2031 the second backtick-separated field, the business year.
    xecute(factory, QStringLiteral("S ^FA(0)=\"Eigene GmbH`2031`1\""));
    factory.Disconnect();

    server.stop();
    // Restarts on the same data folder with demo data enabled. The demo data is written only where
    // it is missing, so this record stays.
    QVERIFY(server.restart());
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$P(^FA(0),\"`\",2)")), QStringLiteral("2031"));
}

void TestServerProcess::faultsNeedTheFlag()
{
    TestServer::Options options;
    options.allowFaults = false;
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    // The server was started without fault injection allowed, so setFault is refused.
    QVERIFY(!server.setFault(FaultSpec::dropCommand(QStringLiteral("S"))));
    // The error text begins with the FaultsNotAllowed number.
    QVERIFY2(server.errorString().startsWith(QString::number(ErrorNumber::FaultsNotAllowed)),
             qPrintable(server.errorString()));
}

void TestServerProcess::idleConnectionsAreClosed()
{
    TestServer::Options options;
    // An idle limit of 1.
    options.extraArguments = QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));

    RawClient silent(server.port());
    RawClient dribbling(server.port());
    // A byte now and then is no request: the dribbling client is closed as well.
    const QByteArray request = message("{\"id\":1,\"op\":\"connect\",\"namespace\":\"KORVEL\"}");
    // One byte of a connect frame every 300 ms, at most 8 bytes over 2.4 s. The loop ends once the
    // server has closed the connection, and a partial frame does not keep it open.
    for (int i = 0; i < 8 && dribbling.connected(); ++i) {
        dribbling.send(request.mid(i, 1));
        QTest::qWait(300);
    }
    // silent never sent anything, but still receives an IdleTimeout answer before being closed.
    QCOMPARE(errorNumber(silent.answer()), int(ErrorNumber::IdleTimeout));
    QVERIFY(silent.closedByServer());
    QVERIFY(dribbling.closedByServer());

    // A client that keeps asking stays.
    CacheFactory factory;
    // A new connection that sends requests is served while the idle limit applies.
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=1")), QStringLiteral("1"));
}

void TestServerProcess::connectionCap()
{
    TestServer::Options options;
    // A limit of 2 connections at once.
    options.extraArguments = QStringList{QStringLiteral("--max-connections"), QStringLiteral("2")};
    TestServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    // The login's connection is gone before the places are counted.
    QTRY_COMPARE(server.audit().back().operation, QStringLiteral("disconnect"));

    CacheFactory first;
    CacheFactory second;
    CacheFactory third;
    QVERIFY(first.Connect(server.connectionString()));
    QVERIFY(second.Connect(server.connectionString()));
    // The third connection is refused while the first two are held.
    QVERIFY(!third.Connect(server.connectionString()));
    QVERIFY2(third.lastError().contains(QStringLiteral("höchstens 2")), qPrintable(third.lastError()));
    QCOMPARE(xecute(first, QStringLiteral("S P0=1")), QStringLiteral("1"));

    // The place is free once the server has noticed the end of the first job.
    first.Disconnect();
    // Closing frees the place only once the server notices, so the third client retries until it
    // connects.
    QTRY_VERIFY(third.IsConnected() || third.Connect(server.connectionString()));
}

QTEST_GUILESS_MAIN(TestServerProcess)
#include "TestServerProcess.moc"
