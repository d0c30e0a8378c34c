#include "server/SideWork.h"

#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long the end waits for an outbox's thread to stop once its task was let go:
// every wait of a printer output looks at the task every 100 ms.
constexpr auto kStopWait = std::chrono::seconds(2);

// The loop answers every client and must get the processor first when it needs it:
// work beside it runs a few steps nicer, so a storm of password proofs or a large
// label job on all cores leaves the others' small calls quick.
constexpr int kNicer = 5;

void runNicer()
{
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    // Linux gives each thread its own nice value; a failure only keeps the default.
    const int now = ::getpriority(PRIO_PROCESS, ::gettid());
    ::setpriority(PRIO_PROCESS, ::gettid(), qMin(19, now + kNicer));
}

} // namespace

struct SideWork::State
{
    enum Phase : int { Waiting, Running, Ended, LetGo };

    quint64 id = 0;
    QDeadlineTimer deadline{QDeadlineTimer::Forever}; // of the work
    std::atomic<int> phase{Waiting};
    std::atomic<bool> failed{false};         // work threw
    std::function<void(const Watch &)> work; // the worker's
    std::function<void()> done;              // the loop's
    std::function<void(Reason)> letGo;       // the loop's
};

// The way back from the workers to the loop, closed when the loop's side ends: a
// worker that is still busy then has nobody to tell.
class SideWork::Gate
{
public:
    explicit Gate(SideWork *owner) : m_owner(owner) {}

    void post(quint64 id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(
                m_owner, [owner = m_owner, id]() { owner->ended(id); }, Qt::QueuedConnection);
    }

    void close()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    SideWork *m_owner;
};

struct SideWork::Outbox
{
    std::mutex mutex; // guards the three below
    std::condition_variable drained;
    std::deque<std::shared_ptr<State>> queue;
    bool draining = false; // its thread is at work
    std::thread thread;
};

namespace {

// Runs a task's work unless it was let go first; answers whether it ended by itself
// (not let go meanwhile).
bool runWork(SideWork::State &state, const std::shared_ptr<const SideWork::State> &watched)
{
    int phase = SideWork::State::Waiting;
    if (!state.phase.compare_exchange_strong(phase, SideWork::State::Running))
        return false;
    try {
        state.work(SideWork::Watch(watched));
    } catch (...) {
        // Out of memory while rendering, say: the loop hears of it as a failure.
        state.failed = true;
    }
    state.work = nullptr; // its data (labels, passwords) go now, not with the task
    phase = SideWork::State::Running;
    return state.phase.compare_exchange_strong(phase, SideWork::State::Ended);
}

} // namespace

QDeadlineTimer SideWork::Watch::deadline() const
{
    return m_state->deadline;
}

bool SideWork::Watch::letGo() const
{
    return m_state->phase.load() == State::LetGo;
}

SideWork::SideWork(int workers, QObject *parent)
    : QObject(parent), m_workers(workers), m_gate(std::make_shared<Gate>(this))
{
    m_pool.setMaxThreadCount(qMax(1, workers));
}

SideWork::~SideWork()
{
    close();
}

int SideWork::close()
{
    if (m_closed)
        return 0;
    m_closed = true;
    m_gate->close();
    // Work not yet started never starts.
    for (auto &[id, state] : m_pending)
        state->phase.store(State::LetGo);
    m_pending.clear();
    m_pool.waitForDone(); // computing always ends by itself, within a fraction of a second
    int left = 0;
    for (auto &[name, outbox] : m_outboxes) {
        std::unique_lock<std::mutex> lock(outbox->mutex);
        if (!outbox->drained.wait_for(lock, kStopWait, [&outbox]() { return !outbox->draining; })) {
            outbox->thread.detach();
            ++left;
            continue;
        }
        lock.unlock();
        if (outbox->thread.joinable())
            outbox->thread.join();
    }
    m_outboxes.clear();
    return left;
}

std::shared_ptr<SideWork::State> SideWork::add(Task task, QDeadlineTimer deadline)
{
    auto state = std::make_shared<State>();
    state->id = m_nextId++;
    state->deadline = deadline;
    state->work = std::move(task.work);
    state->done = std::move(task.done);
    state->letGo = std::move(task.letGo);
    if (!runsInline())
        m_pending.emplace(state->id, state);
    return state;
}

void SideWork::compute(Task task)
{
    std::shared_ptr<State> state = add(std::move(task), QDeadlineTimer(QDeadlineTimer::Forever));
    if (runsInline()) {
        runWork(*state, state);
        finishInline(*state);
        return;
    }
    m_pool.start([state, gate = m_gate]() {
        runNicer();
        if (runWork(*state, state))
            gate->post(state->id);
    });
}

void SideWork::print(const QString &outbox, QDeadlineTimer deadline, Task task)
{
    const QDeadlineTimer workDeadline =
        deadline.isForever() ? deadline : QDeadlineTimer(qMax<qint64>(0, deadline.remainingTime() - GraceMs));
    std::shared_ptr<State> state = add(std::move(task), workDeadline);
    if (runsInline()) {
        runWork(*state, state);
        finishInline(*state);
        return;
    }
    std::shared_ptr<Outbox> &box = m_outboxes[outbox];
    if (!box)
        box = std::make_shared<Outbox>();
    {
        const std::lock_guard<std::mutex> lock(box->mutex);
        box->queue.push_back(state);
        if (!box->draining) {
            box->draining = true;
            // The outbox's last thread has said it is done; it only has to return.
            if (box->thread.joinable())
                box->thread.join();
            box->thread = std::thread(&SideWork::drain, box, m_gate);
        }
    }
    if (!deadline.isForever()) {
        // Precise: a coarse timer may fire a twentieth early, before the work's own end.
        QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())),
                           Qt::PreciseTimer, this, [this, id = state->id]() { letGo(id, Reason::Deadline); });
    }
}

void SideWork::drain(std::shared_ptr<Outbox> outbox, std::shared_ptr<Gate> gate)
{
    runNicer();
    for (;;) {
        std::shared_ptr<State> state;
        {
            const std::lock_guard<std::mutex> lock(outbox->mutex);
            if (outbox->queue.empty()) {
                outbox->draining = false;
                outbox->drained.notify_all();
                return;
            }
            state = std::move(outbox->queue.front());
            outbox->queue.pop_front();
        }
        if (runWork(*state, state))
            gate->post(state->id);
    }
}

void SideWork::ended(quint64 id)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const std::shared_ptr<State> state = it->second;
    finished(state, !state->failed, Reason::Failed);
}

bool SideWork::letGo(quint64 id, Reason why)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return false;
    const std::shared_ptr<State> state = it->second;
    int phase = state->phase.load();
    while (phase == State::Waiting || phase == State::Running) {
        if (state->phase.compare_exchange_weak(phase, State::LetGo)) {
            finished(state, false, why);
            return true;
        }
    }
    // It ended just now; its result is on the way to ended().
    return false;
}

int SideWork::letGoAll(Reason why)
{
    std::vector<quint64> ids;
    for (const auto &[id, state] : m_pending)
        ids.push_back(id);
    int count = 0;
    for (quint64 id : ids)
        count += letGo(id, why) ? 1 : 0;
    return count;
}

void SideWork::finishInline(State &state)
{
    if (state.failed)
        state.letGo(Reason::Failed);
    else
        state.done();
}

void SideWork::finished(const std::shared_ptr<State> &state, bool done, Reason why)
{
    m_pending.erase(state->id);
    if (done)
        state->done();
    else
        state->letGo(why);
    if (m_pending.empty())
        Q_EMIT idle();
}
