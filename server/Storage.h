#pragma once

#include "server/DataFolder.h"
#include "server/Schema.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct ServerOptions;

// Where the server keeps its namespaces and its audit, chosen at the start:
//
// - SQLite (the default, --data DIR alone): DIR/namespaces/NAME.db per namespace and
//   DIR/audit.db, each a file in WAL mode.
// - PostgreSQL (--database CONNINFO): one database; each namespace is the schema of
//   its name ("KORVEL"), the audit the table audit of the schema korvel_audit. DIR then
//   holds only what stays on this machine: the label files (and server.key, unless
//   --key names another place).
//
// A connection is a QSqlDatabase under a name the caller chooses; it belongs to the
// thread that opened it. Everything that depends on which of the two it is, beyond a
// statement's words (server/SqlDialect.h), is here.
class Storage
{
public:
    enum class Kind {
        Sqlite,
        Postgres,
    };

    // The schema of the audit on PostgreSQL. Namespace names are upper case, so it
    // never meets one.
    static constexpr char AuditSchema[] = "korvel_audit";

    // From the options: --data alone, or --database with its password file (read
    // now). nullopt and a reason when they cannot be used.
    static std::optional<Storage> fromOptions(const ServerOptions &options, QString *error);
    // A PostgreSQL database by its connection data (a libpq connection string or URI)
    // and password file (may be empty: then libpq's PGPASSWORD or password file).
    static std::optional<Storage> postgres(const QString &conninfo, const QString &passwordFile,
                                           const QString &dataDir, QString *error);

    // The connection data checked for what the server accepts: no password in them
    // (it would show in ps and the journal), nothing Qt's driver would garble. The
    // same error texts as fromOptions.
    static bool checkConnectionData(const QString &conninfo, QString *error);

    Kind kind() const { return m_kind; }
    bool isPostgres() const { return m_kind == Kind::Postgres; }
    const QString &dataDir() const { return m_dataDir; }
    // For messages and the log: the data folder, or the database (never a password).
    QString describe() const;

    // Opens a connection to the namespace under connectionName; with create, a missing
    // namespace is made (an empty file or schema). *created says whether it was.
    // False and a reason; the connection is then removed again.
    bool openNamespace(const QString &connectionName, const QString &name, bool create, bool *created,
                       QString *error) const;
    // Whether the namespace exists (its file, or its schema with a schema version).
    bool namespaceExists(const QString &name) const;
    // The namespaces there are, by name; an empty list and *error when they cannot be read.
    QStringList namespaceNames(QString *error = nullptr) const;
    // Removes a namespace this process has just made and could not set up. Only for
    // that: it deletes.
    void dropNewNamespace(const QString &name) const;

    // Every table of the database outside PostgreSQL's own schemas, as schema.table
    // (PostgreSQL only); nullopt and *error when they cannot be read.
    std::optional<QStringList> allTables(QString *error) const;

    // The audit's connection; *created when the audit is new.
    bool openAudit(const QString &connectionName, bool *created, QString *error) const;
    // Whether there is an audit (a server has started on this storage).
    bool auditExists() const;
    // Removes the audit this process has just made (PostgreSQL: its schema). Only for that.
    void dropNewAudit() const;

    // The schema version keeper of a database opened by this storage.
    std::unique_ptr<Schema::Store> schemaStore(QSqlDatabase &database, const QString &file,
                                               const QString &label) const;

    // Closes and forgets a connection made by open….
    static void close(const QString &connectionName);

private:
    friend class StorageLock;
    Storage() = default;
    // A connection to the database with search_path set to schema; PostgreSQL only.
    QSqlDatabase connectPostgres(const QString &connectionName, const QString &schema, QString *error) const;
    // Runs fn on a short-lived connection to the database (search_path public); false
    // and a reason when there is none. fn throws CallFailure.
    bool withConnection(const std::function<void(QSqlDatabase &)> &fn, QString *error) const;

    Kind m_kind = Kind::Sqlite;
    QString m_dataDir;
    // PostgreSQL: the connection data as libpq keywords, the password apart.
    QString m_connectOptions;
    QString m_userOptions; // libpq's "options" as given, joined with the search_path
    QString m_described;
    QString m_password;
};

// Who works on a storage. On SQLite one server at a time: the data folder's lock
// (DataLock). On PostgreSQL an advisory lock of the database, held by a connection of its
// own for as long as the process runs (the database frees it when that connection ends,
// however the process ends): servers hold it shared, so any number of them serve one
// database; an administration command or an export takes it alone. Administration
// commands take it when it is free (then they may change the schema) and work beside
// running servers when it is not.
class StorageLock
{
public:
    enum class Mode {
        Alone,  // nobody else: administration, export
        Shared, // beside other servers of the database (SQLite: still alone)
    };

    StorageLock() = default;
    ~StorageLock();

    // role says who holds it ("korvel-server", "korvel-server user add"), for the
    // message another one gets. False and the reason, naming the holder, when taken.
    // On PostgreSQL it waits up to waitMs: the session of a process that was just
    // killed ends a moment later, and its lock with it.
    bool tryLock(const Storage &storage, const QString &role, QString *error, int waitMs = 0,
                 Mode mode = Mode::Alone);
    bool isLocked() const { return m_folder.isLocked() || !m_connectionName.isEmpty(); }

    // PostgreSQL: while servers start beside each other, one at a time brings the schemas
    // up to date and makes what is missing. Waits for the one before (up to waitMs);
    // nothing to do on SQLite. Needs the lock.
    bool lockSetup(QString *error, int waitMs);
    void unlockSetup();

    StorageLock(const StorageLock &) = delete;
    StorageLock &operator=(const StorageLock &) = delete;

private:
    DataLock m_folder;
    QString m_connectionName; // PostgreSQL: the connection holding the lock
    bool m_setup = false;
};
