/*
 * Opens the server's storage either as SQLite files under a data folder or as schemas of one
 * PostgreSQL database, chosen by whether connection data was given. Storage checks the libpq
 * connection data once and keeps it as the Qt driver's option string plus an optional password.
 * Each connectPostgres call then opens a new named connection whose search_path is one schema. A
 * namespace and the audit log are each a file on SQLite and a schema on PostgreSQL; short-lived
 * connections from withConnection serve lookups and drops. StorageLock holds a database-wide
 * advisory lock on a session of its own for as long as it lives, and takes the setup lock on that
 * same session.
 */
#include "server/Storage.h"

#include "server/AuditLog.h"
#include "server/CallFailure.h"
#include "server/Namespace.h"
#include "server/ServerOptions.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QThread>

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Driver names for QSqlDatabase::addDatabase; QPSQL must be installed, which postgres() checks
// before anything connects.
const QString kPostgresDriver = QStringLiteral("QPSQL");
const QString kSqliteDriver = QStringLiteral("QSQLITE");

// libpq's own quoting of a keyword's value: in single quotes, \ and ' escaped.
QString conninfoValue(QString value)
{
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled in turn: it's becomes 'it\'s'.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// What parseConninfo keeps of the connection data; options, joined by blanks, become the driver's
// connect options.
struct ParsedConninfo
{
    QStringList options;   // keyword='value', as libpq takes them
    QStringList described; // what a message may name: host, port, dbname, user
    bool hasApplicationName = false;
    bool hasConnectTimeout = false;
    // The value of libpq's options keyword, held apart so connectPostgres can put it in front of
    // its own -c settings in one options value.
    QString userOptions;
};

// Fails, with *error set, on empty or unparsable input, on any password keyword and on any value
// holding ";"; error must not be null.
std::optional<ParsedConninfo> parseConninfo(const QString &conninfo, QString *error)
{
    if (conninfo.trimmed().isEmpty()) {
        *error = QStringLiteral("--database erwartet die Verbindungsdaten einer PostgreSQL-Datenbank, z. B. "
                                "\"host=/var/run/postgresql dbname=korvel user=korvel\" oder "
                                "postgresql://korvel@db.firma.example/korvel");
        return std::nullopt;
    }
    // PQconninfoParse answers an array of every keyword libpq knows, with val null for those not
    // given; on failure it may fill message, which is then freed with PQfreemem.
    char *message = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(conninfo.toUtf8().constData(), &message);
    if (!parsed) {
        *error = QStringLiteral("--database: die Verbindungsdaten sind nicht lesbar: %1")
                     .arg(message ? QString::fromUtf8(message).trimmed() : QStringLiteral("kein Speicher"));
        PQfreemem(message);
        return std::nullopt;
    }
    ParsedConninfo out;
    bool ok = true;
    // The array ends with an entry whose keyword is null.
    for (PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString keyword = QString::fromUtf8(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        if (keyword == QLatin1String("password")) {
            *error =
                QStringLiteral("--database: kein Passwort in den Verbindungsdaten (dort sieht es jeder mit "
                               "ps und im Journal): --database-password-file DATEI, oder PGPASSFILE "
                               "bzw. ~/.pgpass des Dienstkontos");
            ok = false;
            break;
        }
        // Qt's driver turns every ";" of its options into a blank.
        if (value.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("--database: der Wert von %1 enthält ein „;“, das der Datenbanktreiber "
                                    "nicht weitergeben kann")
                         .arg(keyword);
            ok = false;
            break;
        }
        // A user's options thus never appear twice; they reach the server only through
        // connectPostgres.
        if (keyword == QLatin1String("options")) {
            out.userOptions = value;
            continue; // joined with the schema's search_path when connecting
        }
        // Remembered so the defaults below are added only where the user set none; a given
        // application_name or connect_timeout wins.
        out.hasApplicationName |= keyword == QLatin1String("application_name");
        out.hasConnectTimeout |= keyword == QLatin1String("connect_timeout");
        out.options.append(keyword + QLatin1Char('=') + conninfoValue(value));
        // Only these reach messages: "host=/var/run/postgresql dbname=korvel" is shown, other
        // keywords are not.
        if (keyword == QLatin1String("host") || keyword == QLatin1String("hostaddr") ||
            keyword == QLatin1String("port") || keyword == QLatin1String("dbname") ||
            keyword == QLatin1String("user"))
            out.described.append(keyword + QLatin1Char('=') + value);
    }
    // Freed here rather than at each break, which is why the loop records failure in ok instead of
    // returning.
    PQconninfoFree(parsed);
    if (!ok)
        return std::nullopt;
    // A database that does not answer ends the start within seconds, not never.
    if (!out.hasConnectTimeout)
        out.options.append(QStringLiteral("connect_timeout='10'"));
    if (!out.hasApplicationName)
        out.options.append(QStringLiteral("application_name='korvel-server'"));
    return out;
}

// Reads the password from the first line of a file, refusing a missing, world-readable, unreadable
// or empty one.
std::optional<QString> readPasswordFile(const QString &path, QString *error)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = QStringLiteral("--database-password-file: %1 fehlt.").arg(path);
        return std::nullopt;
    }
    // Checked with stat before opening; group read is allowed, other users' read is not.
    if (st.st_mode & S_IROTH) {
        *error = QStringLiteral("--database-password-file: %1 ist für alle lesbar; nur für den Server und "
                                "seine Gruppe (chmod 640 oder 600).")
                     .arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("--database-password-file: %1 ist nicht lesbar: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray line = file.readLine(4096);
    // Strips trailing newlines and carriage returns, so a file saved with CRLF gives the same
    // password; other blanks stay part of it.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *error = QStringLiteral("--database-password-file: %1 ist leer (erwartet: das Passwort in der ersten "
                                "Zeile).")
                     .arg(path);
        return std::nullopt;
    }
    return QString::fromUtf8(line);
}

// Connection names must be unique per process; the atomic counter keeps them apart across threads:
// "korvel-pg-0", "korvel-pg-1", and so on.
QString uniqueName(const char *what)
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("korvel-%1-%2").arg(QLatin1String(what)).arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

// Checks only that the data parses and holds no password or ";"; nothing connects.
bool Storage::checkConnectionData(const QString &conninfo, QString *error)
{
    return parseConninfo(conninfo, error).has_value();
}

// Empty connection data selects file storage under the data folder; nothing is opened or checked
// here.
std::optional<Storage> Storage::fromOptions(const ServerOptions &options, QString *error)
{
    if (options.databaseConnection.isEmpty()) {
        Storage storage;
        storage.m_dataDir = options.dataDir;
        storage.m_described = QStringLiteral("Daten in %1").arg(options.dataDir);
        return storage;
    }
    return postgres(options.databaseConnection, options.databasePasswordFile, options.dataDir, error);
}

// Parses first, then checks the driver, then reads the password file, so the first problem found
// is the one reported.
std::optional<Storage> Storage::postgres(const QString &conninfo, const QString &passwordFile,
                                         const QString &dataDir, QString *error)
{
    const std::optional<ParsedConninfo> parsed = parseConninfo(conninfo, error);
    if (!parsed)
        return std::nullopt;
    if (!QSqlDatabase::isDriverAvailable(kPostgresDriver)) {
        *error = QStringLiteral("Der PostgreSQL-Treiber von Qt (QPSQL) fehlt: apt install libqt6sql6-psql");
        return std::nullopt;
    }
    Storage storage;
    storage.m_kind = Kind::Postgres;
    storage.m_dataDir = dataDir;
    storage.m_connectOptions = parsed->options.join(QLatin1Char(' '));
    storage.m_described = QStringLiteral("PostgreSQL %1").arg(parsed->described.join(QLatin1Char(' ')));
    storage.m_userOptions = parsed->userOptions;
    if (!passwordFile.isEmpty()) {
        const std::optional<QString> password = readPasswordFile(passwordFile, error);
        if (!password)
            return std::nullopt;
        storage.m_password = *password;
    }
    return storage;
}

QString Storage::describe() const
{
    return m_described;
}

QSqlDatabase Storage::connectPostgres(const QString &connectionName, const QString &schema,
                                      QString *error) const
{
    // The schema is the connection's search_path, so the classes' SQL names its tables
    // without a schema, and a new connection has it at once. Namespace names are upper
    // case, so quoted; none holds a blank or a backslash. Notices (a DROP … CASCADE
    // naming what it takes along) stay out of the server's log.
    const QString userOptions = m_userOptions.isEmpty() ? QString() : m_userOptions + QLatin1Char(' ');
    // With user options "-c work_mem=64MB" and schema KORVEL this appends options='-c
    // work_mem=64MB -c client_min_messages=warning -c search_path="KORVEL"'.
    const QString options =
        m_connectOptions + QStringLiteral(" options=") +
        conninfoValue(userOptions + QStringLiteral("-c client_min_messages=warning -c search_path=") +
                      SqlDialect::quoteIdentifier(schema));
    QSqlDatabase db = QSqlDatabase::addDatabase(kPostgresDriver, connectionName);
    db.setConnectOptions(options);
    if (!m_password.isEmpty())
        db.setPassword(m_password);
    if (!db.open()) {
        *error = QStringLiteral("%1 nicht erreichbar: %2")
                     .arg(m_described, db.lastError().databaseText().trimmed());
        // The handle is dropped before removeDatabase, since Qt warns about and invalidates a
        // connection still held when it is removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        return QSqlDatabase();
    }
    return db;
}

// Opens a throwaway connection on schema public, runs fn on it and removes it again; answers true
// only when fn returned, with a CallFailure's text put in *error.
bool Storage::withConnection(const std::function<void(QSqlDatabase &)> &fn, QString *error) const
{
    const QString name = uniqueName("pg");
    bool ok = false;
    {
        QSqlDatabase db = connectPostgres(name, QStringLiteral("public"), error);
        if (db.isValid()) {
            try {
                fn(db);
                ok = true;
            } catch (const CallFailure &failure) {
                *error = failure.text;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Opens the named connection for a namespace; with create it may make the namespace, and *created
// tells whether it did.
bool Storage::openNamespace(const QString &connectionName, const QString &name, bool create, bool *created,
                            QString *error) const
{
    *created = false;
    if (m_kind == Kind::Sqlite) {
        const QString path = Namespace::filePath(m_dataDir, name);
        const bool existed = QFileInfo::exists(path);
        if (!create && !existed) {
            *error = QStringLiteral("Namensraum %1 ist unbekannt").arg(name);
            return false;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(kSqliteDriver, connectionName);
            db.setDatabaseName(path);
            // A locked SQLite database is waited on for up to 5000 ms before a statement fails.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            bool ok = db.open();
            if (!ok) {
                *error = QStringLiteral("Namensraum %1 lässt sich nicht öffnen: %2")
                             .arg(name, db.lastError().text());
            } else {
                try {
                    // Write-ahead logging lets readers go on while one connection writes; these
                    // run on every open, a new file or not.
                    Sql::exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
                    Sql::exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
                } catch (const CallFailure &failure) {
                    *error = failure.text;
                    ok = false;
                }
            }
            if (ok) {
                *created = !existed;
                return true;
            }
        }
        // Reached on any failure, after the block has dropped db, so the connection can be
        // removed.
        close(connectionName);
        return false;
    }
    // On PostgreSQL the connection's search_path is the namespace's schema, so hasTable and tables
    // below look inside it.
    QSqlDatabase db = connectPostgres(connectionName, name, error);
    if (!db.isValid())
        return false;
    try {
        QSqlQuery q = Sql::exec(
            db, QStringLiteral("SELECT 1 FROM information_schema.schemata WHERE schema_name = ?"), {name});
        const bool schemaThere = q.next();
        // A namespace counts as known only if its schema holds a schemaversion table.
        const bool known = schemaThere && SqlDialect::hasTable(db, QStringLiteral("schemaversion"));
        if (!known && !create) {
            *error = QStringLiteral("Namensraum %1 ist unbekannt").arg(name);
        } else if (known) {
            return true;
        } else if (schemaThere && !SqlDialect::tables(db).isEmpty()) {
            // Someone else's tables: never taken for a namespace of ours.
            *error =
                QStringLiteral("Das Schema %1 der Datenbank enthält Tabellen, aber keinen Namensraum von "
                               "korvel-server (keine Tabelle schemaversion).")
                    .arg(name);
        } else {
            // Reached for a missing schema or an existing one with no tables: with create set, an
            // empty schema KORVEL is taken over (CREATE SCHEMA IF NOT EXISTS does nothing) and
            // *created is true.
            Sql::exec(
                db, QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(SqlDialect::quoteIdentifier(name)));
            *created = true;
            return true;
        }
    } catch (const CallFailure &failure) {
        *error = QStringLiteral("Namensraum %1: %2").arg(name, failure.text);
    }
    // Handle dropped first, as in connectPostgres, before the connection is removed.
    db = QSqlDatabase();
    close(connectionName);
    return false;
}

bool Storage::namespaceExists(const QString &name) const
{
    if (m_kind == Kind::Sqlite)
        return QFileInfo::exists(Namespace::filePath(m_dataDir, name));
    QString error;
    // A failed connection gives an empty list, so it reads as the namespace not existing.
    return namespaceNames(&error).contains(name);
}

QStringList Storage::namespaceNames(QString *error) const
{
    QStringList names;
    if (m_kind == Kind::Sqlite) {
        // SQLite namespaces are the *.db files of the namespaces folder with a valid name;
        // completeBaseName strips ".db".
        const QDir folder(QDir(m_dataDir).filePath(QStringLiteral("namespaces")));
        for (const QString &file : folder.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
            const QString name = QFileInfo(file).completeBaseName();
            if (Namespace::isValidName(name))
                names.append(name);
        }
        return names;
    }
    QString why;
    const bool ok = withConnection(
        [&names](QSqlDatabase &db) {
            // A schema counts as a namespace when it has a schemaversion table, ordered by name as
            // on SQLite.
            QSqlQuery q =
                Sql::exec(db, QStringLiteral("SELECT table_schema FROM information_schema.tables WHERE "
                                             "table_name = 'schemaversion' ORDER BY table_schema"));
            while (q.next()) {
                const QString name = q.value(0).toString();
                if (Namespace::isValidName(name))
                    names.append(name);
            }
        },
        &why);
    if (!ok && error)
        *error = why;
    return names;
}

// Removes a namespace just created: on SQLite the database file with its -wal and -shm side files,
// on PostgreSQL the schema with everything in it; failures are ignored.
void Storage::dropNewNamespace(const QString &name) const
{
    if (m_kind == Kind::Sqlite) {
        const QString path = Namespace::filePath(m_dataDir, name);
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        return;
    }
    QString error;
    withConnection(
        [&name](QSqlDatabase &db) {
            Sql::exec(
                db,
                QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(SqlDialect::quoteIdentifier(name)));
        },
        &error);
}

// Lists every relation outside PostgreSQL's own schemas as schema.table; on SQLite always empty.
// Fails only when the connection or query fails.
std::optional<QStringList> Storage::allTables(QString *error) const
{
    QStringList tables;
    if (m_kind == Kind::Sqlite)
        return tables;
    const bool ok = withConnection(
        [&tables](QSqlDatabase &db) {
            // From the catalogue: information_schema shows only what the role may use.
            QSqlQuery q = Sql::exec(
                db, QStringLiteral("SELECT n.nspname || '.' || c.relname FROM pg_class c JOIN "
                                   "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN "
                                   "('r', 'p', 'v', 'm', 'f') AND n.nspname NOT IN ('pg_catalog', "
                                   "'information_schema') AND n.nspname NOT LIKE 'pg\\_%' ORDER BY 1"));
            while (q.next())
                tables.append(q.value(0).toString());
        },
        error);
    if (!ok)
        return std::nullopt;
    return tables;
}

// Removes the audit log just created, in the same way dropNewNamespace removes a namespace.
void Storage::dropNewAudit() const
{
    if (m_kind == Kind::Sqlite) {
        const QString path = AuditLog::filePath(m_dataDir);
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        return;
    }
    QString error;
    withConnection(
        [](QSqlDatabase &db) {
            Sql::exec(db, QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(QLatin1String(AuditSchema)));
        },
        &error);
}

bool Storage::openAudit(const QString &connectionName, bool *created, QString *error) const
{
    *created = false;
    if (m_kind == Kind::Sqlite) {
        const QString path = AuditLog::filePath(m_dataDir);
        const bool existed = QFileInfo::exists(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(kSqliteDriver, connectionName);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open()) {
                *created = !existed;
                return true;
            }
            *error =
                QStringLiteral("Audit-Datei %1 lässt sich nicht öffnen: %2").arg(path, db.lastError().text());
        }
        close(connectionName);
        return false;
    }
    QSqlDatabase db = connectPostgres(connectionName, QLatin1String(AuditSchema), error);
    if (!db.isValid())
        return false;
    try {
        *created = !SqlDialect::hasTable(db, QStringLiteral("audit"));
        Sql::exec(db, QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(QLatin1String(AuditSchema)));
        return true;
    } catch (const CallFailure &failure) {
        *error = QStringLiteral("Audit: %1").arg(failure.text);
    }
    db = QSqlDatabase();
    close(connectionName);
    return false;
}

// On PostgreSQL a failed connection reads as no audit log.
bool Storage::auditExists() const
{
    if (m_kind == Kind::Sqlite)
        return QFileInfo::exists(AuditLog::filePath(m_dataDir));
    bool exists = false;
    QString error;
    withConnection(
        [&exists](QSqlDatabase &db) {
            exists =
                Sql::exec(db,
                          QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = ? "
                                         "AND table_name = 'audit'"),
                          {QLatin1String(AuditSchema)})
                    .next();
        },
        &error);
    return exists;
}

// The SQLite store is given the namespace's file, the PostgreSQL one only the label, its schema
// being the connection's search_path.
std::unique_ptr<Schema::Store> Storage::schemaStore(QSqlDatabase &database, const QString &file,
                                                    const QString &label) const
{
    if (m_kind == Kind::Sqlite)
        return std::make_unique<Schema::SqliteStore>(database, file, label);
    return std::make_unique<Schema::PostgresStore>(database, label);
}

// database(..., false) does not open a closed connection; the inner block drops the handle before
// removeDatabase.
void Storage::close(const QString &connectionName)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

namespace {

// The advisory locks' numbers: "KORVEL" in ASCII, and "KORVES" for the setup at a start.
const QString kLockKey = QStringLiteral("x'4b4f5256454c'::bigint");
// A second key, apart from the main lock's, so one server's setup excludes another's while both
// hold the shared main lock.
const QString kSetupKey = QStringLiteral("x'4b4f52564553'::bigint");

} // namespace

// Removing the connection ends its PostgreSQL session, which releases every advisory lock it held.
StorageLock::~StorageLock()
{
    if (!m_connectionName.isEmpty())
        Storage::close(m_connectionName); // ends the session, and with it the lock
}

// Locks the storage for this process: on SQLite through the data folder, on PostgreSQL through an
// advisory lock held by a session kept open until destruction. Shared mode lets several holders in
// and keeps an exclusive one out.
bool StorageLock::tryLock(const Storage &storage, const QString &role, QString *error, int waitMs, Mode mode)
{
    if (isLocked())
        return true;
    if (!storage.isPostgres())
        return m_folder.tryLock(storage.dataDir(), role, error);
    const QString name = uniqueName("lock");
    QSqlDatabase db = storage.connectPostgres(name, QStringLiteral("public"), error);
    if (!db.isValid())
        return false;
    bool locked = false;
    try {
        // Who holds it shows in pg_stat_activity, and in the next one's message.
        Sql::exec(db, QStringLiteral("SELECT set_config('application_name', ?, false)"),
                  {QStringLiteral("%1, Prozess %2 auf %3")
                       .arg(role)
                       .arg(::getpid())
                       .arg(QHostInfo::localHostName())});
        // Tried every 100 ms until waitMs runs out; with waitMs 0 the deadline has already
        // expired, so there is exactly one try.
        const QDeadlineTimer deadline(waitMs);
        for (;;) {
            QSqlQuery q =
                Sql::exec(db, QStringLiteral("SELECT %1(%2)")
                                  .arg(mode == Mode::Shared ? QStringLiteral("pg_try_advisory_lock_shared")
                                                            : QStringLiteral("pg_try_advisory_lock"),
                                       kLockKey));
            // No result row counts as not locked.
            locked = q.next() && q.value(0).toBool();
            if (locked || deadline.hasExpired())
                break;
            QThread::msleep(100);
        }
        if (!locked) {
            QSqlQuery holder = Sql::exec(
                db, QStringLiteral(
                        "SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = "
                        "l.pid WHERE l.locktype = 'advisory' AND l.granted AND l.database = (SELECT oid "
                        "FROM pg_database WHERE datname = current_database()) AND "
                        "(l.classid::bigint << 32) + l.objid::bigint = %1")
                        .arg(kLockKey));
            const QString who =
                holder.next() ? holder.value(0).toString() : QStringLiteral("ein anderer Prozess");
            *error =
                mode == Mode::Shared
                    ? QStringLiteral("Die Datenbank (%1) ist in Gebrauch (%2), das allein auf ihr arbeitet; "
                                     "der Server startet, wenn es fertig ist.")
                          .arg(storage.describe(), who)
                    : QStringLiteral("Die Datenbank (%1) ist in Gebrauch (%2); das geht nur, solange "
                                     "kein Server auf ihr arbeitet.")
                          .arg(storage.describe(), who);
        }
    } catch (const CallFailure &failure) {
        *error = QStringLiteral("%1: %2").arg(storage.describe(), failure.text);
    }
    // On failure the session is closed at once, so a lock it might hold does not outlive the
    // failure.
    if (!locked) {
        db = QSqlDatabase();
        Storage::close(name);
        return false;
    }
    m_connectionName = name;
    return true;
}

// Only on PostgreSQL once the main lock is held; otherwise, or when already held, answers true
// without waiting.
bool StorageLock::lockSetup(QString *error, int waitMs)
{
    if (m_connectionName.isEmpty() || m_setup)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    try {
        // pg_advisory_lock blocks, so statement_timeout bounds the wait; at least 1 ms, since 0
        // would mean no limit. waitMs 30000 waits 30 s.
        Sql::exec(db, QStringLiteral("SET statement_timeout = %1").arg(std::max(waitMs, 1)));
        Sql::exec(db, QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kSetupKey));
        Sql::exec(db, QStringLiteral("SET statement_timeout = 0"));
    } catch (const CallFailure &failure) {
        *error = QStringLiteral("Ein anderer Server richtet die Datenbank gerade ein und ist nach %1 s nicht "
                                "fertig: %2")
                     .arg(waitMs / 1000)
                     .arg(failure.text);
        return false;
    }
    m_setup = true;
    return true;
}

void StorageLock::unlockSetup()
{
    if (!m_setup)
        return;
    // Cleared before the unlock so a failing unlock is not tried again; the session's end releases
    // the lock anyway.
    m_setup = false;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    try {
        Sql::exec(db, QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kSetupKey));
    } catch (const CallFailure &) {
        // The lock ends with the connection at the latest.
    }
}
