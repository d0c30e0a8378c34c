#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

// Slow work of requests beside the event loop, so that one client's printer or password
// proof never holds the others up:
//
// - computing (argon2id) on a pool of a few threads;
// - printing in an outbox per printer: its tasks one after the other, in the order
//   given, on a thread of the outbox's own while it has work. A printer that does not
//   answer holds only its own outbox.
//
// A task's work gets plain data only (never a database connection or an object of the
// loop); `done` takes up what it left, on the loop. A printing task has a deadline:
// when its work has not ended by then (still waiting its turn, or a printer that takes
// no bytes), the loop lets it go and calls `letGo` instead; its work never starts after
// that, and if it is under way, it is told to stop and what it leaves is dropped.
//
// The threads beside the loop run a little nicer than the loop, which answers everyone.
//
// With 0 workers everything runs at once on the caller's thread, as the server did
// before there were workers (for comparisons and debugging).
class SideWork : public QObject
{
    Q_OBJECT
public:
    enum class Reason {
        Deadline, // the task's deadline passed
        Stopping, // the server stops and could not wait any longer
        Failed,   // the work failed in an unforeseen way (out of memory)
    };
    struct State;

    // What work sees of its task: the time it has, and whether the loop has let it go.
    class Watch
    {
    public:
        explicit Watch(std::shared_ptr<const State> state) : m_state(std::move(state)) {}
        // Ends a little before the task's deadline, so that the work's own result, even
        // a failure, comes back to the loop before the loop gives up on it.
        QDeadlineTimer deadline() const;
        bool letGo() const;

    private:
        std::shared_ptr<const State> m_state;
    };

    struct Task
    {
        std::function<void(const Watch &)> work; // beside the loop
        std::function<void()> done;              // on the loop, after work ended in time
        std::function<void(Reason)> letGo;       // on the loop, when the task was let go
    };

    // workers: threads for computing; 0 runs all work on the caller's thread.
    explicit SideWork(int workers, QObject *parent = nullptr);
    ~SideWork() override;

    bool runsInline() const { return m_workers == 0; }
    // On the pool (inline: at once, done included).
    void compute(Task task);
    // In the outbox of that name, after the tasks given to it before; let go at the
    // deadline (inline: at once, with the deadline passed to the work).
    void print(const QString &outbox, QDeadlineTimer deadline, Task task);

    // Tasks given and neither done nor let go.
    int pending() const { return int(m_pending.size()); }
    // Lets every pending task go at once (their letGo on this thread); how many.
    int letGoAll(Reason why);
    // The end: nothing more comes back to the loop, tasks still pending are dropped
    // without their letGo, the threads are waited for. A thread that does not stop
    // within 2 s of being let go (a name lookup or connect of a printer that does not
    // answer) is left to end with the process; answers how many were. The destructor
    // does it too.
    int close();

    // The time the work of a printing task has less than its deadline.
    static constexpr int GraceMs = 1500;

Q_SIGNALS:
    // The last pending task was done or let go.
    void idle();

private:
    struct Outbox;
    class Gate;
    std::shared_ptr<State> add(Task task, QDeadlineTimer deadline);
    void ended(quint64 id);
    bool letGo(quint64 id, Reason why);
    void finished(const std::shared_ptr<State> &state, bool done, Reason why);
    static void drain(std::shared_ptr<Outbox> outbox, std::shared_ptr<Gate> gate);
    // Inline: the task's end at once.
    static void finishInline(State &state);

    int m_workers;
    QThreadPool m_pool;
    std::shared_ptr<Gate> m_gate;
    std::map<QString, std::shared_ptr<Outbox>> m_outboxes;
    std::map<quint64, std::shared_ptr<State>> m_pending;
    quint64 m_nextId = 1;
    bool m_closed = false;
};
