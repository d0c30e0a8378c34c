#include "server/Tickets.h"

#include "server/Credentials.h"
#include "server/Namespace.h"
#include "server/Sql.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

namespace Tickets {

void createSchema(QSqlDatabase &db)
{
    Sql::exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS anmeldung (hash TEXT PRIMARY KEY, "
                                 "firma TEXT NOT NULL, code TEXT NOT NULL, gueltig_bis INTEGER NOT NULL)"));
}

QString issue(Namespace &ns, const QString &company, const QString &user)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString ticket = Credentials::newTicket();
    Sql::exec(ns.database(), QStringLiteral("DELETE FROM anmeldung WHERE gueltig_bis <= ?"), {now});
    Sql::exec(ns.database(), QStringLiteral("INSERT INTO anmeldung VALUES (?, ?, ?, ?)"),
              {Credentials::ticketHash(ticket), company, user, now + LifetimeSeconds});
    return ticket;
}

std::optional<Holder> check(Namespace &ns, const QString &ticket)
{
    if (ticket.isEmpty() || ticket.size() > 256)
        return std::nullopt;
    QSqlQuery q = Sql::exec(
        ns.database(), QStringLiteral("SELECT firma, code FROM anmeldung WHERE hash = ? AND gueltig_bis > ?"),
        {Credentials::ticketHash(ticket), QDateTime::currentSecsSinceEpoch()});
    if (!q.next())
        return std::nullopt;
    return Holder{q.value(0).toString(), q.value(1).toString()};
}

void revokeUser(Namespace &ns, const QString &company, const QString &user)
{
    Sql::exec(ns.database(), QStringLiteral("DELETE FROM anmeldung WHERE firma = ? AND code = ?"),
              {company, user});
}

} // namespace Tickets
