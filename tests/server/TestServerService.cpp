// The service as systemd would run it, without a running systemd: the ExecStart line
// of the package's unit, as the unit's user, against a data folder made by the
// administration commands, with a notify socket to hear readiness on, and the
// restrictions NoNewPrivileges= and MemoryDenyWriteExecute= apply (prctl). Needs
// root to switch users; the service user is created when missing.

#include "TestEnvironment.h"
#include "TestLogin.h"

#include "platform/CacheFactory.h"
#include "server/ServerOptions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace {

const QString kUnit = QStringLiteral(KORVEL_SOURCE_DIR "/debian/korvel-server.service");

// The value of the first line "key=value" of the unit.
QString unitValue(const QString &unit, const QString &key)
{
    // Anchored with the multiline option, so only a key at the start of a line and directly
    // followed by "=" matches. For example, "User=svc" with key "User" gives "svc". A key the unit
    // lacks gives an empty string. The key is placed into the pattern unescaped, so it must be a
    // plain word.
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
    return line.match(unit).captured(1).trimmed();
}

// A datagram socket in place of systemd's notify socket.
class NotifySocket
{
public:
    // Binds at construction. If the path already exists, bind fails and bound() reports false.
    // Chmod 0666 lets the service, running under another uid, send to a socket made by root. A
    // path longer than sun_path minus one byte is cut, so the zero-initialised last byte stays the
    // terminator.
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        // SOCK_CLOEXEC keeps this descriptor out of the setpriv children that QProcess starts
        // later.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        memcpy(address.sun_path, native.constData(),
               size_t(qMin<qsizetype>(native.size(), sizeof address.sun_path - 1)));
        // bound() is true only when both steps succeed; the chmod is skipped when bind fails.
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                  ::chmod(native.constData(), 0666) == 0;
    }
    // Only the descriptor is closed. The socket file stays on disk until the enclosing
    // QTemporaryDir removes its tree.
    ~NotifySocket() { ::close(m_fd); }
    bool bound() const { return m_bound; }

    // Messages until one contains what, within ms; all that came.
    QString waitFor(const QString &what, int ms)
    {
        // Polls instead of blocking: recv with MSG_DONTWAIT returns at once, and when nothing
        // came, qWait runs the event loop for 50 ms. Each datagram is appended with a newline, so
        // separate "READY=1" and "STATUS=…" datagrams read as lines. Text already received counts
        // too: a later call returns at once if its text came earlier. On timeout it still returns
        // everything, and callers test contains themselves.
        const QDeadlineTimer deadline(ms);
        while (!m_received.contains(what) && !deadline.hasExpired()) {
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                m_received += QString::fromUtf8(buffer, n) + QLatin1Char('\n');
            else
                QTest::qWait(50);
        }
        return m_received;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    // Every datagram received so far, each ending in a newline. It is never cleared, so each
    // waitFor result includes all earlier messages.
    QString m_received;
};

} // namespace

// initTestCase resolves the service user's uid and gid once. runAs and the test slot then use them
// for setpriv and chown; the slot builds its own temporary tree.
class TestServerService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void execStartAsTheServiceUser();

private:
    // Runs a command as the service user.
    int runAs(const QStringList &command, const QByteArray &input = {}, QString *output = nullptr);
    // Passed to QProcess as the child-process modifier. It runs in the child before exec, so the
    // limits hold for setpriv and for the command it runs.
    static void restrictLikeTheUnit();

    std::unique_ptr<TestEnvironment> m_env;
    QString m_user;
    // Filled by initTestCase from the passwd entry. It goes to setpriv --reuid and to chown; the
    // gid beside it goes to --regid.
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// No-new-privileges and the MDWE flag are kept across exec, as under the unit. PDEATHSIG SIGKILL
// ends the child when its parent thread dies, so a crashed test leaves no service running.
void TestServerService::restrictLikeTheUnit()
{
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0); // no-op on kernels before 6.3
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void TestServerService::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    // Without root, setpriv cannot change uid and chown to the service user fails. The whole class
    // is therefore skipped rather than failed.
    if (::geteuid() != 0)
        QSKIP("switching to the service user needs root (as in CI)");
    QFile unitFile(kUnit);
    QVERIFY(unitFile.open(QIODevice::ReadOnly));
    const QString unit = QString::fromUtf8(unitFile.readAll());
    m_user = unitValue(unit, QStringLiteral("User"));
    QVERIFY(!m_user.isEmpty());
    if (!::getpwnam(m_user.toLocal8Bit().constData())) {
        // What the package's postinst does, with the tool every system has.
        QProcess add;
        // --user-group makes a group of the same name, which pw_gid picks up below. The home is
        // named but not created, because the test works in its own temporary tree.
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"),
                   QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                   QStringLiteral("/var/lib/korvel"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), m_user});
        // A failing or hung useradd (30 s) fails initTestCase and with it every test of the class.
        QVERIFY(add.waitForFinished(30000) && add.exitCode() == 0);
    }
    // Looked up again so that a user useradd has just created is found as well.
    const passwd *pw = ::getpwnam(m_user.toLocal8Bit().constData());
    QVERIFY(pw);
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
}

// The input is written and the write channel closed before waiting, so a command reading stdin
// sees end-of-file after the given bytes. --clear-groups drops root's supplementary groups,
// leaving only the service user's ids. If the command has not finished within 60 s, it returns -1
// and leaves output untouched. Otherwise output gets all of stdout followed by all of stderr, not
// interleaved.
int TestServerService::runAs(const QStringList &command, const QByteArray &input, QString *output)
{
    QProcess p;
    p.setChildProcessModifier(restrictLikeTheUnit);
    p.start(QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--reuid"), QString::number(m_uid), QStringLiteral("--regid"),
                        QString::number(m_gid), QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                command);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitCode();
}

void TestServerService::execStartAsTheServiceUser()
{
    // A world the service user may enter: the program, its configuration, the key
    // folder and the notify socket; the data folder made by the commands.
    QTemporaryDir root;
    // Owner rwx and others r-x: the service user can enter and read this tree but not write to its
    // top level.
    QVERIFY(QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::ExeOther));
    const QString program = root.filePath(QStringLiteral("korvel-server"));
    QVERIFY(QFile::copy(builtProgram("korvel-server"), program));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("etc"))));
    // The service user owns etc and lib because the server, running as that user, makes the key in
    // etc and the data folder under lib.
    QVERIFY(::chown(QFile::encodeName(root.filePath(QStringLiteral("etc"))).constData(), m_uid, m_gid) == 0);
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("lib"))));
    QVERIFY(::chown(QFile::encodeName(root.filePath(QStringLiteral("lib"))).constData(), m_uid, m_gid) == 0);
    // The data folder itself is not made here. It is created by the commands run as the service
    // user, and its owner and mode are checked at the end.
    const QString data = root.filePath(QStringLiteral("lib/korvel"));
    const QString config = root.filePath(QStringLiteral("korvel-server.conf"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // With port 0 the system picks a free port, and the test learns it from the STATUS
        // message.
        file.write(QStringLiteral("data = %1\nkey = %2\nlisten = 127.0.0.1:0\nidle-timeout = 900\n")
                       .arg(data, root.filePath(QStringLiteral("etc/server.key")))
                       .toUtf8());
        file.close();
        // Owned by root with mode 0644, so the service user can read the configuration but not
        // change it.
        QVERIFY(
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    }
    const QString password = QStringLiteral("dienst-kennwort");
    QString out;
    // Order matters: the user refers to department 10, which needs the namespace. Each command
    // gets the password and a newline on stdin; only "user add" reads it, through
    // --password-stdin.
    for (const QStringList &command :
         {QStringList{"namespace", "create", "KORVEL", "--company-name", "Dienst GmbH"},
          QStringList{"department", "add", "10", "--name", "Verkauf"},
          QStringList{"user", "add", "DIE", "--name", "Dora Dienst", "--pnr", "1", "--department", "10",
                      "--password-stdin"}}) {
        const int code = runAs(QStringList{program, QStringLiteral("--config"), config} + command,
                               password.toUtf8() + '\n', &out);
        QVERIFY2(code == 0, qPrintable(command.join(' ') + ": " + out));
    }

    // The unit's ExecStart with this tree's program and configuration.
    QFile unitFile(kUnit);
    QVERIFY(unitFile.open(QIODevice::ReadOnly));
    const QString unit = QString::fromUtf8(unitFile.readAll());
    // Because of Type=notify, readiness is judged by the notify socket and not by polling the
    // port.
    QCOMPARE(unitValue(unit, QStringLiteral("Type")), QStringLiteral("notify"));
    // Split on spaces with empty parts dropped. Quoted arguments are not handled, so the unit's
    // ExecStart must have none.
    QStringList execStart = unitValue(unit, QStringLiteral("ExecStart")).split(' ', Qt::SkipEmptyParts);
    QCOMPARE(execStart.value(0), QStringLiteral("/usr/bin/korvel-server"));
    execStart[0] = program;
    // configAt > 0 requires the configuration path to be an argument after the program slot, which
    // is replaced separately.
    const qsizetype configAt = execStart.indexOf(QStringLiteral("/etc/korvel/korvel-server.conf"));
    QVERIFY(configAt > 0);
    execStart[configAt] = config;

    NotifySocket notify(root.filePath(QStringLiteral("notify")));
    QVERIFY(notify.bound());
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), root.filePath(QStringLiteral("notify")));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR")); // a service has none
    service.setProcessEnvironment(environment);
    service.setChildProcessModifier(restrictLikeTheUnit);
    // stderr goes to a file that stands in for the journal. The journal lambda reads it on failure
    // and after the stop.
    service.setStandardErrorFile(root.filePath(QStringLiteral("journal")));
    // Wrapped in setpriv as in runAs, but without waiting, so the service keeps running.
    service.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid"), QString::number(m_uid), QStringLiteral("--regid"),
                              QString::number(m_gid), QStringLiteral("--clear-groups"),
                              QStringLiteral("--")} +
                      execStart);
    QVERIFY(service.waitForStarted());
    const QString ready = notify.waitFor(QStringLiteral("READY=1"), 60000);
    const auto journal = [&root]() {
        QFile file(root.filePath(QStringLiteral("journal")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Since waitFor ends each datagram with a newline, this matches one datagram
    // "READY=1\nSTATUS=…" or two datagrams in that order.
    QVERIFY2(ready.contains(QStringLiteral("READY=1\nSTATUS=bereit auf 127.0.0.1:")),
             qPrintable(ready + journal()));
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("bereit auf 127.0.0.1:(\\d+)")).match(ready);
    QVERIFY(port.hasMatch());

    // Serving: the health check and a client's login.
    QVERIFY2(runAs({program, QStringLiteral("--config"), config, QStringLiteral("health"),
                    QStringLiteral("--address"), QStringLiteral("127.0.0.1:") + port.captured(1)},
                   {}, &out) == 0,
             qPrintable(out));
    // The port goes in brackets, followed by the namespace name after the colon.
    const QString target = QStringLiteral("cn_iptcp:127.0.0.1[%1]:KORVEL").arg(port.captured(1));
    QVERIFY(logInOnce(target, password));

    // A clean stop on SIGTERM, as systemctl stop sends it.
    QVERIFY(::kill(pid_t(service.processId()), SIGTERM) == 0);
    QVERIFY(service.waitForFinished(30000));
    // A normal exit with code 0 shows the server handled SIGTERM itself instead of being killed by
    // it.
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    // STOPPING=1 may already be queued in the socket; the wait allows 5 s more.
    QVERIFY(notify.waitFor(QStringLiteral("STOPPING=1"), 5000).contains(QStringLiteral("STOPPING=1")));

    const QString log = journal();
    // The start line must name the configuration file and the data and key paths taken from it, so
    // the file's settings are shown to reach the server.
    for (const QString &line :
         QStringList{QStringLiteral("korvel-server %1 startet: --config %2 --data %3 --key %4")
                         .arg(ServerOptions::version(), config, data,
                              root.filePath(QStringLiteral("etc/server.key"))),
                     QStringLiteral("korvel-server: bereit auf 127.0.0.1:") + port.captured(1),
                     QStringLiteral("korvel-server: beendet (SIGTERM)")})
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral("\n---\n") + log));
    QVERIFY2(!log.contains(QStringLiteral("XDG_RUNTIME_DIR")) && !log.contains(password), qPrintable(log));

    // Everything the service made is its user's, for its user only.
    struct stat st = {};
    // Owned by the service uid with mode 0700, and 0600 for the namespace database below. The
    // owner comes from running as the service user, the modes from the program.
    QVERIFY(::stat(QFile::encodeName(data).constData(), &st) == 0);
    QCOMPARE(st.st_uid, m_uid);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QVERIFY(::stat(QFile::encodeName(data + QStringLiteral("/namespaces/KORVEL.db")).constData(), &st) == 0);
    QCOMPARE(st.st_uid, m_uid);
    QCOMPARE(int(st.st_mode & 0777), 0600);

    // Root working in the service's folder is sent to the service user.
    QProcess asRoot;
    // Run as root, without setpriv, on a folder owned by the service user. It is expected to stop
    // with exit 1 and a hint with "sudo -u" and the user.
    asRoot.start(program,
                 {QStringLiteral("--config"), config, QStringLiteral("user"), QStringLiteral("list")});
    QVERIFY(asRoot.waitForFinished(60000));
    QCOMPARE(asRoot.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(asRoot.readAllStandardError()).contains(QStringLiteral("sudo -u ") + m_user),
             "no hint at the owner");
}

QTEST_GUILESS_MAIN(TestServerService)
#include "TestServerService.moc"
