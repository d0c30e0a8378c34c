#include "server/Identity.h"

#include "protocol/ErrorNumbers.h"
#include "server/CallFailure.h"
#include "server/Tickets.h"

namespace {

bool sameUser(const ProvedUser &a, const ProvedUser &b)
{
    return a.company == b.company && a.user == b.user;
}

// The context names the login's user: the code in any case, as the client may send it.
bool names(const Declaration &declared, const ProvedUser &user)
{
    return declared.company && declared.user && *declared.company == user.company &&
           declared.user->compare(user.user, Qt::CaseInsensitive) == 0;
}

} // namespace

void Identity::prove(Namespace &ns, const ProvedUser &user, const QString &password)
{
    // The connection proves anew: the login it came with is over, and so is its own
    // login of another user (or of this one, set inactive since).
    Tickets::end(ns, m_presentedHash);
    m_presentedHash.clear();
    if (m_login && (!m_login->provedHere || !sameUser(m_login->user, user) || !user.active)) {
        if (m_login->provedHere)
            Tickets::end(ns, m_login->ticketHash);
        m_login.reset();
    }
    m_proof = Proof{user, password};
}

void Identity::forgetProof()
{
    m_proof.reset();
}

std::optional<QString> Identity::provenPassword(const QString &recordId) const
{
    if (!m_proof || recordId != m_proof->user.recordId())
        return std::nullopt;
    return m_proof->password;
}

void Identity::presentTicket(Namespace &ns, const QString &ticket, const Declaration &declared)
{
    m_presentedHash = Tickets::hashOf(ticket);
    const std::optional<Tickets::Holder> holder = Tickets::checkHash(ns, m_presentedHash);
    if (!holder)
        return;
    m_login = Login{holder->user, m_presentedHash, holder->location, false};
    m_seen = declared;
    m_checked.start();
}

QString Identity::logIn(Namespace &ns, const QString &recordId, const QString &location,
                        const Declaration &declared)
{
    if (!m_proof || recordId != m_proof->user.recordId() || !m_proof->user.active)
        return QString();
    // Reading the password again is no new login: one ticket per job and user.
    if (m_login && m_login->provedHere && sameUser(m_login->user, m_proof->user))
        return QString();
    const ProvedUser &user = m_proof->user;
    const QString bound = user.fixedLocation ? location : QString();
    const Tickets::Issued issued = Tickets::issue(ns, user, bound);
    m_login = Login{user, issued.hash, bound, true};
    // What the job declared before its proof does not count against it.
    m_seen = declared;
    m_checked.start();
    return issued.ticket;
}

void Identity::declare(const Declaration &declared)
{
    if (declared == m_seen)
        return;
    m_seen = declared;
    if (m_login && !names(declared, m_login->user))
        drop();
}

void Identity::recheck(Namespace &ns)
{
    if (!m_login || m_checked.elapsed() < RecheckMs)
        return;
    const std::optional<Tickets::Holder> holder = Tickets::checkHash(ns, m_login->ticketHash);
    if (!holder || !sameUser(holder->user, m_login->user)) {
        drop();
        return;
    }
    m_login->user = holder->user;
    if (!holder->location.isEmpty())
        m_login->location = holder->location;
    m_checked.start();
}

const ProvedUser *Identity::subject() const
{
    if (m_proof)
        return &m_proof->user;
    return user();
}

void Identity::checkLocation(Namespace &ns, const QString &location)
{
    if (!m_login || !m_login->user.fixedLocation)
        return;
    if (m_login->location.isEmpty()) {
        if (!location.isEmpty()) {
            m_login->location = location;
            Tickets::bindLocation(ns, m_login->ticketHash, location);
        }
        return;
    }
    if (location != m_login->location)
        throw CallFailure{ErrorNumber::NoPermission,
                          QStringLiteral("Sie dürfen die Filiale nicht verändern.")};
}

void Identity::drop()
{
    m_login.reset();
    m_proof.reset();
}
