#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Schema versions: every database of the server (each namespace, the audit) carries
// the number of the last step that changed its tables, and the server brings an
// older one up to date step by step, in order, each step in a transaction of its
// own together with its new number, after a copy of the database. A database whose
// number is higher than this server knows was written by a newer version and is
// refused: an older server would misread it.
//
// What depends on the database system is a Store: where the number is kept (SQLite:
// PRAGMA user_version; PostgreSQL: the table schemaversion of the namespace's schema)
// and how the copy before a step is made (SQLite: the backup API into a file beside
// it; PostgreSQL: none, a step's transaction takes its DDL back whole, and the copy
// before an upgrade is pg_dump's). The steps themselves are SQL through QSqlDatabase
// that runs on both (server/SqlDialect.h).
namespace Schema {

struct Step
{
    int version;         // the number the database has after this step: 1, 2, 3, …
    QString description; // for the log: what the step changes
    // Throws CallFailure. Empty for a step that only gives the number (no copy then).
    std::function<void(QSqlDatabase &)> apply;
};

class Store
{
public:
    virtual ~Store() = default;
    // "Namensraum KORVEL", "Audit": for messages.
    virtual QString label() const = 0;
    virtual QSqlDatabase &database() = 0;
    // Throw CallFailure on failure.
    virtual int version() = 0;
    virtual void setVersion(int version) = 0; // inside the step's transaction
    // A copy of the database as it is now, before the step to the next version;
    // answers where it went (empty: no copy is made).
    virtual QString saveCopy(int version) = 0;
};

// The number of the last step.
int latest(const std::vector<Step> &steps);

struct Outcome
{
    int from = 0;
    int to = 0;
    QStringList copies;
};

enum class Mode {
    Update,    // run the steps that are due
    CheckOnly, // fail when a step is due (someone else, e.g. the running server, has the folder)
};

// A new database (made just now, no tables of ours yet) gets the latest number at
// once: whoever creates it creates the current tables. An existing one runs the
// steps above its number. False and a message on a newer number, a failed step
// (rolled back; the copy is named) or a due step in CheckOnly mode.
bool bringUpToDate(Store &store, const std::vector<Step> &steps, bool isNew, Mode mode, Outcome *outcome,
                   QString *error);

// The Store of an SQLite file.
class SqliteStore : public Store
{
public:
    SqliteStore(QSqlDatabase &database, QString path, QString label);
    QString label() const override { return m_label; }
    QSqlDatabase &database() override { return m_database; }
    int version() override;
    void setVersion(int version) override;
    // FILE.vVERSION-YYYYMMDD-HHMMSS.bak beside the file.
    QString saveCopy(int version) override;

private:
    QSqlDatabase &m_database;
    QString m_path;
    QString m_label;
};

// The Store of a PostgreSQL schema (the connection's search_path names it).
class PostgresStore : public Store
{
public:
    PostgresStore(QSqlDatabase &database, QString label);
    QString label() const override { return m_label; }
    QSqlDatabase &database() override { return m_database; }
    int version() override;
    void setVersion(int version) override;
    QString saveCopy(int version) override;

private:
    QSqlDatabase &m_database;
    QString m_label;
};

} // namespace Schema
