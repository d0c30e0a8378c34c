/*
 * Runs the server's ArtikelInfo calls on a thread of their own, so a slow or unreachable server
 * never blocks the caller. ArticleLookupConnection posts each request to the worker and clears its
 * busy flag when the worker's finished signal comes back to the owning thread. The worker keeps
 * one connection between lookups and drops it when it has been idle for IdleCloseMs, when a lookup
 * fails, or when another connection string is asked for. Close requests that arrive during a call
 * wait until that call ends.
 */
#include "session/ArticleLookupConnection.h"

#include "platform/CacheFactory.h"
#include "platform/Waiting.h"
#include "session/ArticleInfo.h"
#include "session/TarvokMain.h"

#include <QThread>
#include <QTimer>

#include <memory>

// Lives on the lookup thread; its factory and socket belong to that thread.
class ArticleLookupWorker : public QObject
{
    Q_OBJECT

public:
    // The idle timer closes a connection that no lookup has used for IdleCloseMs; each new lookup
    // stops it again.
    ArticleLookupWorker()
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(ArticleLookupConnection::IdleCloseMs);
        connect(&m_idle, &QTimer::timeout, this, &ArticleLookupWorker::closeConnection);
    }

    void lookUp(const QString &connectionString, const QString &company, const QStringList &keys)
    {
        using Outcome = ArticleLookupConnection::Outcome;
        m_idle.stop();
        m_working = true;
        // After a failed lookup the connection is dropped, so the next lookup connects anew and
        // reports freshConnection true; after an answer the connection is kept and the idle timer
        // starts.
        const auto done = [this](Outcome outcome, const QString &answer, const QString &why, bool fresh) {
            m_working = false;
            if (m_closeWhenDone || outcome != Outcome::Answered)
                closeConnection();
            else
                m_idle.start();
            Q_EMIT finished(outcome, answer, why, fresh);
        };
        bool fresh = false;
        try {
            // A kept connection is reused only for the same connection string while it still
            // reports itself connected; otherwise a new factory is made.
            if (!m_factory || m_target != connectionString || !m_factory->IsConnected()) {
                closeConnection();
                auto factory = std::make_unique<CacheFactory>();
                factory->setConnectTimeoutMs(ArticleLookupConnection::ConnectTimeoutMs);
                factory->setTimeoutMs(ArticleLookupConnection::CallTimeoutMs);
                // If the connect fails, the new factory is a local that is dropped on return, and
                // the outcome counts as fresh.
                if (!factory->Connect(connectionString)) {
                    done(Outcome::Unreachable, QString(), factory->lastError(), true);
                    return;
                }
                m_factory = std::move(factory);
                m_target = connectionString;
                fresh = true;
            }
            std::unique_ptr<ServerObject> tarvok = m_factory->New(TarvokMain::ClassName);
            const QString answer =
                tarvok->call(QStringLiteral("ArtikelInfo"), QVariantList{company, ArticleInfo::keyList(keys)})
                    .toString();
            // The server object is released before done, which may close the factory it came from.
            tarvok.reset();
            done(Outcome::Answered, answer, QString(), fresh);
        } catch (const ServerError &e) {
            // Whatever went wrong, the next lookup starts on a connection of its own. The
            // server's own numbers are below the client's.
            const bool server = e.number < ClientError::Cancelled;
            done(server ? Outcome::Refused : Outcome::Unreachable, QString(), e.text, fresh);
        } catch (const std::exception &) {
            done(Outcome::Unreachable, QString(), QString(), fresh);
        }
    }

    // While a lookup waits for its answer (this thread's events run meanwhile), the
    // connection closes when it is done.
    void closeConnection()
    {
        // A close request made during a call only sets a flag; done then closes the connection
        // once the answer is in.
        if (m_working) {
            m_closeWhenDone = true;
            return;
        }
        m_closeWhenDone = false;
        m_idle.stop();
        m_factory.reset();
        m_target.clear();
    }

Q_SIGNALS:
    void finished(ArticleLookupConnection::Outcome outcome, const QString &answer, const QString &errorText,
                  bool freshConnection);

private:
    std::unique_ptr<CacheFactory> m_factory;
    QString m_target;
    QTimer m_idle;
    bool m_working = false;
    bool m_closeWhenDone = false;
};

// The worker has no parent, so it can be moved to the thread; it is deleted later, when that
// thread finishes.
ArticleLookupConnection::ArticleLookupConnection(QObject *parent)
    : QObject(parent), m_thread(new QThread(this)), m_worker(new ArticleLookupWorker)
{
    // Outcome crosses threads in a queued signal, so it must be a registered metatype.
    qRegisterMetaType<ArticleLookupConnection::Outcome>();
    m_thread->setObjectName(QStringLiteral("Artikelabfrage"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // This lambda runs on this object's thread (the context is this), so m_busy is only ever
    // touched there.
    connect(m_worker, &ArticleLookupWorker::finished, this,
            [this](Outcome outcome, const QString &answer, const QString &errorText, bool fresh) {
                m_busy = false;
                Q_EMIT finished(outcome, answer, errorText, fresh);
            });
    m_thread->start();
}

ArticleLookupConnection::~ArticleLookupConnection()
{
    // A lookup under way waits in the worker's own event loop, which runs this cancel;
    // the worker then goes back to its thread's loop, which ends. Its connection closes
    // with it, on its own thread.
    QMetaObject::invokeMethod(
        m_worker, [] { Waiting::cancel(); }, Qt::BlockingQueuedConnection);
    // wait blocks until the thread has ended, before the members of this object are destroyed.
    m_thread->quit();
    m_thread->wait();
}

void ArticleLookupConnection::ask(const QString &connectionString, const QString &company,
                                  const QStringList &keys)
{
    // busy stays true until the worker's finished signal arrives; ArticleLookup::send checks it,
    // so only one lookup runs at a time. The arguments are captured by value into the posted
    // lambda.
    m_busy = true;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, connectionString, company, keys] {
        worker->lookUp(connectionString, company, keys);
    });
}

void ArticleLookupConnection::closeConnection()
{
    // Posted to the worker's thread; if a lookup is running there, the close waits until that
    // lookup is done.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->closeConnection(); });
}

#include "ArticleLookupConnection.moc"
