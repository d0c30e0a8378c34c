#include "server/Schema.h"

#include "protocol/ErrorNumbers.h"
#include "server/Backup.h"
#include "server/CallFailure.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

namespace Schema {

int latest(const std::vector<Step> &steps)
{
    // The steps are taken to be in ascending order. With no steps the latest is 0, the number an
    // unmarked database already reads.
    return steps.empty() ? 0 : steps.back().version;
}

bool bringUpToDate(Store &store, const std::vector<Step> &steps, bool isNew, Mode mode, Outcome *outcome,
                   QString *error)
{
    const int newest = latest(steps);
    QSqlDatabase &db = store.database();
    int current = 0;
    try {
        current = store.version();
        // Both start at the stored number, so a caller sees from == to when nothing ran.
        outcome->from = outcome->to = current;
        if (current > newest) {
            *error = QStringLiteral("%1 hat die Schemaversion %2; dieser korvel-server kennt nur bis %3. Er "
                                    "stammt von einer neueren Version: diese wieder einsetzen oder die "
                                    "Sicherung von vor dem Update zurückspielen.")
                         .arg(store.label())
                         .arg(current)
                         .arg(newest);
            return false;
        }
        // A new database has no tables of ours yet, so no step has anything to change. A number
        // that already equals newest is not written again.
        if (isNew) {
            if (current < newest) {
                store.setVersion(newest);
                outcome->to = newest;
            }
            return true;
        }
    } catch (const CallFailure &failure) {
        *error = QStringLiteral("%1: %2").arg(store.label(), failure.text);
        return false;
    }
    for (const Step &step : steps) {
        // Steps at or below the stored number already ran. For example, at version 2 with steps 1
        // to 4, only 3 and 4 run.
        if (step.version <= current)
            continue;
        // Checked only when a step is actually due, so an up-to-date database passes in CheckOnly
        // mode.
        if (mode == Mode::CheckOnly) {
            *error =
                QStringLiteral("%1 hat die Schemaversion %2 und braucht die Umstellung auf %3; die macht "
                               "der Server beim nächsten Start (er läuft gerade mit einer älteren "
                               "Version auf diesen Daten).")
                    .arg(store.label())
                    .arg(current)
                    .arg(newest);
            return false;
        }
        QString copy;
        try {
            if (step.apply) {
                // The copy is named after the version before the step and is taken outside the
                // transaction. A step without apply makes no copy.
                copy = store.saveCopy(current);
                if (!copy.isEmpty())
                    outcome->copies.append(copy);
            }
            if (!db.transaction())
                throw CallFailure{ErrorNumber::Internal, QStringLiteral("keine Transaktion möglich")};
            if (step.apply)
                step.apply(db);
            // The new number is written inside the same transaction as the step, so the changes
            // and the number commit or vanish together.
            store.setVersion(step.version);
            if (!db.commit())
                throw CallFailure{ErrorNumber::Internal, QStringLiteral("Commit fehlgeschlagen")};
        } catch (const CallFailure &failure) {
            // Only the failed step is rolled back. Earlier steps have committed, and the message
            // names the version the database stayed at.
            db.rollback();
            *error = QStringLiteral("%1: Umstellung von Schemaversion %2 auf %3 (%4) fehlgeschlagen: %5%6")
                         .arg(store.label())
                         .arg(current)
                         .arg(step.version)
                         .arg(step.description, failure.text,
                              copy.isEmpty()
                                  ? QString()
                                  : QStringLiteral(". Nichts geändert; Kopie von vorher: %1").arg(copy));
            return false;
        }
        // The next step's copy name and any failure message refer to this number.
        current = step.version;
        outcome->to = current;
    }
    return true;
}

SqliteStore::SqliteStore(QSqlDatabase &database, QString path, QString label)
    : m_database(database), m_path(std::move(path)), m_label(std::move(label))
{
}

int SqliteStore::version()
{
    QSqlQuery q = Sql::exec(m_database, QStringLiteral("PRAGMA user_version"));
    // A fresh SQLite file reads 0 here.
    return q.next() ? q.value(0).toInt() : 0;
}

void SqliteStore::setVersion(int version)
{
    // PRAGMA takes no bound values; version is our own number.
    Sql::exec(m_database, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

QString SqliteStore::saveCopy(int version)
{
    // The name is the database path, then ".v", the version before the step, then the local time
    // to the second. For example, version 3 gives NAME.db.v3- followed by the time and ".bak".
    const QString copy = QStringLiteral("%1.v%2-%3.bak")
                             .arg(m_path)
                             .arg(version)
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString why;
    // A failed copy throws, so bringUpToDate stops before the step's transaction and the database
    // stays unchanged.
    if (!Backup::copyDatabase(m_path, copy, &why))
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Kopie vor der Umstellung fehlgeschlagen: ") + why};
    return copy;
}

PostgresStore::PostgresStore(QSqlDatabase &database, QString label)
    : m_database(database), m_label(std::move(label))
{
}

int PostgresStore::version()
{
    // A schema without the table has never been given a number, so it counts as version 0.
    if (!SqlDialect::hasTable(m_database, QStringLiteral("schemaversion")))
        return 0;
    QSqlQuery q = Sql::exec(m_database, QStringLiteral("SELECT MAX(version) FROM schemaversion"));
    return q.next() ? q.value(0).toInt() : 0;
}

void PostgresStore::setVersion(int version)
{
    // The table is made on the first call, so setVersion also works on a schema that version()
    // reported as 0. The delete followed by the insert leaves exactly one row.
    Sql::exec(m_database,
              QStringLiteral("CREATE TABLE IF NOT EXISTS schemaversion (version INTEGER NOT NULL)"));
    Sql::exec(m_database, QStringLiteral("DELETE FROM schemaversion"));
    Sql::exec(m_database, QStringLiteral("INSERT INTO schemaversion (version) VALUES (?)"), {version});
}

QString PostgresStore::saveCopy(int)
{
    // A step runs in one transaction and leaves nothing when it fails; the copy before
    // an upgrade is the operator's pg_dump (README, "PostgreSQL").
    return QString();
}

} // namespace Schema
