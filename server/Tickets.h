#pragma once

#include "server/ProvedUser.h"

#include <QSqlDatabase>
#include <QString>

#include <optional>

class Namespace;

// Login tickets of a namespace: a job that proved a user's password gets one, and a
// later connection that presents it works as that user. The table keeps only the
// ticket's hash, bound to company, user and (for a user who may not change it) the
// location, with its expiry; it survives restarts. A ticket counts only while its user
// is active in the personnel table.
namespace Tickets {

inline constexpr int LifetimeSeconds = 12 * 3600;

struct Issued
{
    QString ticket;
    QString hash;
};

struct Holder
{
    ProvedUser user; // as the personnel table says now
    QString location;
};

void createSchema(QSqlDatabase &db);
// A new ticket for the user (expired ones are dropped on the way). Throws CallFailure.
Issued issue(Namespace &ns, const ProvedUser &user, const QString &location);
// The hash the table keeps of a ticket as a client presents it; "" for what cannot be
// one of ours (empty, or far too long).
QString hashOf(const QString &ticket);
// The user a ticket stands for, by its hash: known, not expired, user active.
std::optional<Holder> checkHash(Namespace &ns, const QString &hash);
// The location of a login that had none when its ticket was issued.
void bindLocation(Namespace &ns, const QString &hash, const QString &location);
// Ends one ticket.
void end(Namespace &ns, const QString &hash);
// Ends every ticket of a user, e.g. when the user is set inactive; the user's running
// jobs lose their login within a second (Identity::RecheckMs).
void revokeUser(Namespace &ns, const QString &company, const QString &user);

} // namespace Tickets
