#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

// Waiting for the server or the device without freezing the window. A wait runs a
// local event loop: the window repaints, timers run, and it ends when something
// happened (the signals the caller wakes it on), at the deadline, or when the user
// presses "Abbrechen". While a wait runs, the installed display shows what is
// awaited and lets only the input through that the wait allows (WaitInput).
// Waits of other threads (connections of worker threads) are their own and not shown.

// What takes input while a wait runs, besides its "Abbrechen" (and Esc, which means
// it). A wait without one lets nothing else through, so no second server work can
// start meanwhile. A wait with one is long by nature, and the user goes on working
// meanwhile (reading the capture text while the device sends): its line shows at once
// and the focus stays where the user has it.
class WaitInput
{
public:
    virtual ~WaitInput() = default;
    // Whether keyboard and mouse input for target passes.
    virtual bool takesInput(const QObject *target) const = 0;
    // Whether Esc at target is target's own (it closes a menu or a box) rather than
    // "Abbrechen".
    virtual bool keepsItsEscape(const QObject *target) const = 0;
};

// The user-facing side of the waits; the user interface installs one, the session
// alone works without.
class WaitDisplay
{
public:
    virtual ~WaitDisplay() = default;

    // The outermost wait begins: show the text and "Abbrechen", keep other input out
    // as input (nullptr: all of it) says.
    virtual void waitStarted(const QString &text, const WaitInput *input) = 0;
    // About once a second, and when a nested wait changes the text.
    virtual void waitProgress(const QString &text, int seconds) = 0;
    // The outermost wait has ended.
    virtual void waitFinished() = 0;

    static WaitDisplay *current();
    static void install(WaitDisplay *display);
};

namespace Waiting {

void cancel();

enum class Result { Woken, TimedOut, Cancelled };

// One wait. Wake it on signals with wakeOn(); until() returns at the first of them,
// at the deadline, or on "Abbrechen"; it may be called again and again for one wait
// (polling). Waits nest (a connect inside a call); the outermost one decides what
// takes input.
class Wait
{
public:
    explicit Wait(const QString &text, const WaitInput *input = nullptr);
    ~Wait();

    template <typename Sender, typename Signal> void wakeOn(const Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_loop, [this] { m_loop.quit(); });
    }

    Result until(const QDeadlineTimer &deadline);
    // Seconds since the wait began.
    int seconds() const;

    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

private:
    friend void cancel();
    QEventLoop m_loop;
    QTimer m_tick;
    QString m_text;
    qint64 m_startedMs;
    Wait *m_outer;
};

// "Abbrechen": every running wait ends with Cancelled, and so does every further wait
// until the cancellation is taken (Cancellable) or the outermost wait is over.
void cancel();
bool cancelled();
// Whether a wait is running now.
bool active();

// Keeps a cancellation alive across several waits (the attempts and pauses of one
// connect); the destructor forgets it.
class Cancellable
{
public:
    Cancellable();
    ~Cancellable();
    Cancellable(const Cancellable &) = delete;
    Cancellable &operator=(const Cancellable &) = delete;
};

} // namespace Waiting
