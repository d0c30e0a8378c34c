/*
 * Runs one korvel-server child process per test and reaches it from outside. prepare() decides
 * where the data goes: a temporary folder, plus a PostgreSQL database when that backend applies.
 * launch() starts the program and reads the port from the first stdout line. restart(), stop(),
 * kill() and killAfter() end or reuse that single QProcess. The other methods reach the running
 * server either over a fresh loopback TCP connection for control requests or by opening its
 * storage directly for audit rows, SQL and globals. Failures return false or an empty result and
 * leave their text in m_error.
 */
#include "TestServer.h"

#include "PgCluster.h"

#include "protocol/FrameReader.h"
#include "protocol/Wire.h"
#include "server/Credentials.h"
#include "server/ServerOptions.h"
#include "server/SqlDialect.h"
#include "server/Storage.h"
#include "server/m/MStore.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>

#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

namespace {

// Used once for the process to start and again, with a new deadline, for its ready line, so a
// launch can take up to twice this before failing.
constexpr int kStartTimeoutMs = 30000; // sanitizer builds start slowly

} // namespace

TestServer::TestServer() : TestServer(Options()) {}

TestServer::TestServer(Options options) : m_options(std::move(options)) {}

TestServer::~TestServer()
{
    stop();
}

bool TestServer::usesPostgres()
{
    // The environment is read only on the first call, and the answer is kept for the rest of the
    // test process.
    static const bool postgres = qgetenv("KORVEL_TEST_BACKEND") == "postgresql";
    return postgres;
}

bool TestServer::isPostgres() const
{
    // An explicit Sqlite or Postgres in the options overrides the environment variable.
    return m_options.backend == Backend::FromEnvironment ? usesPostgres()
                                                         : m_options.backend == Backend::Postgres;
}

bool TestServer::prepare()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // m_database is filled only while it is still empty, so prepare() before start(), or a later
    // restart(), keeps the same database instead of creating another.
    if (isPostgres() && m_database.isEmpty())
        m_database = m_options.database;
    if (isPostgres() && m_database.isEmpty()) {
        // Without a database from the options, one is created in the shared throwaway cluster; if
        // the cluster or the database cannot be had, the reason is left in m_error.
        PgCluster *cluster = PgCluster::instance(&m_error);
        if (!cluster)
            return false;
        m_database = cluster->createDatabase(&m_error);
        if (m_database.isEmpty())
            return false;
    }
    return true;
}

bool TestServer::start()
{
    // Port 0 lets the server pick its port; launch() reads the real one back from the ready line.
    return prepare() && launch(0);
}

bool TestServer::startOn(quint16 port)
{
    return prepare() && launch(port);
}

QStringList TestServer::dataArguments() const
{
    QStringList args{QStringLiteral("--data"), m_dir.path()};
    if (!m_database.isEmpty())
        args << QStringLiteral("--database") << m_database;
    return args;
}

std::optional<Storage> TestServer::storage()
{
    ServerOptions options;
    options.dataDir = m_dir.path();
    options.databaseConnection = m_database;
    return Storage::fromOptions(options, &m_error);
}

bool TestServer::restart()
{
    // A pending killAfter() thread is joined first, so it cannot signal a process that no longer
    // belongs to this object.
    joinKiller();
    if (m_process && m_process->state() != QProcess::NotRunning)
        stop();
    // Drops the old QProcess so that launch() builds a new one; m_port still holds the earlier
    // run's port, so the server comes back on it.
    m_process.reset();
    return launch(m_port);
}

bool TestServer::launch(quint16 port)
{
    // The listen address comes first, then the data arguments, the option flags, and
    // extraArguments last.
    QStringList args =
        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)} + dataArguments();
    if (m_options.demo)
        args << QStringLiteral("--demo");
    if (m_options.allowFaults)
        args << QStringLiteral("--allow-faults");
    if (m_options.testClasses)
        args << QStringLiteral("--test-classes");
    args << m_options.extraArguments;

    m_process = std::make_unique<QProcess>();
    // Append keeps the stderr of every run, across restart(), in one server.log. Either way stdout
    // stays on the read channel, where the ready line is read below.
    if (m_options.captureLog)
        m_process->setStandardErrorFile(m_logDir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    else
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes must not leave its server behind.
    m_process->setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(QStringLiteral(KORVEL_SERVER_PROGRAM), args);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("korvel-server did not start: %1").arg(m_process->errorString());
        return false;
    }
    // The server prints one line once it listens, with the port it got.
    static const QRegularExpression ready(QStringLiteral("bereit auf (\\S+):(\\d+),"));
    // A fresh deadline, so waiting for the ready line gets its own 30 s after the up to 30 s
    // allowed for starting.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process->canReadLine()) {
        // The wait is clamped to at least 1 ms, so a nearly spent deadline never passes 0 or -1,
        // which QIODevice reads as waiting without a timeout.
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired() ||
            !m_process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A line can arrive together with the exit or just as the wait ends, so an already
            // buffered line still counts.
            if (m_process->canReadLine())
                break;
            m_error =
                QStringLiteral("korvel-server did not get ready (exit code %1)").arg(m_process->exitCode());
            // The process is killed and reaped before returning, so no half-started server is left
            // running.
            m_process->kill();
            m_process->waitForFinished(5000);
            return false;
        }
    }
    const QString line = QString::fromUtf8(m_process->readLine());
    const QRegularExpressionMatch m = ready.match(line);
    if (!m.hasMatch()) {
        m_error = QStringLiteral("unexpected first line of korvel-server: %1").arg(line);
        return false;
    }
    m_port = quint16(m.captured(2).toUInt());
    return true;
}

QString TestServer::log() const
{
    QFile file(m_logDir.filePath(QStringLiteral("server.log")));
    // Returns empty text when there is no log file, for example without captureLog.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestServer::joinKiller()
{
    // A std::thread must be joined before it is reassigned or destroyed, or std::terminate is
    // called. kill(), killAfter(), stop() and restart() therefore call this first, and the
    // destructor does so through stop().
    if (m_killer.joinable())
        m_killer.join();
}

void TestServer::kill()
{
    joinKiller();
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        // Waits up to 10 s, so the process has normally ended by the time kill() returns.
        m_process->waitForFinished(10000);
    }
}

void TestServer::killAfter(int ms)
{
    joinKiller();
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // The thread gets only the pid, never the QProcess, so it touches no Qt object from another
    // thread; the signal goes through plain ::kill.
    const pid_t pid = pid_t(m_process->processId());
    m_killer = std::thread([pid, ms]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(pid, SIGKILL);
    });
}

void TestServer::stop()
{
    joinKiller();
    // There is nothing to signal when no process exists or it has already ended.
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        if (m_process)
            m_process->waitForFinished(1000);
        return;
    }
    // SIGTERM comes first, for an orderly shutdown; SIGKILL follows only if the server has not
    // ended after 10 s.
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void TestServer::terminate()
{
    // Signals only a running server and returns at once; pair it with waitForExit() to get the
    // exit code.
    if (isRunning())
        m_process->terminate();
}

int TestServer::waitForExit(int ms)
{
    // -1 covers three cases: no process, still running after ms, or an abnormal exit such as a
    // crash or SIGKILL. Only a normal exit yields its code.
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(ms))
        return -1;
    if (m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

bool TestServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 TestServer::processId() const
{
    // Returns 0 whenever the process is not in the Running state, including while it is still
    // starting.
    return isRunning() ? m_process->processId() : 0;
}

QString TestServer::connectionString(const QString &nameSpace) const
{
    return QStringLiteral("cn_iptcp:127.0.0.1[%1]:%2").arg(m_port).arg(nameSpace);
}

QList<AuditEntry> TestServer::audit(qint64 afterSeq)
{
    QString error;
    // Storage is opened anew on each call and read while the server keeps running.
    const std::optional<Storage> where = storage();
    const auto rows = where ? AuditLog::read(*where, afterSeq, &error) : std::nullopt;
    if (!rows) {
        m_error = error;
        return {};
    }
    return *rows;
}

QStringList TestServer::commands(qint64 job)
{
    QStringList lines;
    // Keeps only calls of Xecute; job 0 means every job.
    for (const AuditEntry &row : audit()) {
        if (row.operation == QLatin1String("call") && row.member == QLatin1String("Xecute") &&
            (job == 0 || row.job == job))
            lines.append(row.command());
    }
    return lines;
}

qint64 TestServer::lastAuditSeq()
{
    const QList<AuditEntry> rows = audit();
    // Reads the whole table and takes the last row's seq, or 0 when the table is empty; a later
    // audit(that seq) then returns only newer rows.
    return rows.isEmpty() ? 0 : rows.back().seq;
}

bool TestServer::setFault(const FaultSpec &fault)
{
    // Request id 1 on a fresh connection. Fault requests rely on the server's --allow-faults,
    // which Options::allowFaults passes.
    QJsonObject request = Wire::request(1, Wire::Ops::Fault);
    Wire::put(request, Wire::Fields::Action, QStringLiteral("set"));
    Wire::put(request, Wire::Fields::Fault, fault.toJson());
    return control(request);
}

bool TestServer::clearFaults()
{
    QJsonObject request = Wire::request(1, Wire::Ops::Fault);
    Wire::put(request, Wire::Fields::Action, QStringLiteral("clear"));
    return control(request);
}

bool TestServer::control(const QJsonObject &request)
{
    QTcpSocket socket;
    // Each control request opens its own connection, which is dropped when the method returns.
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(10000)) {
        m_error = socket.errorString();
        return false;
    }
    socket.write(*Wire::encode(request));
    FrameReader reader;
    // A single 10 s deadline covers the whole answer, however many reads it takes.
    const QDeadlineTimer deadline(10000);
    while (!reader.hasFrame()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            m_error = QStringLiteral("no answer to the control request");
            return false;
        }
        // Bytes are fed in as they arrive, so a frame may span several reads; a malformed stream
        // ends the request with the reader's error.
        if (!reader.feed(socket.readAll())) {
            m_error = reader.errorString();
            return false;
        }
    }
    // Only the first complete frame is taken as the answer.
    const std::optional<QJsonObject> answer = Wire::decode(*reader.next(), &m_error);
    if (!answer)
        return false;
    const QJsonObject error = answer->value(QLatin1String(Wire::Error)).toObject();
    // A non-empty error object in the answer turns into "number: text" in m_error and a false
    // result.
    if (!error.isEmpty()) {
        m_error = QStringLiteral("%1: %2")
                      .arg(error.value(QLatin1String(Wire::Number)).toInt())
                      .arg(error.value(QLatin1String(Wire::Text)).toString());
        return false;
    }
    return true;
}

QList<QStringList> TestServer::sql(const QString &statement, const QVariantList &binds,
                                   const QString &nameSpace)
{
    // Static and atomic, so every call from any thread gets its own connection name:
    // testserver-sql-0, then testserver-sql-1, and so on.
    static QAtomicInteger<int> counter;
    const std::optional<Storage> where = storage();
    if (!where)
        return {};
    // On SQLite each namespace is one file under namespaces/, and a missing file is reported
    // before the namespace is opened.
    if (!where->isPostgres() &&
        !QFileInfo::exists(m_dir.filePath(QStringLiteral("namespaces/%1.db").arg(nameSpace)))) {
        m_error = QStringLiteral("no namespace %1").arg(nameSpace);
        return {};
    }
    const QString name = QStringLiteral("testserver-sql-%1").arg(counter.fetchAndAddRelaxed(1));
    QList<QStringList> rows;
    bool created = false;
    if (where->openNamespace(name, nameSpace, false, &created, &m_error)) {
        // Passing false takes the connection that openNamespace() set up, without opening it
        // again.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QSqlQuery query(db);
        // Without binds the statement runs at once; with binds it is prepared, bound by position
        // and then executed.
        bool ok = binds.isEmpty() ? query.exec(statement) : query.prepare(statement);
        for (const QVariant &value : binds)
            query.addBindValue(value);
        ok = ok && (binds.isEmpty() || query.exec());
        if (!ok)
            m_error = query.lastError().text();
        // Every column value is turned into text; a statement that returns no result set yields no
        // rows.
        while (ok && query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i).toString());
            rows.append(row);
        }
    }
    // Called after the if block, so the query and database handles are already gone; it runs even
    // when opening failed.
    Storage::close(name);
    return rows;
}

std::optional<QString> TestServer::global(const QString &name, const QStringList &subscripts,
                                          const QString &nameSpace)
{
    // On PostgreSQL the store keeps subscripts and values encoded.
    const QString subs =
        isPostgres() ? SqlDialect::encodeText(mSubscriptText(subscripts)) : mSubscriptText(subscripts);
    // Name and encoded subscripts must match exactly, and no matching row gives nullopt. A null
    // subscript text is replaced by an empty one, so the bind value is a plain empty string.
    const QList<QStringList> rows =
        sql(QStringLiteral("SELECT value FROM globals WHERE name = ? AND subs = ?"),
            {name, subs.isNull() ? QStringLiteral("") : subs}, nameSpace);
    if (rows.isEmpty())
        return std::nullopt;
    // Only the first column of the first row is returned.
    return isPostgres() ? SqlDialect::decodeText(rows.front().value(0)) : rows.front().value(0);
}

bool TestServer::addUser(const QString &code, const QString &password, const QString &company)
{
    // The lookup key is computed with the server's own secret from its data folder, so the new
    // user is stored as the server stores its users.
    QFile secret(m_dir.filePath(QStringLiteral("server.key")));
    if (!secret.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no server.key");
        return false;
    }
    // Cleared first because success is judged by sql() leaving m_error empty; the INSERT itself
    // returns no rows.
    m_error.clear();
    sql(QStringLiteral(
            "INSERT INTO personal (firma, code, passwort, aktiv, fajn, pname, pnr, abtnr, dw, bergrp, "
            "suche) VALUES (?, ?, ?, 'J', 'J', ?, '', '10', '', 'FILIALE', ?)"),
        {company, code, Credentials::hashPassword(password), code,
         Credentials::lookupKey(secret.readAll(), company, password)});
    return m_error.isEmpty();
}
