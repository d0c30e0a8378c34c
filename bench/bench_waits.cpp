// The window while it waits for the server. How long giving up on a server that never
// answers takes, against a plain wait of three connect limits and the two pauses; and
// the longest gap between two paints of the main window during a 10 s call, against
// the same 10 s with nothing under way. Both use manual time: the figure is the time
// to the message, or the longest gap.

#include "BenchSupport.h"

#include "platform/DialogService.h"
#include "platform/SettingsStore.h"
#include "platform/Waiting.h"
#include "protocol/FaultSpec.h"
#include "session/Connection.h"
#include "session/MCommand.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Set in main before any benchmark runs; paintGap points the session at this server and sets the
// delay fault on it.
Bench::Server *g_server = nullptr;

// Also stored as the connect limit setting in main; the baseline assumes the same one second.
constexpr int kConnectLimitSeconds = 1;
// Hundredths of a second, so 100 is the one-second pause named in the benchmark titles.
constexpr int kPauseHundredths = 100;
// The server holds the slow command this long; the idle baseline waits kSlowCallMs / 10 = 1000
// hundredths, the same 10 s.
constexpr int kSlowCallMs = 10000;

// A listening socket with backlog 0 that never accepts, filled by one connection:
// every further connect hangs until its limit.
class SilentEndpoint
{
public:
    SilentEndpoint()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays 0, so bind takes a free port, which getsockname then reads back into
        // address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // ok reports only whether the filler connected; after that, the backlog of 0 makes the
        // next connect wait.
        m_ok = ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~SilentEndpoint()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    bool ok() const { return m_ok; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
    bool m_ok = false;
};

// Notes when the first message box comes and stops the connect there.
class StopAtFirstMessage : public DialogService
{
public:
    // Set for each iteration by giveUpOnSilentServer; while it is null, no time is recorded.
    QElapsedTimer *clock = nullptr;
    qint64 firstMessageMs = -1;

    // Only the first message's time is kept. Waiting::cancel then stops the connect, and the box
    // counts as answered Ok. The other overrides show nothing and change no cursor.
    MessageResult message(QWidget *, const MessageRequest &) override
    {
        if (firstMessageMs < 0 && clock)
            firstMessageMs = clock->elapsed();
        Waiting::cancel();
        return MessageResult::Ok;
    }
    std::optional<QString> openFile(QWidget *, const FileRequest &) override { return std::nullopt; }
    std::optional<QString> saveFile(QWidget *, const FileRequest &) override { return std::nullopt; }
    void execModal(QWidget *) override {}
    void setWaitCursor(bool) override {}
    void resetCursor() override {}
    void beep() override {}
};

void pointSessionAt(quint16 port)
{
    resetSession();
    SessionValues &s = session();
    s.SessionServerAddress = QStringLiteral("127.0.0.1");
    s.SessionPort = QString::number(port);
    s.SessionUser = QStringLiteral("MUS");
    s.SessionLocation = QStringLiteral("02");
    // Called after every address, port, user and location field has been filled in.
    s.buildConnectionString();
}

void giveUpOnSilentServer(benchmark::State &state)
{
    SilentEndpoint silent;
    if (!silent.ok()) {
        state.SkipWithError("no silent endpoint");
        return;
    }
    StopAtFirstMessage dialogs;
    // The stub receives the connect's messages until install(nullptr) at the end removes it.
    DialogService::install(&dialogs);
    for (auto _ : state) {
        pointSessionAt(silent.port());
        // Each wait between attempts becomes a fixed one-second pause, and the argument is
        // ignored, so the figure depends only on the limits and these pauses.
        session().connectWait = [](int) { WaitHundredths(kPauseHundredths); };
        QElapsedTimer clock;
        dialogs.clock = &clock;
        dialogs.firstMessageMs = -1;
        clock.start();
        // Once the stub cancels the wait, Connect may throw ServerError; it is caught so that the
        // iteration can still record its time.
        try {
            Connect(false);
        } catch (const ServerError &) {
            // stopped at the message
        }
        if (dialogs.firstMessageMs < 0) {
            state.SkipWithError("no message");
            break;
        }
        // Milliseconds to seconds, as SetIterationTime expects.
        state.SetIterationTime(double(dialogs.firstMessageMs) / 1000.0);
    }
    DialogService::install(nullptr);
    resetSession();
}

void giveUpBaseline(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // 3 × 1 × 100 + 2 × 100 = 500 hundredths, so 5 s: three connect limits and the two pauses
        // between them.
        WaitHundredths(3 * kConnectLimitSeconds * 100 + 2 * kPauseHundredths);
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
    }
}

// The longest time between two paints of a window that asks to be repainted every
// 20 ms, like an animation would.
class PaintWatch : public QObject
{
public:
    // The ticker is wired up here but only runs between start() and stop(); each tick asks the
    // window to repaint.
    explicit PaintWatch(QWidget *window) : m_window(window)
    {
        window->installEventFilter(this);
        m_ticker.setInterval(20);
        connect(&m_ticker, &QTimer::timeout, window, [window] { window->update(); });
    }
    void start()
    {
        m_last = -1;
        m_maxGap = 0;
        m_clock.start();
        m_ticker.start();
    }
    qint64 stop()
    {
        m_ticker.stop();
        // The tail from the last paint to stop counts as a gap too. For paints at 20 and 45 ms and
        // a stop at 100 ms, the gaps are 20, 25 and 55, so the result is 55. With no paint at all,
        // the whole elapsed time is returned.
        return m_last < 0 ? m_clock.elapsed() : qMax(m_maxGap, m_clock.elapsed() - m_last);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            const qint64 now = m_clock.elapsed();
            // The first paint is measured from start(), because m_last below 0 counts as 0.
            m_maxGap = qMax(m_maxGap, now - (m_last < 0 ? 0 : m_last));
            m_last = now;
        }
        // Returning false lets the window still receive and handle its paint.
        return false;
    }

private:
    QWidget *m_window;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_maxGap = 0;
};

void paintGap(benchmark::State &state, bool duringCall)
{
    FMStart window;
    window.show();
    PaintWatch watch(&window);
    pointSessionAt(g_server->port());
    const QString command = QStringLiteral("S P0=\"langsam\"");
    // The delay fault is set only for the during-call case; if the server refuses it, the
    // benchmark is skipped.
    if (duringCall && !g_server->setFault(FaultSpec::delayCommand(command, kSlowCallMs).toJson())) {
        state.SkipWithError("fault not set");
        return;
    }
    for (auto _ : state) {
        bool failed = false;
        watch.start();
        if (duringCall)
            dbCall(command, failed);
        else
            WaitHundredths(kSlowCallMs / 10);
        const qint64 gap = watch.stop();
        if (failed) {
            state.SkipWithError("call failed");
            break;
        }
        state.SetIterationTime(double(gap) / 1000.0);
    }
    // The session is dropped after the loop so that the next benchmark starts from a fresh one.
    Disconnect();
    resetSession();
}

void paintGapDuringCall(benchmark::State &state)
{
    paintGap(state, true);
}

void paintGapIdle(benchmark::State &state)
{
    paintGap(state, false);
}

} // namespace

int main(int argc, char **argv)
{
    // This must come before QApplication is constructed; offscreen lets the run go on without a
    // display unless a platform is already chosen.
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
    // Stores the connect limit under the login group, so Connect gives up after
    // kConnectLimitSeconds.
    SettingsStore::write(QStringLiteral("Cache Login"), QStringLiteral("Login"),
                         QStringLiteral("Verbindungszeitlimit"), QString::number(kConnectLimitSeconds));

    benchmark::RegisterBenchmark("silent server, to \"nicht erreichbar\" (limit 1 s, pauses 1 s)|Connect",
                                 giveUpOnSilentServer)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("silent server, to \"nicht erreichbar\" (limit 1 s, pauses 1 s)|baseline",
                                 giveUpBaseline)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("longest gap between paints of FMStart, 10 s|during a 10 s call",
                                 paintGapDuringCall)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("longest gap between paints of FMStart, 10 s|baseline", paintGapIdle)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
