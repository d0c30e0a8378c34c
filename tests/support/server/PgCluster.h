#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// A throwaway PostgreSQL cluster for the tests of one test process: initdb in a
// temporary folder, the server listening on a Unix socket there (no TCP), run as the
// unprivileged user postgres when the tests run as root (PostgreSQL refuses root).
//
// It starts with the first database asked for and stops when the process ends. The
// postmaster is this process's child with a parent-death signal, so a test that
// crashes or is killed by its ctest time limit takes it along; the folder of such a
// run is removed by the next one. Made for speed, not safety: fsync is off.
class PgCluster
{
public:
    // The process's cluster, started on first use; nullptr and *error when it cannot start.
    static PgCluster *instance(QString *error);

    // A new, empty database owned by the role korvel (no superuser) or korvel_pw (logs
    // in with the password kPassword only); answers its libpq connection data.
    QString createDatabase(QString *error, const QString &owner = QStringLiteral("korvel"));
    static constexpr char PasswordRolePassword[] = "geheim-fuer-tests";
    // Connection data for a database of the cluster as a role (korvel, korvel_pw).
    QString conninfo(const QString &database, const QString &role = QStringLiteral("korvel")) const;
    // Connection data as the cluster's superuser, for the tests' own setup.
    QString adminConninfo(const QString &database = QStringLiteral("postgres")) const;
    QString socketDir() const;
    int port() const { return kPort; }
    // Runs a program of PostgreSQL's (psql, pg_dump, …) as the cluster's owner with
    // arguments; answers its exit code, output in *output.
    int runTool(const QString &program, const QStringList &arguments, QString *output) const;

    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

private:
    PgCluster() = default;
    bool start(QString *error);
    void stop();

    static constexpr int kPort = 5432; // on a socket of our own folder: never taken
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/korvel-pg-XXXXXX")};
    pid_t m_postmaster = 0;
    int m_databases = 0;
};
