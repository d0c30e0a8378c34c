#pragma once

#include "protocol/FaultSpec.h"
#include "server/AuditLog.h"
#include "server/Storage.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <optional>
#include <thread>

// A real korvel-server for one test: built beside the tests, a temporary data
// folder, a free loopback port. Stopped (SIGTERM, then SIGKILL) by the destructor.
//
// It stores in SQLite, or, when the environment variable KORVEL_TEST_BACKEND is
// "postgresql", in a database of its own of a throwaway PostgreSQL cluster (PgCluster.h):
// ctest registers the server suites a second time so ("…-postgresql"). The data folder
// then holds only the label files and server.key.
//
//   TestServer server;
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   CacheFactory factory;
//   QVERIFY(factory.Connect(server.connectionString()));
class TestServer
{
public:
    enum class Backend {
        FromEnvironment, // KORVEL_TEST_BACKEND
        Sqlite,
        Postgres,
    };

    struct Options
    {
        bool demo = true;        // namespace KORVEL with demo data
        bool allowFaults = true; // setFault() works
        bool testClasses = true; // class Test.Notiz
        QStringList extraArguments;
        bool captureLog = false; // stderr kept for log() instead of passed on
        Backend backend = Backend::FromEnvironment;
        QString database; // PostgreSQL: this database instead of a new one
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();

    // Whether the servers of this test process store in PostgreSQL.
    static bool usesPostgres();
    bool isPostgres() const;
    // PostgreSQL: the server's --database, made by prepare(); empty on SQLite.
    QString databaseConnection() const { return m_database; }
    // Where the server stores, as administration code reads it (valid after start()).
    std::optional<Storage> storage();
    // The arguments that point a korvel-server command at this server's data: --data,
    // and --database on PostgreSQL.
    QStringList dataArguments() const;

    // Starts the server and waits until it listens; false and errorString() on failure.
    bool start();
    // Only the storage, for administration commands before the first start: the data
    // folder, and on PostgreSQL the database (start() does it too).
    bool prepare();
    // Starts the server on a given port (one a stopped server had, say).
    bool startOn(quint16 port);
    // Starts it again on the same data folder and port (after kill() or stop()).
    bool restart();
    // SIGKILL, as a crash would; waits for the end.
    void kill();
    // SIGKILL from another thread after ms: cuts a call the test thread is blocked in.
    void killAfter(int ms);
    // SIGTERM and wait (SIGKILL after 10 s).
    void stop();
    // SIGTERM without waiting, and the wait for the end: the exit code, or -1 when the
    // server did not end within ms or crashed.
    void terminate();
    int waitForExit(int ms);
    bool isRunning() const;
    // The server's process id (0 when it does not run), e.g. to read its memory use.
    qint64 processId() const;

    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dir.path(); }
    // "cn_iptcp:127.0.0.1[PORT]:NAMESPACE"
    QString connectionString(const QString &nameSpace = QStringLiteral("KORVEL")) const;
    QString errorString() const { return m_error; }
    // What the server logged (stderr) so far, with captureLog.
    QString log() const;

    // The audit table in order, rows after afterSeq.
    QList<AuditEntry> audit(qint64 afterSeq = 0);
    // Xecute command lines in order, of one job or (0) of all.
    QStringList commands(qint64 job = 0);
    qint64 lastAuditSeq();

    bool setFault(const FaultSpec &fault);
    bool clearFaults();

    // Runs SQL on a namespace database and answers the rows as texts (empty and
    // errorString() on failure). The server keeps running meanwhile.
    QList<QStringList> sql(const QString &statement, const QVariantList &binds = {},
                           const QString &nameSpace = QStringLiteral("KORVEL"));
    // Adds an active user to the personnel records, its password stored as the server
    // stores it (hash and lookup key under the server's secret).
    bool addUser(const QString &code, const QString &password, const QString &company = QStringLiteral("1"));
    // A global's value straight from the database, e.g. global("STAND", {"3"}).
    std::optional<QString> global(const QString &name, const QStringList &subscripts = {},
                                  const QString &nameSpace = QStringLiteral("KORVEL"));

    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

private:
    bool launch(quint16 port);
    bool control(const QJsonObject &request);
    void joinKiller();

    Options m_options;
    QTemporaryDir m_dir;
    QTemporaryDir m_logDir;
    std::unique_ptr<QProcess> m_process;
    QString m_database;
    quint16 m_port = 0;
    QString m_error;
    std::thread m_killer;
};

// A case about what only SQLite has (a file of the data folder, a PRAGMA): skipped,
// with the reason, when the suite runs on PostgreSQL.
#define SKIP_ON_POSTGRES(why)                                                                                \
    do {                                                                                                     \
        if (TestServer::usesPostgres())                                                                      \
            QSKIP(why);                                                                                      \
    } while (false)
