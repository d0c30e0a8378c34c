/*
 * Copies a SQLite data folder into an empty PostgreSQL target. run derives source and target
 * options from one set, checks the folder, locks both stores and prepares a Server on each; then
 * copyNamespaces and copyAudit hand each database to copyDatabase, which copies table by table
 * inside one target transaction. copyTable streams rows in batches through a prepared multi-row
 * insert and sends the remainder as a shorter statement, and copyDatabase checks each copied count
 * against counts on both sides. Errors travel as Failure or CallFailure up to run, which prints
 * them and drops every namespace and the audit this run made. Progress lines go to stdout.
 */
#include "server/admin/Export.h"

#include "server/AuditLog.h"
#include "server/CallFailure.h"
#include "server/DataFolder.h"
#include "server/Namespace.h"
#include "server/Server.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"
#include "server/Storage.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace Export {

namespace {

// Carries a message from any step of the move up to run's catch, which prints it after
// "korvel-server: ".
struct Failure
{
    QString text;
};

// Flushes after each line so progress shows at once even when stdout is a pipe or a file.
void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// A full batch binds this many rows times the column count; a table of 10 columns gives 2000
// placeholders per statement.
constexpr int kRowsPerInsert = 200;

// Tables whose texts may hold any character: stored encoded on PostgreSQL (M values,
// the audit's texts), as the server itself stores them there.
bool encodesTexts(const QString &table)
{
    return table == QLatin1String("globals") || table == QLatin1String("audit");
}

QStringList columnsOf(QSqlDatabase &db, const QString &table)
{
    // Field names in the driver's order; copyTable uses the source's order for both its SELECT and
    // its INSERT, so the bound values line up with the columns.
    const QSqlRecord record = db.record(table);
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names.append(record.fieldName(i));
    return names;
}

qint64 countRows(QSqlDatabase &db, const QString &table)
{
    QSqlQuery q =
        Sql::exec(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(SqlDialect::quoteIdentifier(table)));
    // -1 when no row comes back; it never equals a copied count, so copyDatabase then refuses the
    // table.
    return q.next() ? q.value(0).toLongLong() : -1;
}

// A table of the source that the target's classes did not make (a class of a test, or
// one this version no longer registers): made from its SQLite definition.
void createMissing(QSqlDatabase &from, QSqlDatabase &to, const QString &table)
{
    // Tables that the target Server's schema steps already made are kept as they are; only absent
    // ones are created here.
    if (SqlDialect::hasTable(to, table))
        return;
    // The CREATE statement SQLite stored for the table, run unchanged on the target.
    QSqlQuery q = Sql::exec(
        from, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
    if (!q.next())
        throw Failure{QStringLiteral("Tabelle %1: keine Definition gefunden").arg(table)};
    Sql::exec(to, q.value(0).toString());
}

// Every row of table from one database into the other, in batches; the caller holds
// the target's transaction. Answers the number of rows.
qint64 copyTable(QSqlDatabase &from, QSqlDatabase &to, const QString &table, const QString &where)
{
    const QStringList source = columnsOf(from, table);
    const QStringList target = columnsOf(to, table);
    // Every source column must exist in the target; extra target columns are allowed and are left
    // to their defaults.
    for (const QString &column : source) {
        if (!target.contains(column))
            throw Failure{QStringLiteral("%1: Tabelle %2 hat in der Zieldatenbank keine Spalte %3")
                              .arg(where, table, column)};
    }
    QStringList quoted;
    for (const QString &column : source)
        quoted.append(SqlDialect::quoteIdentifier(column));
    const QString row = QStringLiteral("(") +
                        QStringList(source.size(), QStringLiteral("?")).join(QStringLiteral(", ")) +
                        QStringLiteral(")");
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                             .arg(SqlDialect::quoteIdentifier(table), quoted.join(QStringLiteral(", ")));
    // Prepared once for exactly kRowsPerInsert row groups and reused for every full batch.
    Sql::Prepared full(to, head + QStringList(kRowsPerInsert, row).join(QStringLiteral(", ")));
    const bool encode = encodesTexts(table);
    QSqlQuery rows =
        Sql::exec(from, QStringLiteral("SELECT %1 FROM %2")
                            .arg(quoted.join(QStringLiteral(", ")), SqlDialect::quoteIdentifier(table)));
    QVariantList binds;
    qint64 copied = 0;
    qint64 pending = 0;
    // Full batches use the prepared statement; the last partial one gets a statement with exactly
    // pending row groups. 450 rows give two full runs and one statement of 50 groups; with 0 rows,
    // or a multiple of 200, pending is 0 and nothing is sent.
    const auto flush = [&](bool whole) {
        if (pending == 0)
            return;
        if (whole)
            full.exec(binds);
        else
            Sql::exec(to, head + QStringList(int(pending), row).join(QStringLiteral(", ")), binds);
        binds.clear();
        pending = 0;
    };
    while (rows.next()) {
        // Counted before the columns are read, so the NUL message names the row's position in the
        // scan starting at 1.
        ++copied;
        for (int i = 0; i < source.size(); ++i) {
            QVariant value = rows.value(i);
            // Texts of globals and audit go through encodeText; texts of any other table are
            // refused if they hold NUL and are otherwise bound as QString, byte arrays included.
            if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
                const QString text = value.toString();
                if (encode)
                    value = SqlDialect::encodeText(text);
                else if (text.contains(QChar(0)))
                    throw Failure{
                        QStringLiteral("%1: Tabelle %2, Zeile %3, Spalte %4 enthält das Zeichen NUL, "
                                       "das PostgreSQL in keinem Text speichert")
                            .arg(where, table)
                            .arg(copied)
                            .arg(source[i])};
                else
                    value = text;
            }
            binds.append(value);
        }
        // Flushing at exactly kRowsPerInsert keeps binds at one batch at most.
        if (++pending == kRowsPerInsert)
            flush(true);
    }
    flush(false);
    // Each target column is looked up in information_schema; only identity columns get their
    // sequence moved past the copied values.
    for (const QString &column : target) {
        // Numbers given by the database go on after the highest copied one.
        QSqlQuery identity =
            Sql::exec(to,
                      QStringLiteral("SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                     "current_schema() AND table_name = ? AND column_name = ? AND "
                                     "is_identity = 'YES'"),
                      {table, column});
        if (identity.next())
            SqlDialect::syncIdentity(to, table, column);
    }
    return copied;
}

struct Copied
{
    QStringList report; // "  table: rows"
    qint64 rows = 0;
};

// The copy of one database (a namespace or the audit) checked by counting, reported.
Copied copyDatabase(QSqlDatabase &from, QSqlDatabase &to, const QString &what, const QStringList &skip)
{
    Copied out;
    // One transaction per database: all its tables commit together or none do.
    if (!to.transaction())
        throw Failure{QStringLiteral("%1: keine Transaktion in der Zieldatenbank").arg(what)};
    try {
        for (const QString &table : SqlDialect::tables(from)) {
            if (skip.contains(table))
                continue;
            createMissing(from, to, table);
            const qint64 copied = copyTable(from, to, table, what);
            const qint64 counted = countRows(to, table);
            // The target count must equal the rows copied, so rows already present in a target
            // table also refuse it, as does a source count that differs from what was read.
            if (counted != copied || countRows(from, table) != copied)
                throw Failure{QStringLiteral("%1: Tabelle %2: %3 Zeilen kopiert, aber %4 im Ziel gezählt")
                                  .arg(what, table)
                                  .arg(copied)
                                  .arg(counted)};
            out.report.append(QStringLiteral("  %1: %2").arg(table).arg(copied));
            out.rows += copied;
        }
        if (!to.commit())
            throw Failure{QStringLiteral("%1: Commit in der Zieldatenbank fehlgeschlagen").arg(what)};
    } catch (...) {
        // Rolls back on any exception and rethrows, so the caller still sees the original failure.
        to.rollback();
        throw;
    }
    return out;
}

QString systemUser()
{
    // The effective user's name from the password database, or the numeric uid when there is no
    // entry.
    const passwd *pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// The move goes only into an empty database.
void checkEmptyTarget(Storage &target)
{
    QString error;
    const std::optional<QStringList> tables = target.allTables(&error);
    // nullopt means the listing itself failed; allTables then wrote the reason into error.
    if (!tables)
        throw Failure{error};
    // The message names at most five tables: with 8 it lists five and adds " und 3 weitere".
    if (!tables->isEmpty())
        throw Failure{
            QStringLiteral("Die Zieldatenbank (%1) ist nicht leer: %2%3. Der Umzug geht nur in eine "
                           "leere Datenbank (createdb -O korvel korvel).")
                .arg(target.describe(), tables->mid(0, 5).join(QStringLiteral(", ")),
                     tables->size() > 5 ? QStringLiteral(" und %1 weitere").arg(tables->size() - 5)
                                        : QString())};
}

// Copies every namespace; what was made is in `created` also when a copy fails.
// Answers the rows copied.
qint64 copyNamespaces(Server &from, Server &to, const QStringList &names, QStringList &created)
{
    QString error;
    qint64 total = 0;
    for (const QString &name : names) {
        Namespace *ns = from.nameSpace(name, &error);
        if (!ns)
            throw Failure{error};
        Namespace *made = to.createNamespace(name, &error);
        if (!made)
            throw Failure{error};
        // Noted before the copy starts, so a failed copy still lets run drop this namespace.
        created.append(name);
        // The check value of the key is the target's own (the same key).
        const Copied copied =
            copyDatabase(ns->database(), made->database(), QStringLiteral("Namensraum %1").arg(name),
                         {QStringLiteral("schluessel")});
        say(QStringLiteral("Namensraum %1:").arg(name));
        for (const QString &line : copied.report)
            say(line);
        total += copied.rows;
    }
    return total;
}

void copyAudit(const Storage &source, Storage &target)
{
    // Fixed connection names for the two audit databases; both are closed on the failure path and
    // on the success path.
    const QString fromName = QStringLiteral("korvel-export-audit-from");
    const QString toName = QStringLiteral("korvel-export-audit-to");
    QString error;
    bool created = false;
    Copied copied;
    if (!source.openAudit(fromName, &created, &error) || !target.openAudit(toName, &created, &error))
        throw Failure{error};
    try {
        QSqlDatabase fromDb = QSqlDatabase::database(fromName, false);
        QSqlDatabase toDb = QSqlDatabase::database(toName, false);
        copied = copyDatabase(fromDb, toDb, QStringLiteral("Audit"), {QStringLiteral("schemaversion")});
    } catch (...) {
        Storage::close(fromName);
        Storage::close(toName);
        throw;
    }
    Storage::close(fromName);
    Storage::close(toName);
    say(QStringLiteral("Audit:"));
    for (const QString &line : copied.report)
        say(line);
}

// The move's own row in the target's audit.
void auditExport(AuditLog &audit, const QString &dataDir, qsizetype namespaces, qint64 rows)
{
    AuditEntry entry;
    entry.time = QDateTime::currentDateTime();
    entry.user = systemUser();
    entry.className = QStringLiteral("korvel-server");
    entry.operation = QStringLiteral("admin");
    entry.member = QStringLiteral("export-to");
    // An absolute path, so the audit row names the folder whatever the working directory was.
    entry.arguments = QStringList{QFileInfo(dataDir).absoluteFilePath()};
    entry.answer = QStringLiteral("%1 Namensräume, %2 Zeilen").arg(namespaces).arg(rows);
    audit.append(entry);
}

} // namespace

int run(const ServerOptions &options)
{
    // The source runs without an export target, password file or demo mode; the target copies
    // those settings and takes the export connection and the password file.
    ServerOptions sourceOptions = options;
    sourceOptions.exportTo.clear();
    sourceOptions.databasePasswordFile.clear();
    sourceOptions.demo = false;
    ServerOptions targetOptions = sourceOptions;
    targetOptions.databaseConnection = options.exportTo;
    targetOptions.databasePasswordFile = options.databasePasswordFile;

    QStringList createdNamespaces;
    bool auditCreated = false;
    // Declared outside the try so the cleanup after the catch blocks can still reach the target
    // storage.
    std::optional<Storage> target;
    try {
        QString error;
        if (!QFileInfo(options.dataDir).isDir())
            throw Failure{QStringLiteral("Das Datenverzeichnis %1 fehlt.").arg(options.dataDir)};
        if (!DataFolder::checkOwner(options.dataDir, &error))
            throw Failure{error};
        const std::optional<Storage> source = Storage::fromOptions(sourceOptions, &error);
        target = Storage::fromOptions(targetOptions, &error);
        if (!source || !target)
            throw Failure{error};
        // Nothing may change the folder while it is copied, nor start on the target.
        StorageLock sourceLock;
        if (!sourceLock.tryLock(*source, QStringLiteral("korvel-server --export-to"), &error))
            throw Failure{error +
                          QStringLiteral(" Den Server zuerst beenden (systemctl stop korvel-server).")};
        // Checked before the target's lock is taken and before its Server prepares data, so only
        // tables present before this run count.
        checkEmptyTarget(*target);
        StorageLock targetLock;
        if (!targetLock.tryLock(*target, QStringLiteral("korvel-server --export-to"), &error))
            throw Failure{error};

        // The folder as this version reads it: schema steps done, old audit rows masked.
        Server from(sourceOptions);
        if (!from.prepareData(&error))
            throw Failure{error};
        const QStringList names = from.namespaceNames(&error);
        // namespaceNames reports a failure only through error, so a non-empty error is the test.
        if (!error.isEmpty())
            throw Failure{error};
        AuditLog fromAudit;
        if (source->auditExists() && !fromAudit.open(*source, &error))
            throw Failure{error};
        Server to(targetOptions);
        if (!to.prepareData(&error))
            throw Failure{error};

        say(QStringLiteral("Umzug von %1 nach %2").arg(options.dataDir, target->describe()));
        const qint64 total = copyNamespaces(from, to, names, createdNamespaces);
        AuditLog toAudit;
        // Set before open, so a failure inside open still drops a partly made audit.
        auditCreated = true;
        if (!toAudit.open(*target, &error))
            throw Failure{error};
        // A folder without an audit copies none; the target's audit still gets the export row
        // below.
        if (source->auditExists())
            copyAudit(*source, *target);
        // Appended after the copied rows, so the move's own row follows the history it carried
        // over.
        auditExport(toAudit, options.dataDir, names.size(), total);
        say(QStringLiteral(
                "Umzug vollständig: %1 Namensräume mit %2 Zeilen und das Audit. Die Etiketten bleiben "
                "in %3; den Server nun mit --database starten (und --data %3).")
                .arg(names.size())
                .arg(total)
                .arg(options.dataDir));
        return 0;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "korvel-server: %s\n", failure.text.toUtf8().constData());
    } catch (const CallFailure &failure) {
        std::fprintf(stderr, "korvel-server: %s\n", failure.text.toUtf8().constData());
    }
    // What this run made goes again: the target was empty before.
    if (target) {
        for (const QString &name : createdNamespaces)
            target->dropNewNamespace(name);
        if (auditCreated)
            target->dropNewAudit();
        if (!createdNamespaces.isEmpty() || auditCreated)
            std::fprintf(stderr,
                         "korvel-server: Die Zieldatenbank ist wieder leer; nichts wurde übernommen.\n");
    }
    return 1;
}

} // namespace Export
