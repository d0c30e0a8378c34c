#include "session/ArticleLookup.h"

#include "platform/ProcessExit.h"
#include "platform/Waiting.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"

namespace {

const QString kLogSource = QStringLiteral("ArticleLookup");

} // namespace

ArticleLookup::ArticleLookup(QObject *parent) : QObject(parent)
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(PauseMs);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        takeKeysFromSource();
        send();
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &ArticleLookup::send);
    m_waitCheck.setSingleShot(true);
    m_waitCheck.setInterval(WaitCheckMs);
    connect(&m_waitCheck, &QTimer::timeout, this, &ArticleLookup::send);
    m_watch.setInterval(WatchMs);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        checkScope();
        // Keys of a text changed before the login; never halfway through typing.
        if (!m_pause.isActive())
            takeKeysFromSource();
        send();
    });
    connect(&m_connection, &ArticleLookupConnection::finished, this, &ArticleLookup::onFinished);
}

ArticleLookup::~ArticleLookup() = default;

void ArticleLookup::setKeySource(std::function<QStringList()> source)
{
    m_source = std::move(source);
}

void ArticleLookup::textChanged(When when)
{
    m_sourceChanged = true;
    if (!m_active)
        return;
    if (when == When::Now) {
        m_pause.stop();
        takeKeysFromSource();
        send();
        return;
    }
    m_pause.start();
}

void ArticleLookup::askAgain(const QStringList &keys)
{
    if (!m_active)
        return;
    // First in the queue, and asked even while an older answer for them is on its way.
    QStringList again;
    for (const QString &key : keys) {
        if (key.isEmpty() || m_queued.contains(key))
            continue;
        m_known.remove(key);
        m_queued.insert(key);
        again.append(key);
    }
    m_queue = again + m_queue;
    send();
}

void ArticleLookup::setActive(bool active)
{
    m_active = active;
    if (active) {
        m_watch.start();
        return;
    }
    m_pause.stop();
    m_waitCheck.stop();
    m_watch.stop();
}

const ArticleInfo *ArticleLookup::find(const QString &key) const
{
    const auto it = m_known.constFind(key);
    return it == m_known.constEnd() ? nullptr : &*it;
}

QString ArticleLookup::currentScope() const
{
    const SessionValues &s = session();
    return s.connectionString() + QLatin1Char('|') + s.SessionCompany;
}

bool ArticleLookup::loggedIn() const
{
    return !session().SessionUserDisplay.isEmpty() && !ProcessExit::terminated();
}

bool ArticleLookup::otherWorkWaits() const
{
    // A server action of the window (its bracket open, or a call or connect waiting) goes
    // first; so do the device's transfer and a connect of the login.
    return session().BusyCount > 0 || Waiting::active();
}

void ArticleLookup::checkScope()
{
    // A failed login changes nothing yet; what is known stays until one succeeds.
    if (!loggedIn())
        return;
    const QString scope = currentScope();
    if (scope == m_scope)
        return;
    const bool first = m_scope.isEmpty();
    m_scope = scope;
    m_known.clear();
    m_queue.clear();
    m_queued.clear();
    m_retry.stop();
    setUnreachable(false, QString());
    // The next lookup connects anew, with the ticket of this login.
    m_connection.closeConnection();
    if (!first) {
        m_sourceChanged = false;
        Q_EMIT answered();
        Q_EMIT scopeChanged();
    }
}

void ArticleLookup::takeKeysFromSource()
{
    if (!m_sourceChanged || !m_source || !m_active || !loggedIn())
        return;
    checkScope();
    m_sourceChanged = false;
    for (const QString &key : m_source())
        enqueue(key);
}

void ArticleLookup::enqueue(const QString &key)
{
    if (key.isEmpty() || m_known.contains(key) || m_queued.contains(key) || m_inFlight.contains(key))
        return;
    m_queued.insert(key);
    m_queue.append(key);
}

void ArticleLookup::send()
{
    if (!m_active || m_connection.busy() || m_retry.isActive() || m_queue.isEmpty() || !loggedIn())
        return;
    checkScope();
    if (m_queue.isEmpty())
        return;
    if (otherWorkWaits()) {
        m_waitCheck.start();
        return;
    }
    const qsizetype count = qMin<qsizetype>(m_queue.size(), BatchKeys);
    const QStringList batch = m_queue.first(count);
    m_queue.remove(0, count);
    for (const QString &key : batch) {
        m_queued.remove(key);
        m_inFlight.insert(key);
    }
    m_inFlightScope = m_scope;
    const SessionValues &s = session();
    m_connection.ask(s.connectionString(), s.SessionCompany, batch);
}

void ArticleLookup::onFinished(ArticleLookupConnection::Outcome outcome, const QString &answer,
                               const QString &errorText, bool freshConnection)
{
    using Outcome = ArticleLookupConnection::Outcome;
    const QSet<QString> batch = std::exchange(m_inFlight, {});
    if (m_inFlightScope != m_scope) {
        // Asked for another login: of no use now.
        send();
        return;
    }
    if (outcome == Outcome::Answered) {
        for (const ArticleInfo &info : ArticleInfo::fromAnswer(answer)) {
            if (batch.contains(info.key))
                m_known.insert(info.key, info);
        }
        // A key the answer leaves out is none the server knows.
        for (const QString &key : batch) {
            if (!m_known.contains(key)) {
                ArticleInfo unknown;
                unknown.key = key;
                m_known.insert(key, unknown);
            }
        }
        setUnreachable(false, QString());
        Q_EMIT answered();
        send();
        return;
    }
    // Asked again later, first.
    QStringList again;
    for (const QString &key : batch) {
        if (!m_queued.contains(key)) {
            m_queued.insert(key);
            again.append(key);
        }
    }
    m_queue = again + m_queue;
    if (outcome == Outcome::Unreachable) {
        setUnreachable(true, errorText);
        m_retry.start();
        return;
    }
    // Refused: a connection kept from before may carry a login that has ended since (a
    // new login elsewhere ends the ticket it came with); a new one takes the current
    // ticket. A fresh connection refused waits like an unreachable server, silently.
    WriteLog(kLogSource, QStringLiteral("Artikelabfrage abgelehnt"), errorText, 40);
    if (freshConnection)
        m_retry.start();
    else
        send();
}

void ArticleLookup::setUnreachable(bool unreachable, const QString &why)
{
    if (unreachable == m_unreachable)
        return;
    m_unreachable = unreachable;
    WriteLog(kLogSource,
             unreachable ? QStringLiteral("Server nicht erreichbar")
                         : QStringLiteral("Server wieder erreichbar"),
             why, 40);
    Q_EMIT unreachableChanged(unreachable);
}
