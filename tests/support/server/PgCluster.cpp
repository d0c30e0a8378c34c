/*
 * Starts a private PostgreSQL server for one test process and hands out fresh databases on it.
 * instance() creates the single PgCluster lazily and remembers a failed start, so later calls fail
 * fast with the same message. start() runs in a fixed order: it clears folders of dead runs,
 * writes the owner pid, runs initdb, rewrites pg_hba.conf, forks the postmaster, polls pg_isready
 * and creates the two login roles. The tools and the postmaster all pass through
 * becomeClusterAccount, so they switch to the postgres account under root and die with this
 * process; stop(), reached from the destructor, reaps the postmaster.
 */
#include "PgCluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every tool runs as kBin plus its name, so this string must end in a slash.
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
// Holds the pid of the test process that made the folder; removeStaleClusters reads it to tell
// live runs from dead ones.
const QString kOwnerFile = QStringLiteral("owner.pid");
// Bounds each single tool run in runTool and, separately, the whole wait for the postmaster to
// accept connections.
constexpr int kStartTimeoutMs = 60000;

// The account the cluster runs as: postgres when we are root, else ourselves.
struct Account
{
    // While false, every uid and gid change is left out; it is set only when running as root and a
    // postgres account exists.
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// As root without a postgres account, drop stays false and everything runs as root.
Account clusterAccount()
{
    Account a;
    if (::geteuid() != 0)
        return a;
    if (const passwd *pw = ::getpwnam("postgres")) {
        a.drop = true;
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
    }
    return a;
}

// In the child, between fork and exec: only async-signal-safe calls.
void becomeClusterAccount(const Account &a)
{
    // Groups and gid are changed before the uid, since after setuid the process may no longer
    // change them; any failure ends the child with 126 instead of letting it exec.
    if (a.drop) {
        if (::setgroups(1, &a.gid) != 0 || ::setgid(a.gid) != 0 || ::setuid(a.uid) != 0)
            ::_exit(126);
    }
    // After the change of user, which clears it: the cluster ends with this process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Only the given path itself changes owner, not its contents; without a drop this succeeds without
// touching anything.
bool chownTree(const QString &path, const Account &a)
{
    return !a.drop || ::chown(QFile::encodeName(path).constData(), a.uid, a.gid) == 0;
}

// Folders of runs that were killed: their process is gone, the postmaster with it.
void removeStaleClusters()
{
    const QDir temp(QDir::tempPath());
    for (const QString &name :
         temp.entryList({QStringLiteral("korvel-pg-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile owner(temp.filePath(name + QLatin1Char('/') + kOwnerFile));
        // A folder without a readable owner file is left in place.
        if (!owner.open(QIODevice::ReadOnly))
            continue;
        // An unparsable pid reads as 0 and keeps the folder.
        const qint64 pid = owner.readAll().trimmed().toLongLong();
        owner.close();
        // A pid with no /proc entry marks a dead run: owner.pid holding 4711 with no /proc/4711
        // removes the whole folder.
        if (pid > 0 && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            QDir(temp.filePath(name)).removeRecursively();
    }
}

} // namespace

PgCluster *PgCluster::instance(QString *error)
{
    // Both statics live until exit, so the destructor, and with it stop(), runs during static
    // destruction.
    static std::unique_ptr<PgCluster> cluster;
    static QString failure;
    // A non-empty failure prevents any retry: every later call gets the first error again.
    if (!cluster && failure.isEmpty()) {
        std::unique_ptr<PgCluster> fresh(new PgCluster());
        if (fresh->start(&failure))
            cluster = std::move(fresh);
    }
    // error is written only when there is no cluster; a successful call leaves it untouched.
    if (!cluster)
        *error = failure;
    return cluster.get();
}

PgCluster::~PgCluster()
{
    stop();
}

QString PgCluster::socketDir() const
{
    return m_dir.filePath(QStringLiteral("sock"));
}

int PgCluster::runTool(const QString &program, const QStringList &arguments, QString *output) const
{
    // The account is applied in the child before exec, so tools run as the same user as the
    // postmaster and can use its folders.
    const Account account = clusterAccount();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    process.setChildProcessModifier([account]() { becomeClusterAccount(account); });
    process.start(kBin + program, arguments);
    // A tool that does not finish within kStartTimeoutMs, or never started, is killed and reported
    // as -1 with QProcess's error text.
    if (!process.waitForFinished(kStartTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        if (output)
            *output = QStringLiteral("%1 hängt oder fehlt: %2").arg(program, process.errorString());
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    // A crash also counts as -1, so callers can treat any non-zero result as failure.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool PgCluster::start(QString *error)
{
    removeStaleClusters();
    // QTemporaryDir creates the folder on construction; invalid means it could not be created.
    if (!m_dir.isValid()) {
        *error = QStringLiteral("kein temporäres Verzeichnis für PostgreSQL");
        return false;
    }
    const Account account = clusterAccount();
    QFile owner(m_dir.filePath(kOwnerFile));
    // Written first so that a later run can remove this folder even if this one dies during
    // initdb.
    if (!owner.open(QIODevice::WriteOnly) || owner.write(QByteArray::number(qint64(::getpid()))) < 0) {
        *error = QStringLiteral("%1 lässt sich nicht schreiben").arg(owner.fileName());
        return false;
    }
    owner.close();
    QDir(m_dir.path()).mkdir(QStringLiteral("sock"));
    // postgres must be able to write in m_dir, where initdb creates data, and in sock, where the
    // server puts its socket.
    if (!chownTree(m_dir.path(), account) || !chownTree(socketDir(), account)) {
        *error = QStringLiteral("%1 lässt sich nicht dem Benutzer postgres geben").arg(m_dir.path());
        return false;
    }
    QString output;
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // Trust authentication and the fixed superuser postgres let the admin connections below log in
    // without a password; --no-sync skips flushing to disk.
    if (runTool(QStringLiteral("initdb"),
                {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
                 QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                 QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--no-sync")},
                &output) != 0) {
        *error = QStringLiteral("initdb fehlgeschlagen: %1").arg(output);
        return false;
    }
    // One role logs in with a password (the server's password file), every other
    // without, over the socket only.
    QFile hba(data + QStringLiteral("/pg_hba.conf"));
    // Truncate replaces initdb's file; PostgreSQL uses the first matching line, so korvel_pw meets
    // the scram line before the catch-all trust.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hba.write("local all korvel_pw scram-sha-256\nlocal all all trust\n") < 0) {
        *error = QStringLiteral("pg_hba.conf lässt sich nicht schreiben");
        return false;
    }
    hba.close();

    // An empty listen_addresses turns TCP off and leaves only the socket in socketDir.
    std::vector<std::string> args{QString(kBin + QStringLiteral("postgres")).toStdString(),
                                  "-D",
                                  data.toStdString(),
                                  "-k",
                                  socketDir().toStdString(),
                                  "-p",
                                  std::to_string(kPort),
                                  "-c",
                                  "listen_addresses=",
                                  "-c",
                                  "fsync=off",
                                  "-c",
                                  "synchronous_commit=off",
                                  "-c",
                                  "full_page_writes=off",
                                  "-c",
                                  "max_connections=300",
                                  "-c",
                                  "shared_buffers=32MB"};
    // For profiling the database's side (bench/README.md): a launcher put before the
    // postmaster, such as valgrind with its options, words split at spaces.
    const QStringList launcher =
        QString::fromLocal8Bit(qgetenv("KORVEL_PG_LAUNCHER")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Inserting at the front from the last word to the first keeps the launcher's order: words a b
    // give a b postgres -D ….
    for (qsizetype i = launcher.size() - 1; i >= 0; --i)
        args.insert(args.begin(), launcher[i].toStdString());
    // These pointers into args stay valid only while args is unchanged; the closing nullptr is
    // what execvp needs.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Prepared before fork, so the child only passes existing buffers to open and exec.
    const std::string log = m_dir.filePath(QStringLiteral("postgres.log")).toStdString();
    // Taken before fork so the child can tell whether its parent died before the death signal was
    // armed.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = QStringLiteral("fork fehlgeschlagen");
        return false;
    }
    if (pid == 0) {
        // O_CLOEXEC closes this descriptor at exec while the copies on 1 and 2 stay open; if the
        // log cannot be opened, the server keeps the inherited outputs.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        becomeClusterAccount(account);
        // A parent already gone when the death signal was armed would never trigger it, so the
        // child exits instead of running on unowned.
        if (::getppid() != parent)
            ::_exit(1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    m_postmaster = pid;

    const QDeadlineTimer deadline(kStartTimeoutMs);
    // pg_isready exits 0 once the server accepts connections; it is polled every 100 ms.
    while (runTool(QStringLiteral("pg_isready"),
                   {QStringLiteral("-q"), QStringLiteral("-h"), socketDir(), QStringLiteral("-p"),
                    QString::number(kPort)},
                   nullptr) != 0) {
        int status = 0;
        // A postmaster that already exited, or a passed deadline, ends the wait with the server
        // log as the error text.
        if (::waitpid(m_postmaster, &status, WNOHANG) == m_postmaster || deadline.hasExpired()) {
            m_postmaster = 0;
            QFile file(QString::fromStdString(log));
            file.open(QIODevice::ReadOnly);
            *error =
                QStringLiteral("PostgreSQL ist nicht gestartet: %1").arg(QString::fromUtf8(file.readAll()));
            return false;
        }
        QThread::msleep(100);
    }
    // ON_ERROR_STOP makes psql exit non-zero at the first failing statement, so a failed CREATE
    // ROLE is reported.
    if (runTool(QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), adminConninfo(),
                 QStringLiteral("-c"), QStringLiteral("CREATE ROLE korvel LOGIN"), QStringLiteral("-c"),
                 QStringLiteral("CREATE ROLE korvel_pw LOGIN PASSWORD '%1'")
                     .arg(QLatin1String(PasswordRolePassword))},
                &output) != 0) {
        *error = QStringLiteral("Rollen nicht angelegt: %1").arg(output);
        return false;
    }
    return true;
}

void PgCluster::stop()
{
    // 0 means never started or already reaped, so calling stop() again does nothing.
    if (m_postmaster <= 0)
        return;
    // Fast shutdown; the data are thrown away anyway.
    ::kill(m_postmaster, SIGINT);
    // Polls up to 100 times every 100 ms, about ten seconds, before SIGKILL and a blocking wait.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(m_postmaster, &status, WNOHANG) == m_postmaster) {
            m_postmaster = 0;
            return;
        }
        ::usleep(100 * 1000);
    }
    ::kill(m_postmaster, SIGKILL);
    ::waitpid(m_postmaster, nullptr, 0);
    m_postmaster = 0;
}

QString PgCluster::conninfo(const QString &database, const QString &role) const
{
    // The socket folder is an absolute path, and libpq treats a host starting with a slash as a
    // Unix socket directory.
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
        .arg(socketDir())
        .arg(kPort)
        .arg(database, role);
}

QString PgCluster::adminConninfo(const QString &database) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres")
        .arg(socketDir())
        .arg(kPort)
        .arg(database);
}

QString PgCluster::createDatabase(QString *error, const QString &owner)
{
    // A per-cluster counter gives each call a new name, korvel_test_1, korvel_test_2 and so on; it
    // advances even when CREATE fails.
    const QString name = QStringLiteral("korvel_test_%1").arg(++m_databases);
    QString output;
    if (runTool(QStringLiteral("psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), adminConninfo(),
                 QStringLiteral("-c"), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, owner)},
                &output) != 0) {
        *error = QStringLiteral("CREATE DATABASE fehlgeschlagen: %1").arg(output);
        return QString();
    }
    // An empty string marks failure, with the reason in *error.
    return conninfo(name, owner);
}
