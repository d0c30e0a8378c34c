/*
 * Keeps login tickets in the namespace table anmeldung. issue makes a new ticket and stores only
 * its hash, with company, user code, expiry second and location, dropping expired rows first.
 * hashOf turns a presented ticket into that hash, and checkHash looks the hash up joined with the
 * user's personal row, ending the ticket when that user is not active. bindLocation, end and
 * revokeUser change or delete rows by hash or by user, and createSchema must have made the table
 * before any of them runs.
 */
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
    // standort: where a user who may not change the location logged in ('' for the others).
    Sql::exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS anmeldung (hash TEXT PRIMARY KEY, "
                                 "firma TEXT NOT NULL, code TEXT NOT NULL, gueltig_bis INTEGER NOT NULL, "
                                 "standort TEXT NOT NULL DEFAULT '')"));
    // Lets revokeUser find every ticket of one user by company and code without scanning the
    // table.
    Sql::exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS anmeldung_benutzer ON anmeldung (firma, code)"));
}

Issued issue(Namespace &ns, const ProvedUser &user, const QString &location)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Issued issued;
    issued.ticket = Credentials::newTicket();
    issued.hash = Credentials::ticketHash(issued.ticket);
    // The same boundary as checkHash: a row with gueltig_bis equal to now already counts as
    // expired, so it is deleted here and never matched there.
    Sql::exec(ns.database(), QStringLiteral("DELETE FROM anmeldung WHERE gueltig_bis <= ?"), {now});
    Sql::exec(ns.database(),
              QStringLiteral(
                  "INSERT INTO anmeldung (hash, firma, code, gueltig_bis, standort) VALUES (?, ?, ?, ?, ?)"),
              {issued.hash, user.company, user.user, now + LifetimeSeconds, location});
    return issued;
}

// Empty or over-long input gives an empty hash, which checkHash answers with nullopt and end
// ignores, so it never reaches the database.
QString hashOf(const QString &ticket)
{
    // A ticket is 43 characters.
    if (ticket.isEmpty() || ticket.size() > 256)
        return QString();
    return Credentials::ticketHash(ticket);
}

std::optional<Holder> checkHash(Namespace &ns, const QString &hash)
{
    if (hash.isEmpty())
        return std::nullopt;
    QSqlQuery q =
        Sql::exec(ns.database(),
                  QStringLiteral(
                      "SELECT a.firma, a.code, a.standort, p.pnr, p.bergrp, p.fajn, p.aktiv FROM anmeldung a "
                      "LEFT JOIN personal p ON p.firma = a.firma AND p.code = a.code "
                      "WHERE a.hash = ? AND a.gueltig_bis > ?"),
                  {hash, QDateTime::currentSecsSinceEpoch()});
    // No row when the hash is unknown or its expiry has passed.
    if (!q.next())
        return std::nullopt;
    // A user set inactive (or removed) since: the ticket is over for good, also when
    // the user is active again later.
    if (q.value(6).toString() != QLatin1String("J")) {
        // Ends the SELECT's result set before end deletes from the same table on the same
        // connection.
        q.finish();
        end(ns, hash);
        return std::nullopt;
    }
    Holder holder;
    holder.user.company = q.value(0).toString();
    holder.user.user = q.value(1).toString();
    holder.location = q.value(2).toString();
    holder.user.pnr = q.value(3).toString();
    holder.user.group = q.value(4).toString();
    // Only "N" in fajn marks a fixed location; any other value, empty included, leaves it free.
    holder.user.fixedLocation = q.value(5).toString() == QLatin1String("N");
    holder.user.active = true;
    return holder;
}

void bindLocation(Namespace &ns, const QString &hash, const QString &location)
{
    Sql::exec(ns.database(), QStringLiteral("UPDATE anmeldung SET standort = ? WHERE hash = ?"),
              {location, hash});
}

void end(Namespace &ns, const QString &hash)
{
    if (!hash.isEmpty())
        Sql::exec(ns.database(), QStringLiteral("DELETE FROM anmeldung WHERE hash = ?"), {hash});
}

void revokeUser(Namespace &ns, const QString &company, const QString &user)
{
    Sql::exec(ns.database(), QStringLiteral("DELETE FROM anmeldung WHERE firma = ? AND code = ?"),
              {company, user});
}

} // namespace Tickets
