#pragma once

#include "server/ProvedUser.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>

class Namespace;

// What a job's M locals FIRMA and PERSONAL declare (undefined: nullopt).
struct Declaration
{
    std::optional<QString> company;
    std::optional<QString> user;

    bool operator==(const Declaration &) const = default;
};

// Who a job is. Only a password proof (UserViaPasswort, then the record's Passwort
// read) or a ticket of such a login makes a job a user; what the job declares in its
// context never does. A declaration made after the login that names anyone else (or
// nobody) ends it: the job is a stranger until it proves a password again. Every login
// is a ticket: checked again against the table while the job works, so a ticket ended
// elsewhere or a user set inactive ends the job's login too.
class Identity
{
public:
    // How long a login is trusted before its ticket is read again.
    static constexpr int RecheckMs = 1000;

    // --- the proof

    // UserViaPasswort found this user. Ends the ticket this connection presented, and
    // the job's login unless it is this user's own (still active) one.
    void prove(Namespace &ns, const ProvedUser &user, const QString &password);
    // A miss: the Passwort read answers nothing any more.
    void forgetProof();
    // The proved password, for the proved record only.
    std::optional<QString> provenPassword(const QString &recordId) const;

    // --- the login

    // At connect: a ticket of an earlier login, when it is still good.
    void presentTicket(Namespace &ns, const QString &ticket, const Declaration &declared);
    // The proved record's Passwort was read: logs the proved user in when active. For a
    // user bound to a location, location is the one of the login ("" binds the first
    // location set afterwards). Answers the ticket to hand out, "" when there is none.
    QString logIn(Namespace &ns, const QString &recordId, const QString &location,
                  const Declaration &declared);
    // The job's context as it stands now; a change away from the user ends the login.
    void declare(const Declaration &declared);
    // Reads the login's ticket again when it was last read RecheckMs ago or more.
    void recheck(Namespace &ns);

    // The logged-in user, or nullptr for a stranger.
    const ProvedUser *user() const { return m_login ? &m_login->user : nullptr; }
    // The person whose records the job may read: the one it just proved, else its user.
    const ProvedUser *subject() const;

    // The job moves to location: refused for a user bound to another one (throws
    // CallFailure). The first location of a login made before one was set binds it.
    void checkLocation(Namespace &ns, const QString &location);

private:
    struct Proof
    {
        ProvedUser user;
        QString password;
    };
    struct Login
    {
        ProvedUser user;
        QString ticketHash;
        QString location;        // bound location of a fixedLocation user ("" not yet)
        bool provedHere = false; // by this job's own proof, not by a ticket
    };
    void drop();

    std::optional<Proof> m_proof;
    std::optional<Login> m_login;
    QString m_presentedHash; // the ticket the connection came with
    Declaration m_seen;      // the context at the last look
    QElapsedTimer m_checked; // since the login's ticket was last read
};
