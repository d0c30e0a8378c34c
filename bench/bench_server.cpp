// The client against a korvel-server on loopback: one Tarvok.Main call with a
// 1,000-line capture text, and a 500-row partner search. Baselines: the same bytes as
// a bare request and answer over a plain loopback socket, and the search's SQL run
// directly on the namespace's SQLite file. Then the login against 10,000 users with
// the login against the 6 demo users as baseline, and the Tarvok.Main call over TLS
// with the same call over plain TCP as baseline. Then a small call while another
// client prints to a printer that never reads, and while 20 logins run, each against
// the same call on an idle server; and 8 clients of small calls at once against the
// same on a server of one thread (--workers 0).

#include "BenchLoad.h"
#include "BenchLookup.h"
#include "BenchSupport.h"

#include "orders/FMLnrsu.h"
#include "orders/KorvelSu.h"
#include "platform/CacheConnection.h"
#include "platform/CacheFactory.h"
#include "platform/SettingsStore.h"
#include "protocol/FrameReader.h"
#include "protocol/Json.h"
#include "protocol/Wire.h"
#include "server/AuditLog.h"
#include "server/Credentials.h"
#include "session/Connection.h"
#include "session/SessionValues.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Bench::callOf;
using Bench::Load;
using Bench::newObject;
using Bench::readFrame;
using Bench::writeFully;

Bench::Server *g_server = nullptr;
Bench::Server *g_manyUsers = nullptr; // 10,000 more users in company 1
Bench::Server *g_tls = nullptr;       // the demo server with --tls-cert
QString g_tlsCa;                      // the CA that signed its certificate

QString captureOf(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("%1;%2\r\n").arg(10001 + i % 300).arg(i % 7 + 1);
    return text;
}

// --- one Tarvok.Main call

void tarvokCall(benchmark::State &state)
{
    CacheFactory factory;
    if (!factory.Connect(g_server->connectionString())) {
        state.SkipWithError("no connection");
        return;
    }
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    const QVariantList args{QStringLiteral("1"), captureOf(1000)};
    qint64 answered = 0;
    for (auto _ : state)
        answered += tarvok->call(QStringLiteral("ArtikelRegal"), args).toString().size();
    state.counters["answer chars"] = double(answered) / double(state.iterations());
}

// The same route with a method that does no work: the factory, the wire format, the
// job and the audit, without the article lookup. Logged in as a branch works (a
// stranger's long texts are audited as their digest only).
void echoCall(benchmark::State &state)
{
    CacheFactory factory;
    if (!factory.Connect(g_server->connectionString()) || !Bench::logIn(factory)) {
        state.SkipWithError("no connection or login");
        return;
    }
    std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
    const QVariantList args{captureOf(1000), QStringLiteral("1")};
    for (auto _ : state)
        benchmark::DoNotOptimize(note->call(QStringLiteral("Echo"), args));
}

// A request and its answer over a plain socket: the other end reads the frame and
// writes the answer back at once. alsoEach, when given, is more work of each round
// (false: it failed).
void plainRoundTrip(benchmark::State &state, const QByteArray &requestFrame, const QByteArray &answerFrame,
                    const std::function<bool()> &alsoEach = {})
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::thread peer([&]() {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        QByteArray payload;
        while (readFrame(fd, payload) &&
               writeFully(fd, answerFrame.constData(), size_t(answerFrame.size()))) {
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        state.SkipWithError("no loopback connection");
    QByteArray payload;
    for (auto _ : state) {
        if (!writeFully(fd, requestFrame.constData(), size_t(requestFrame.size())) ||
            !readFrame(fd, payload)) {
            state.SkipWithError("echo failed");
            break;
        }
        if (alsoEach && !alsoEach()) {
            state.SkipWithError("the work beside the round trip failed");
            break;
        }
    }
    ::close(fd);
    peer.join();
    ::close(listener);
}

QByteArray callFrame(const QString &method, const QVariantList &args)
{
    QJsonObject request = Wire::request(1, Wire::Ops::Call);
    request.insert(QStringLiteral("handle"), 1);
    request.insert(QStringLiteral("method"), method);
    request.insert(QStringLiteral("args"), QJsonArray::fromVariantList(args));
    return *Wire::encode(request);
}

// The bytes of the real ArtikelRegal call: the answer brings the capture back with a
// remark per line; the arguments, which the method leaves as they are, do not come back.
void tarvokCallBaseline(benchmark::State &state)
{
    const QVariantList args{QStringLiteral("1"), captureOf(1000)};
    CacheFactory factory;
    factory.Connect(g_server->connectionString());
    const QString reply =
        factory.New(QStringLiteral("Tarvok.Main"))->call(QStringLiteral("ArtikelRegal"), args).toString();
    plainRoundTrip(state, callFrame(QStringLiteral("ArtikelRegal"), args),
                   *Wire::encode(Wire::answer(1, reply)));
}

// The bytes of the Echo call: the capture goes out and comes back as the answer.
void echoCallBaseline(benchmark::State &state)
{
    const QVariantList args{captureOf(1000), QStringLiteral("1")};
    plainRoundTrip(state, callFrame(QStringLiteral("Echo"), args),
                   *Wire::encode(Wire::answer(1, captureOf(1000))));
}

// An audit table of its own, like the server's: the same columns and settings (write-ahead
// log, synchronous NORMAL), the same prepared insert. Qt's SQL connections belong to the
// thread that opened them.
class AuditRowTable
{
public:
    explicit AuditRowTable(const QString &path) : m_name(QStringLiteral("audit-row-floor"))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        QSqlQuery setup(db);
        m_insert = QSqlQuery(db);
        m_ready =
            db.open() && setup.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
            setup.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) &&
            setup.exec(QStringLiteral("PRAGMA wal_autocheckpoint=16384")) &&
            setup.exec(QStringLiteral(
                "CREATE TABLE audit (seq INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, "
                "job INTEGER NOT NULL, namespace TEXT NOT NULL, company TEXT NOT NULL, branch TEXT NOT NULL, "
                "\"user\" TEXT NOT NULL, location TEXT NOT NULL, class TEXT NOT NULL, operation TEXT NOT "
                "NULL, "
                "member TEXT NOT NULL, arguments TEXT NOT NULL, answer TEXT NOT NULL, "
                "error_number INTEGER NOT NULL, error_text TEXT NOT NULL, fault TEXT NOT NULL)")) &&
            m_insert.prepare(QStringLiteral(
                "INSERT INTO audit (time, job, namespace, company, branch, \"user\", location, class, "
                "operation, member, arguments, answer, error_number, error_text, fault) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS TEXT), CAST(? AS TEXT), ?, ?, ?)"));
    }
    ~AuditRowTable()
    {
        m_insert = QSqlQuery();
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // The row of a logged-in call of Test.Notiz, committed on its own; false when it failed.
    bool write(const QString &method, const QByteArray &argumentsJson, const QByteArray &answer)
    {
        // The time written as the server's audit writes it.
        const QVariantList values{AuditLog::timeText(QDateTime::currentDateTime()),
                                  2,
                                  QStringLiteral("KORVEL"),
                                  QStringLiteral("1"),
                                  QStringLiteral(""),
                                  QStringLiteral("MUS"),
                                  QStringLiteral(""),
                                  QStringLiteral("Test.Notiz"),
                                  QStringLiteral("call"),
                                  method,
                                  argumentsJson,
                                  answer,
                                  0,
                                  QStringLiteral(""),
                                  QStringLiteral("")};
        for (qsizetype i = 0; i < values.size(); ++i)
            m_insert.bindValue(int(i), values[i]);
        return m_ready && m_insert.exec();
    }

private:
    QString m_name;
    QSqlQuery m_insert;
    bool m_ready = false;
};

// The floor of a logged-in Echo call: its bytes over the plain socket, and its audit row
// inserted and committed alone, with the row's texts as the audit writes them: the
// arguments as a JSON array, the answer as it is, UTF-8. The server writes the row
// before the answer leaves; here the measuring thread writes it after the answer came,
// which costs the round the same.
void echoCallAuditRowBaseline(benchmark::State &state)
{
    const QString capture = captureOf(1000);
    const QVariantList args{capture, QStringLiteral("1")};
    QJsonArray texts;
    for (const QVariant &a : args)
        texts.append(a.toString());
    const QByteArray arguments = Json::write(texts);
    const QByteArray answer = capture.toUtf8();
    QTemporaryDir dir;
    AuditRowTable table(dir.filePath(QStringLiteral("audit.db")));
    plainRoundTrip(state, callFrame(QStringLiteral("Echo"), args), *Wire::encode(Wire::answer(1, capture)),
                   [&]() { return table.write(QStringLiteral("Echo"), arguments, answer); });
}

// --- login and TLS

// One login as the client makes it on a connected job: the user by password, the
// personnel record's Passwort.
void login(benchmark::State &state, Bench::Server *server, const QString &password)
{
    CacheFactory factory;
    if (!factory.Connect(server->connectionString())) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (!Bench::logIn(factory, password)) {
            state.SkipWithError("login failed");
            break;
        }
    }
}

void loginManyUsers(benchmark::State &state)
{
    login(state, g_manyUsers, QStringLiteral("kennwort-5000"));
}

void loginDemoUsers(benchmark::State &state)
{
    login(state, g_server, QStringLiteral("muster"));
}

void setTls(const QString &key, const QString &value)
{
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"), key, value);
}

void tarvokCallOver(benchmark::State &state, Bench::Server *server, bool tls)
{
    setTls(QStringLiteral("TLS"), tls ? QStringLiteral("1") : QStringLiteral("0"));
    setTls(QStringLiteral("TLSCA"), g_tlsCa);
    CacheFactory factory;
    const bool connected = factory.Connect(server->connectionString());
    setTls(QStringLiteral("TLS"), QStringLiteral("0"));
    if (!connected || !Bench::logIn(factory)) {
        state.SkipWithError(qPrintable(factory.lastError()));
        return;
    }
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    const QVariantList args{QStringLiteral("1"), captureOf(1000)};
    for (auto _ : state)
        benchmark::DoNotOptimize(tarvok->call(QStringLiteral("ArtikelRegal"), args));
}

void tarvokCallTls(benchmark::State &state)
{
    tarvokCallOver(state, g_tls, true);
}

void tarvokCallPlain(benchmark::State &state)
{
    tarvokCallOver(state, g_server, false);
}

// 10,000 users X0000 … X9999 with the passwords kennwort-0 … kennwort-9999, each with
// its lookup key under the server's secret. Hashing 10,000 passwords would take
// minutes, so they share one argon2id hash; the login verifies only the hash of the
// user its key finds, and that user (X5000) has the hash of its own password.
bool addUsers(Bench::Server &server, QString *error)
{
    QFile keyFile(server.dataDir() + QStringLiteral("/server.key"));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no server.key");
        return false;
    }
    const QByteArray secret = keyFile.readAll();
    const QString shared = Credentials::hashPassword(QStringLiteral("gemeinsam"));
    const QString own = Credentials::hashPassword(QStringLiteral("kennwort-5000"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("users"));
        db.setDatabaseName(server.namespaceFile());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            *error = QStringLiteral("namespace file not writable");
            return false;
        }
        db.transaction();
        QSqlQuery q(db);
        q.prepare(
            QStringLiteral("INSERT INTO personal (firma, code, passwort, aktiv, fajn, pname, pnr, abtnr, dw, "
                           "bergrp, suche) VALUES ('1', ?, ?, 'J', 'J', ?, ?, '10', '', 'FILIALE', ?)"));
        for (int i = 0; i < 10000; ++i) {
            const QString password = QStringLiteral("kennwort-%1").arg(i);
            q.addBindValue(QStringLiteral("X%1").arg(i, 4, 10, QLatin1Char('0')));
            q.addBindValue(i == 5000 ? own : shared);
            q.addBindValue(QStringLiteral("Benutzer %1").arg(i));
            q.addBindValue(QString::number(20000 + i));
            q.addBindValue(Credentials::lookupKey(secret, QStringLiteral("1"), password));
            if (!q.exec()) {
                *error = QStringLiteral("insert failed");
                return false;
            }
        }
        db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("users"));
    return true;
}

// A CA and a certificate for 127.0.0.1 in dir, by the openssl command.
bool makeCertificates(const QString &dir, QString *error)
{
    auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("openssl"), args);
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        *error = QStringLiteral("openssl: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    };
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
               QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                           QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                           QStringLiteral("-subj"), QStringLiteral("/CN=Bench CA")}) &&
           run(QStringList{QStringLiteral("req")} + ec +
               QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                           QStringLiteral("server.csr"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=127.0.0.1")}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")});
}

// --- the 500-row partner search

// The whole search of the supplier window: the server call, the conversion of the
// rows and the list.
void partnerSearchWindow(benchmark::State &state)
{
    resetSession();
    SessionValues &s = session();
    s.SessionServerAddress = QStringLiteral("127.0.0.1");
    s.SessionPort = QString::number(g_server->port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionLocation = QStringLiteral("02");
    {
        FMLnrsu window;
        window.show();
        window.findChild<QLineEdit *>(QStringLiteral("SKBEZ"))->setText(QStringLiteral("MÜL"));
        for (auto _ : state) {
            getlnrsu();
            QCoreApplication::processEvents();
        }
        if (supplierHits[KorvelSu::kMaxPartnerHits].number.isEmpty())
            state.SkipWithError("not 500 rows");
    }
    Disconnect();
}

void partnerSearchBaseline(benchmark::State &state)
{
    Bench::onNamespaceFile(*g_server, [&state](const Bench::RunStatement &run) {
        Bench::partnerStatement(state, QStringLiteral("CAST(nummer AS INTEGER)"), run);
    });
}

// --- a label call: 1,000 lines of one label each, printed to PDF before the reply,
// against the same call on a printer whose output is switched off.

// A printer like PR-KASSE-1 with the output "aus", written straight into the namespace.
bool addSilentPrinter()
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("printer"));
        db.setDatabaseName(g_server->namespaceFile());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        ok = db.open() &&
             QSqlQuery(db).exec(QStringLiteral(
                 "INSERT OR REPLACE INTO drucker (firma, name, pos, etikett_artikel, etikett_regal, "
                 "ausgabe) VALUES ('1', 'PR-AUS', 99, '5', '7', 'aus')"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("printer"));
    return ok;
}

void labelCall(benchmark::State &state, const QString &printer, const QString &expected)
{
    CacheFactory factory;
    if (!factory.Connect(g_server->connectionString()) || !addSilentPrinter()) {
        state.SkipWithError("no connection or printer");
        return;
    }
    QString capture;
    for (int i = 0; i < 1000; ++i)
        capture += QStringLiteral("%1;1\r\n").arg(10001 + i % 300);
    const QVariantList args{QStringLiteral("1"), capture, printer, QString()};
    for (auto _ : state) {
        std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
        const QString reply = tarvok->call(QStringLiteral("ArtikelEtikett"), args).toString();
        if (!reply.contains(expected)) {
            state.SkipWithError(qPrintable(reply.left(300)));
            return;
        }
    }
}

void labelCallPdf(benchmark::State &state)
{
    labelCall(state, QStringLiteral("PR-KASSE-1"), QStringLiteral("1000 Etiketten auf PR-KASSE-1 (PDF "));
}

void labelCallOff(benchmark::State &state)
{
    labelCall(state, QStringLiteral("PR-AUS"), QStringLiteral("ausgeschaltet"));
}

// --- one client's slow work beside the others

Bench::Server *g_busy = nullptr;      // the demo server with PR-LAGER on a printer that never reads
Bench::Server *g_oneThread = nullptr; // the demo server with --workers 0
quint16 g_stuckPort = 0;              // that printer: it takes connections and never a byte

// A listening socket with a small receive buffer whose connections are never taken.
int listenStuck()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    g_stuckPort = ntohs(address.sin_port);
    return fd;
}

bool setOutput(Bench::Server &server, const QString &printer, const QString &output)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("output"));
        db.setDatabaseName(server.namespaceFile());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery q(db);
        ok = db.open() && q.prepare(QStringLiteral("UPDATE drucker SET ausgabe = ? WHERE name = ?"));
        q.addBindValue(output);
        q.addBindValue(printer);
        ok = ok && q.exec() && q.numRowsAffected() > 0;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("output"));
    return ok;
}

// The small request: a short Echo, as the client sends it.
void smallCalls(benchmark::State &state, Bench::Server &server)
{
    CacheFactory factory;
    if (!factory.Connect(server.connectionString())) {
        state.SkipWithError("no connection");
        return;
    }
    try {
        std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
        const QVariantList args{QStringLiteral("klein"), QStringLiteral("1")};
        for (auto _ : state)
            benchmark::DoNotOptimize(note->call(QStringLiteral("Echo"), args));
    } catch (const ServerError &e) {
        state.SkipWithError(qPrintable(QStringLiteral("%1: %2").arg(e.number).arg(e.text)));
    }
}

void smallCallIdle(benchmark::State &state)
{
    smallCalls(state, *g_server);
}

// Another client prints 2,000 labels to the printer that never reads, again whenever
// its answer (the deadline's failure) comes.
void smallCallStuckPrinter(benchmark::State &state)
{
    QString lines;
    for (int i = 0; i < 20; ++i)
        lines += QStringLiteral("%1;100\r\n").arg(10001 + i % 16);
    Load load;
    if (!load.add(g_busy->port(), Bench::ticketOf(*g_busy), newObject(QStringLiteral("Tarvok.Main")),
                  [&lines](qint64 handle) {
                      return callOf(
                          handle, QStringLiteral("ArtikelEtikett"),
                          QJsonArray{QStringLiteral("1"), lines, QStringLiteral("PR-LAGER"), QString()});
                  })) {
        state.SkipWithError("no printing peer");
        return;
    }
    load.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the printer's buffers fill
    smallCalls(state, *g_busy);
    if (!load.stop())
        state.SkipWithError("the printing peer broke down");
}

// 20 other connections prove a password (argon2id) again and again, before their login
// as the client does it (a proof of a logged-in job would renew the process's ticket).
// The proofs of a run's peers go on after they left, so the workers stay busy from the
// first run on.
void smallCallLoginStorm(benchmark::State &state)
{
    QJsonObject search = Wire::request(0, Wire::Ops::Query);
    search.insert(QStringLiteral("class"), QStringLiteral("KV.ParPersEdv"));
    search.insert(QStringLiteral("query"), QStringLiteral("UserViaPasswort"));
    Load load;
    for (int i = 0; i < 20; ++i) {
        if (!load.add(g_busy->port(), QString(), search, [](qint64 handle) {
                QJsonObject r = Wire::request(0, Wire::Ops::Execute);
                r.insert(QStringLiteral("handle"), handle);
                r.insert(QStringLiteral("args"),
                         QJsonArray{QStringLiteral("muster"), QStringLiteral("1"), QString()});
                return r;
            })) {
            state.SkipWithError("no login peer");
            return;
        }
    }
    load.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    smallCalls(state, *g_busy);
    if (!load.stop())
        state.SkipWithError("a login peer broke down");
}

// 8 clients, each 10 short Echo calls one after the other, all at once. The baseline is
// the same against --workers 0, the server on one thread: a ratio of at most 1 means
// as many calls per second or more.
void eightClientsWorkers(benchmark::State &state)
{
    Bench::eightClients(state, {g_server});
}

void eightClientsOneThread(benchmark::State &state)
{
    Bench::eightClients(state, {g_oneThread});
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench::Server server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_server = &server;
    {
        // The clients below work as MUS: this login's ticket serves their connects.
        CacheFactory first;
        if (!first.Connect(server.connectionString()) || !Bench::logIn(first)) {
            std::fprintf(stderr, "bench_server: demo login failed\n");
            return 1;
        }
    }
    Bench::Server manyUsers;
    if (!manyUsers.start(&error) || !addUsers(manyUsers, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_manyUsers = &manyUsers;
    QTemporaryDir certificates;
    if (!makeCertificates(certificates.path(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_tlsCa = certificates.filePath(QStringLiteral("ca.pem"));
    QTemporaryDir settings;
    qputenv("KORVEL_SETTINGS", QFile::encodeName(settings.filePath(QStringLiteral("settings.ini"))));
    Bench::Server tls;
    if (!tls.start(&error,
                   {QStringLiteral("--tls-cert"), certificates.filePath(QStringLiteral("server.pem")),
                    QStringLiteral("--tls-key"), certificates.filePath(QStringLiteral("server.key"))})) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_tls = &tls;
    // The servers of the slow work beside the loop: the default workers, with PR-LAGER on
    // a printer that never reads, and one thread (--workers 0).
    const int stuck = listenStuck();
    Bench::Server busy;
    Bench::Server oneThread;
    // Each run of a benchmark opens its load's connections anew, and a printing job
    // whose client left stays until its deadline: more than 64 from loopback at once.
    if (stuck < 0 || !busy.start(&error, {QStringLiteral("--max-per-address"), QStringLiteral("1000")}) ||
        !oneThread.start(&error, {QStringLiteral("--workers"), QStringLiteral("0")}) ||
        !setOutput(busy, QStringLiteral("PR-LAGER"), QStringLiteral("zpl:127.0.0.1:%1").arg(g_stuckPort))) {
        std::fprintf(stderr, "bench_server: the servers of the load did not start: %s\n", qPrintable(error));
        return 1;
    }
    for (Bench::Server *s : {&busy, &oneThread}) {
        CacheFactory first;
        if (!first.Connect(s->connectionString()) || !Bench::logIn(first)) {
            std::fprintf(stderr, "bench_server: demo login failed\n");
            return 1;
        }
    }
    g_busy = &busy;
    g_oneThread = &oneThread;
    benchmark::RegisterBenchmark("Tarvok.Main call, 1,000 lines|CacheFactory+korvel-server", tarvokCall)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tarvok.Main call, 1,000 lines|baseline", tarvokCallBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "Test.Notiz.Echo call, 1,000 lines, no work on the server|CacheFactory+korvel-server", echoCall)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Test.Notiz.Echo call, 1,000 lines, no work on the server|baseline",
                                 echoCallBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "Test.Notiz.Echo call, 1,000 lines, against its bytes and audit row|CacheFactory+korvel-server",
        echoCall)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "Test.Notiz.Echo call, 1,000 lines, against its bytes and audit row|baseline",
        echoCallAuditRowBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("label call, 1,000 lines|PDF output", labelCallPdf)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("label call, 1,000 lines|baseline", labelCallOff)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("partner search, 500 rows|KkrSuche result set", [](benchmark::State &s) {
        Bench::partnerResultSet(s, g_server->connectionString());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("partner search, 500 rows|getlnrsu in FMLnrsu", partnerSearchWindow)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("partner search, 500 rows|baseline", partnerSearchBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("login, 10,000 users|UserViaPasswort+Passwort, 10,000 users", loginManyUsers)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("login, 10,000 users|baseline", loginDemoUsers)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tarvok.Main call over TLS, 1,000 lines|TLS", tarvokCallTls)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tarvok.Main call over TLS, 1,000 lines|baseline", tarvokCallPlain)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("small call while a printer never reads|one client prints",
                                 smallCallStuckPrinter)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("small call while a printer never reads|baseline", smallCallIdle)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("small call while 20 logins run|20 logins", smallCallLoginStorm)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("small call while 20 logins run|baseline", smallCallIdle)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("8 clients, 10 small calls each|workers", eightClientsWorkers)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("8 clients, 10 small calls each|baseline", eightClientsOneThread)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::close(stuck);
    return 0;
}
