#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

class Namespace;

// Login tickets of a namespace: a job that proved a user's password gets one, and a
// later connection that presents it works as that user. The table keeps only the
// ticket's hash, bound to company and user, with its expiry; it survives restarts.
namespace Tickets {

inline constexpr int LifetimeSeconds = 12 * 3600;

struct Holder
{
    QString company;
    QString user;
};

void createSchema(QSqlDatabase &db);
// A new ticket for the user (expired ones are dropped on the way). Throws CallFailure.
QString issue(Namespace &ns, const QString &company, const QString &user);
// The user a ticket stands for, if it is known and not expired.
std::optional<Holder> check(Namespace &ns, const QString &ticket);
// Ends every ticket of the user (deactivated, password reset): later connects that
// present one are strangers again. Throws CallFailure.
void revokeUser(Namespace &ns, const QString &company, const QString &user);

} // namespace Tickets
