#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class ArticleLookupWorker;

// The article lookups' own connection to the server, on a thread of its own: the window
// never waits for it, and it never touches the main connection, its busy bracket, its
// retries, its boxes or its server list. It connects with the login's ticket when it
// has work, one attempt and one request at a time, and closes again after a minute
// without work.
class ArticleLookupConnection : public QObject
{
    Q_OBJECT

public:
    // The time limits of the lookups: a lookup is never worth a long wait.
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int CallTimeoutMs = 20000;
    static constexpr int IdleCloseMs = 60000;

    explicit ArticleLookupConnection(QObject *parent = nullptr);
    // Ends a lookup under way (its answer is dropped) and the thread.
    ~ArticleLookupConnection() override;

    // Asks Tarvok.Main's ArtikelInfo for the keys; the answer comes as finished(). One at
    // a time: ask again only after finished().
    void ask(const QString &connectionString, const QString &company, const QStringList &keys);
    bool busy() const { return m_busy; }
    // Closes the connection (another login: the next lookup connects with its ticket).
    void closeConnection();

    enum class Outcome {
        Answered,    // answer holds the method's answer
        Unreachable, // no connection, or it broke, or no answer in time
        Refused      // the server said no (a login that ended, say); errorText says why
    };
    Q_ENUM(Outcome)

Q_SIGNALS:
    // freshConnection: the request went over a connection made for it.
    void finished(ArticleLookupConnection::Outcome outcome, const QString &answer, const QString &errorText,
                  bool freshConnection);

private:
    QThread *m_thread;
    ArticleLookupWorker *m_worker;
    bool m_busy = false;
};
