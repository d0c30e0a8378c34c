#pragma once

#include "session/ArticleInfo.h"
#include "session/ArticleLookupConnection.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>

// What the column beside the capture text knows about the articles of its lines, and
// how it learns more without ever being in the way: the keys are asked in the
// background, in batches, after a short pause in typing (at once after a device read or
// a file load), never while other server work waits, over a connection of their own
// (ArticleLookupConnection). Each key is asked once while the program runs; what is known
// holds for one namespace and company and starts afresh at a login to another. The
// keys of an article action are asked again after it. Failures are never shown as a
// box: unreachable() says the server cannot be reached, and the lookups try again later.
class ArticleLookup : public QObject
{
    Q_OBJECT

public:
    static constexpr int PauseMs = 300;     // after the last change of the text
    static constexpr int BatchKeys = 2000;  // keys per call (the server takes up to 5000)
    static constexpr int RetryMs = 30000;   // after a failed lookup
    static constexpr int WaitCheckMs = 250; // while other server work runs
    static constexpr int WatchMs = 1000;    // a login may change company or server

    explicit ArticleLookup(QObject *parent = nullptr);
    ~ArticleLookup() override;

    // Where the keys come from: the lines changed since the last time, read when a lookup
    // is due, so that a key typed halfway when the pause began is never asked.
    void setKeySource(std::function<QStringList()> source);

    enum class When { AfterPause, Now };
    // The capture text changed (typing, pasting: after the pause; a device read or a file
    // load: now).
    void textChanged(When when);
    // These articles may have changed on the server: what is known of them is asked
    // again at once.
    void askAgain(const QStringList &keys);
    // Lookups run only while the column is shown.
    void setActive(bool active);
    bool active() const { return m_active; }

    // What is known of a key; nullptr while it has not been answered.
    const ArticleInfo *find(const QString &key) const;
    // The last lookup could not reach the server (cleared by the next one that does).
    bool unreachable() const { return m_unreachable; }
    // Looks whether a login changed company or server; then everything is asked afresh.
    void checkScope();

    // Time settings, for tests.
    void setPauseMs(int ms) { m_pause.setInterval(ms); }
    void setRetryMs(int ms) { m_retry.setInterval(ms); }

Q_SIGNALS:
    // More is known: the column paints again.
    void answered();
    void unreachableChanged(bool unreachable);
    // Another company or server: every key of the text is wanted again.
    void scopeChanged();

private:
    QString currentScope() const;
    bool loggedIn() const;
    bool otherWorkWaits() const;
    void takeKeysFromSource();
    void enqueue(const QString &key);
    void send();
    void onFinished(ArticleLookupConnection::Outcome outcome, const QString &answer, const QString &errorText,
                    bool freshConnection);
    void setUnreachable(bool unreachable, const QString &why);

    std::function<QStringList()> m_source;
    bool m_sourceChanged = false;
    bool m_active = false;
    QString m_scope;
    QHash<QString, ArticleInfo> m_known;
    QStringList m_queue;
    QSet<QString> m_queued;
    QSet<QString> m_inFlight;
    QString m_inFlightScope;
    bool m_unreachable = false;
    QTimer m_pause;
    QTimer m_retry;
    QTimer m_waitCheck;
    QTimer m_watch;
    ArticleLookupConnection m_connection;
};
