// Start-up of the client, each figure against its baseline in the same run:
//  - process start to the login dialog painted, against a bare Qt Widgets program
//    that shows one dialog, both started the same way and timed by the same hook;
//  - the login ("Anmelden", here by the command line) to the main window painted with
//    both lists filled, against the same server calls made in this process over the
//    client's connection layer (the session's login, then the two list calls).
// The client is the real korvel-mde, started with KORVEL_PAINT_PROBE=WINDOW:quit; it
// writes CLOCK_MONOTONIC stamps on stderr (platform/ProbeClock.h).
#include "BenchSupport.h"

#include "platform/CacheFactory.h"
#include "platform/ProbeClock.h"
#include "session/Connection.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "session/UserLogin.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

namespace {

Bench::Server *g_server = nullptr;
QTemporaryDir *g_home = nullptr;

// The stamps one run of a program wrote.
struct Stamps
{
    long long started = 0; // taken here just before the process was started
    long long login = 0;
    long long painted = 0;
};

QProcessEnvironment childEnvironment(const QString &probe)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVEL_PAINT_PROBE"), probe);
    env.insert(QStringLiteral("KORVEL_SETTINGS"), g_home->filePath(QStringLiteral("korvel-mde.ini")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), g_home->filePath(QStringLiteral("data")));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Runs program until its probe quits it; nullopt (and error set) when it did not.
std::optional<Stamps> runToPaint(const QString &program, const QStringList &args, const QString &probe,
                                 QString *error)
{
    QProcess process;
    process.setProcessEnvironment(childEnvironment(probe));
    process.setProgram(program);
    process.setArguments(args);
    Stamps stamps;
    stamps.started = ProbeClock::now();
    process.start();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        *error = program + QStringLiteral(" did not end by its probe: ") +
                 QString::fromLocal8Bit(process.readAllStandardError().right(400));
        return std::nullopt;
    }
    const QByteArray err = process.readAllStandardError();
    for (const QByteArray &line : err.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4 || fields[0] != "korvel-probe")
            continue;
        if (fields[1] == "mark" && fields[2] == "login")
            stamps.login = fields[3].toLongLong();
        else if (fields[1] == "paint")
            stamps.painted = fields[3].toLongLong();
    }
    if (stamps.painted == 0) {
        *error = program + QStringLiteral(" wrote no paint stamp: ") + QString::fromLocal8Bit(err.right(400));
        return std::nullopt;
    }
    return stamps;
}

void setIterationNanoseconds(benchmark::State &state, long long ns)
{
    state.SetIterationTime(double(ns) / 1e9);
}

// The stored login settings of a workstation whose server list entry is the bench's
// server, so the login dialog opens without asking for a server.
bool writeSettings(QString *error)
{
    QFile file(g_home->filePath(QStringLiteral("korvel-mde.ini")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("settings file");
        return false;
    }
    file.write(QStringLiteral("[Cache%20Login]\nLogin\\ServerObjekt=1\nLogin\\Server=127.0.0.1\n"
                              "Login\\Port=%1\nLogin\\Namespace=KORVEL\nLogin\\Firma=1\nLogin\\Filiale=0\n")
                   .arg(g_server->port())
                   .toUtf8());
    return true;
}

QStringList commandLineLogin()
{
    return {QStringLiteral("1"),      QStringLiteral("0"),         QStringLiteral("MUS"),
            QStringLiteral("muster"), QStringLiteral("127.0.0.1"), QString::number(g_server->port()),
            QStringLiteral("KORVEL")};
}

void loginDialogPainted(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto stamps =
            runToPaint(QStringLiteral(KORVEL_CLIENT_PROGRAM), {}, QStringLiteral("FMPass:quit"), &error);
        if (!stamps) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        setIterationNanoseconds(state, stamps->painted - stamps->started);
    }
}

void bareDialogPainted(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto stamps = runToPaint(QStringLiteral(KORVEL_BARE_DIALOG_PROGRAM), {},
                                       QStringLiteral("BareDialog:quit"), &error);
        if (!stamps) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        setIterationNanoseconds(state, stamps->painted - stamps->started);
    }
}

void mainWindowFilled(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto stamps = runToPaint(QStringLiteral(KORVEL_CLIENT_PROGRAM), commandLineLogin(),
                                       QStringLiteral("FMStart:quit"), &error);
        if (!stamps || stamps->login == 0) {
            state.SkipWithError(stamps ? "no login stamp" : qPrintable(error));
            return;
        }
        setIterationNanoseconds(state, stamps->painted - stamps->login);
    }
}

// The same requests as the client's login and its main window's two lists, through the
// session's connection in this process: the session's login, then setStandort,
// getDruckerOrt and getEtiketten. Each round forgets the login ticket, as a new client
// process has none.
void mainWindowCallsBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        const long long start = ProbeClock::now();
        resetSession();
        setProgramCommandLine(commandLineLogin().join(QLatin1Char(' ')));
        bool filled = false;
        if (user_anmeld()) {
            SessionValues &s = session();
            ServerWork work(QStringLiteral("bench"), ServerWork::Hold::ConnectionOnly);
            try {
                work.begin();
                std::unique_ptr<ServerObject> main = work.connection().New(TarvokMain::ClassName);
                main->call(QStringLiteral("setStandort"), QVariantList{s.SessionLocation});
                const QString printers =
                    main->call(QStringLiteral("getDruckerOrt"), QVariantList{s.SessionCompany}).toString();
                main.reset();
                const QString labels = TarvokMain::call(QStringLiteral("getEtiketten"), {s.SessionCompany});
                filled = !printers.isEmpty() && !labels.isEmpty();
                work.end();
            } catch (const std::exception &caught) {
                work.fail(caught);
            }
        }
        Disconnect();
        CacheFactory::forgetLoginTickets();
        const long long end = ProbeClock::now();
        if (!filled) {
            state.SkipWithError("login or lists failed");
            return;
        }
        setIterationNanoseconds(state, end - start);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Bench::Server server;
    QTemporaryDir home;
    QString error;
    g_server = &server;
    g_home = &home;
    // The baseline's login keeps its settings and program log out of the user's.
    qputenv("KORVEL_SETTINGS", QFile::encodeName(home.filePath(QStringLiteral("baseline.ini"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("baseline-data"))));
    if (!home.isValid() || !server.start(&error) || !writeSettings(&error)) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::RegisterBenchmark("start to login dialog painted|korvel-mde", loginDialogPainted)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("start to login dialog painted|baseline", bareDialogPainted)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anmelden to main window with both lists|korvel-mde", mainWindowFilled)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anmelden to main window with both lists|baseline", mainWindowCallsBaseline)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
