#include "server/Migrations.h"

#include "server/Credentials.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"

#include <QSqlQuery>
#include <QVariant>

#include <vector>

namespace Migrations {

namespace {

using SqlDialect::hasTable;

// A column that tables of older versions lack; a table that is missing altogether
// is made whole by its class's schema hook.
void addColumn(QSqlDatabase &db, const QString &table, const QString &definition)
{
    if (!hasTable(db, table))
        return;
    const QString name = definition.section(QLatin1Char(' '), 0, 0);
    if (!SqlDialect::hasColumn(db, table, name))
        Sql::exec(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                          .arg(table, SqlDialect::tableDefinition(SqlDialect::of(db), definition)));
}

// Data made before passwords were hashed: the plain texts become hashes with their
// lookup keys.
void hashPlainPasswords(QSqlDatabase &db, const QByteArray &secret)
{
    if (!hasTable(db, QStringLiteral("personal")))
        return;
    QSqlQuery plain = Sql::exec(db, QStringLiteral("SELECT firma, code, passwort FROM personal "
                                                   "WHERE passwort NOT LIKE '$argon2id$%'"));
    std::vector<QVariantList> updates;
    while (plain.next()) {
        const QString company = plain.value(0).toString();
        const QString password = plain.value(2).toString();
        updates.push_back({Credentials::hashPassword(password),
                           Credentials::lookupKey(secret, company, password), company, plain.value(1)});
    }
    for (const QVariantList &row : updates)
        Sql::exec(db,
                  QStringLiteral("UPDATE personal SET passwort = ?, suche = ? WHERE firma = ? AND code = ?"),
                  row);
}

} // namespace

std::vector<Schema::Step> forNamespace(const QByteArray &secret)
{
    return {
        // Version 1: the tables as they were before schema versions, whichever of the
        // earlier forms a namespace had.
        {1,
         QStringLiteral(
             "Preise, Druckerausgaben, Druckzustände, Passwort-Suchschlüssel; Passwörter als Hash"),
         [secret](QSqlDatabase &db) {
             addColumn(db, QStringLiteral("artikel"), QStringLiteral("vkpreis INTEGER NOT NULL DEFAULT 0"));
             addColumn(db, QStringLiteral("artikel"), QStringLiteral("inhalt INTEGER NOT NULL DEFAULT 0"));
             addColumn(db, QStringLiteral("artikel"),
                       QStringLiteral("grundeinheit TEXT NOT NULL DEFAULT ''"));
             // A printer of an older folder writes PDFs into the data folder.
             addColumn(db, QStringLiteral("drucker"),
                       QStringLiteral("ausgabe TEXT NOT NULL DEFAULT 'pdf:etiketten'"));
             addColumn(db, QStringLiteral("druckauftrag"), QStringLiteral("status TEXT NOT NULL DEFAULT ''"));
             addColumn(db, QStringLiteral("druckauftrag"),
                       QStringLiteral("ausgabe TEXT NOT NULL DEFAULT ''"));
             addColumn(db, QStringLiteral("druckzeile"), QStringLiteral("status TEXT NOT NULL DEFAULT ''"));
             addColumn(db, QStringLiteral("personal"), QStringLiteral("suche TEXT NOT NULL DEFAULT ''"));
             hashPlainPasswords(db, secret);
         }},
        // Version 2: a ticket keeps the location its login was made for.
        {2, QStringLiteral("Anmeldungen mit Standort"),
         [](QSqlDatabase &db) {
             addColumn(db, QStringLiteral("anmeldung"), QStringLiteral("standort TEXT NOT NULL DEFAULT ''"));
         }},
    };
}

const std::vector<Schema::Step> &forAudit()
{
    static const std::vector<Schema::Step> steps{
        // Version 1: the table as it was before schema versions; only the number is new.
        {1, QStringLiteral("Audit-Tabelle wie bisher"), nullptr},
        // Version 2: a long answer equal to one of the call's arguments is kept once.
        {2, QStringLiteral("Antwort gleich einem Argument nur einmal gespeichert"),
         [](QSqlDatabase &db) {
             addColumn(db, QStringLiteral("audit"),
                       QStringLiteral("answer_argument INTEGER NOT NULL DEFAULT 0"));
         }},
    };
    return steps;
}

} // namespace Migrations
