// The first-paint hook of the start-up benchmarks, on the real program against a real
// server, and its wait for a window to be ready.
#include "TestServer.h"

#include "platform/PaintProbe.h"

#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

long long monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Run
{
    int exitCode = -1;
    long long started = 0;
    QByteArray err;

    // The stamp of "korvel-probe KIND NAME N", 0 when there is none; -1 when twice.
    long long stamp(const QByteArray &kind, const QByteArray &name) const
    {
        long long found = 0;
        for (const QByteArray &line : err.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 4 && f[0] == "korvel-probe" && f[1] == kind && f[2] == name)
                found = found ? -1 : f[3].toLongLong();
        }
        return found;
    }
};

Run runClient(const QString &probe, const QStringList &args, const QString &home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVEL_PAINT_PROBE"), probe);
    env.insert(QStringLiteral("KORVEL_SETTINGS"), home + QStringLiteral("/korvel-mde.ini"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    Run run;
    run.started = monotonicNow();
    process.start(QStringLiteral(KORVEL_CLIENT_PROGRAM), args);
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.err = process.readAllStandardError();
    return run;
}

// stderr of this process into a file while it lives.
class CapturedStderr
{
public:
    CapturedStderr()
    {
        std::fflush(stderr);
        m_saved = dup(2);
        m_file.open();
        dup2(m_file.handle(), 2);
    }
    ~CapturedStderr() { restore(); }
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestPaintProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Read once by the process: set before anything asks.
        qputenv("KORVEL_PAINT_PROBE", "Probed");
        PaintProbe::installFromEnvironment();
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY(m_home.isValid());
        QFile settings(m_home.filePath(QStringLiteral("korvel-mde.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("[Cache%20Login]\nLogin\\ServerObjekt=1\nLogin\\Server=127.0.0.1\n"
                                      "Login\\Port=%1\nLogin\\Namespace=KORVEL\nLogin\\Firma=1\n"
                                      "Login\\Filiale=0\n")
                           .arg(m_server.port())
                           .toUtf8());
    }

    // Process start to the login dialog: one stamp after the start, no login yet.
    void loginDialogOfTheProgram()
    {
        const Run run = runClient(QStringLiteral("FMPass:quit"), {}, m_home.path());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const long long painted = run.stamp("paint", "FMPass");
        QVERIFY2(painted > run.started, run.err.constData());
        QCOMPARE(run.stamp("mark", "login"), 0);
    }

    // The command-line login to the main window: the stamp comes after the login and
    // after the second list's call, so the window was painted with its lists.
    void mainWindowAfterTheLoginWithItsLists()
    {
        const qint64 before = m_server.lastAuditSeq();
        const Run run = runClient(QStringLiteral("FMStart:quit"),
                                  {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("MUS"),
                                   QStringLiteral("muster"), QStringLiteral("127.0.0.1"),
                                   QString::number(m_server.port()), QStringLiteral("KORVEL")},
                                  m_home.path());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const long long login = run.stamp("mark", "login");
        const long long painted = run.stamp("paint", "FMStart");
        QVERIFY2(login > run.started && painted > login, run.err.constData());
        QStringList methods;
        for (const AuditEntry &entry : m_server.audit(before))
            methods.append(entry.member);
        QVERIFY2(methods.contains(QStringLiteral("getDruckerOrt")) &&
                     methods.contains(QStringLiteral("getEtiketten")),
                 qPrintable(methods.join(QLatin1Char(' '))));
    }

    // A window whose ready check says no is passed over until it says yes; then one
    // stamp, and no more for later paints.
    void paintsBeforeReadyDoNotCount()
    {
        QDialog window;
        window.setObjectName(QStringLiteral("Probed"));
        window.resize(200, 100);
        bool ready = false;
        PaintProbe::setReadyCheck(&window, [&ready] { return ready; });
        QByteArray beforeReady;
        {
            CapturedStderr err;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.repaint();
            QTest::qWait(50);
            beforeReady = err.text();
        }
        QVERIFY2(!beforeReady.contains("korvel-probe"), beforeReady.constData());
        CapturedStderr err;
        ready = true;
        window.repaint();
        QTest::qWait(50);
        window.repaint();
        QTest::qWait(50);
        const QByteArray text = err.text();
        QCOMPARE(text.count("korvel-probe paint Probed "), 1);
    }

private:
    TestServer m_server;
    QTemporaryDir m_home;
};

QTEST_MAIN(TestPaintProbe)
#include "TestPaintProbe.moc"
