/*
 * Keeps a per-thread chain of nested waits, each running its own QEventLoop, and reports them to
 * the single installed display only on the application's main thread. The constructor pushes a
 * wait onto the chain and the destructor pops it, so waits must end in the reverse order of their
 * creation. cancel() sets a per-thread flag and quits every loop on the chain. The flag is cleared
 * only when no wait and no Cancellable is alive, so one press ends everything still running.
 */
#include "platform/Waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

// Shared by all threads, but display() hands it out only on the user interface thread.
WaitDisplay *g_display = nullptr;
// Per thread: a worker thread's connection (load tests, tools) waits on its own, and
// only the user interface thread shows its waits.
thread_local Waiting::Wait *g_innermost = nullptr;
thread_local int g_cancellables = 0;
thread_local bool g_cancelled = false;

qint64 nowMs()
{
    // Starts at the first call; its values are only used as differences, never as times of day.
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

WaitDisplay *display()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() ? g_display : nullptr;
}

} // namespace

WaitDisplay *WaitDisplay::current()
{
    return g_display;
}

void WaitDisplay::install(WaitDisplay *display)
{
    g_display = display;
}

namespace Waiting {

Wait::Wait(const QString &text, const WaitInput *input)
    : m_text(text), m_startedMs(nowMs()), m_outer(g_innermost)
{
    if (!m_outer && g_cancellables == 0)
        g_cancelled = false; // a press of an earlier wait does not end this one
    g_innermost = this;
    if (WaitDisplay *shown = display()) {
        if (m_outer)
            shown->waitProgress(m_text, 0);
        else
            shown->waitStarted(m_text, input);
    }
    // The seconds count from the start of the wait, across every until() of it.
    m_tick.setInterval(1000);
    // Only the innermost wait reports, so an outer wait's timer stays silent while a nested one
    // runs.
    QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] {
        WaitDisplay *shown = display();
        if (shown && g_innermost == this)
            shown->waitProgress(m_text, seconds());
    });
    m_tick.start();
}

Wait::~Wait()
{
    // Restoring m_outer is right only because waits end in the reverse order they began.
    g_innermost = m_outer;
    if (m_outer) {
        if (WaitDisplay *shown = display())
            shown->waitProgress(m_outer->m_text, m_outer->seconds());
        return;
    }
    if (g_cancellables == 0)
        g_cancelled = false;
    if (WaitDisplay *shown = display())
        shown->waitFinished();
}

int Wait::seconds() const
{
    return int((nowMs() - m_startedMs) / 1000);
}

Result Wait::until(const QDeadlineTimer &deadline)
{
    if (g_cancelled)
        return Result::Cancelled;
    if (deadline.hasExpired())
        return Result::TimedOut;

    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    if (!deadline.isForever())
        limit.start(int(qBound<qint64>(0, deadline.remainingTime(), qint64(24) * 3600 * 1000)));

    m_loop.exec();

    // Cancellation is checked before the deadline, so a press wins when both hold at once.
    if (g_cancelled)
        return Result::Cancelled;
    if (deadline.hasExpired())
        return Result::TimedOut;
    return Result::Woken;
}

void cancel()
{
    // A cancel with no wait and no Cancellable alive is dropped, so it cannot end a later wait.
    if (!g_innermost && g_cancellables == 0)
        return;
    g_cancelled = true;
    for (Wait *wait = g_innermost; wait; wait = wait->m_outer)
        wait->m_loop.quit();
}

bool cancelled()
{
    return g_cancelled;
}

bool active()
{
    return g_innermost != nullptr;
}

Cancellable::Cancellable()
{
    // Only the first Cancellable taken outside any wait clears a leftover flag; nested ones keep
    // it.
    if (g_cancellables++ == 0 && !g_innermost)
        g_cancelled = false;
}

Cancellable::~Cancellable()
{
    if (--g_cancellables == 0 && !g_innermost)
        g_cancelled = false;
}

} // namespace Waiting
