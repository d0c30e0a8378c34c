/*
 * Copies the SQLite databases of a data folder (the namespace files under namespaces/ and
 * audit.db) into a new backup folder, checks such a folder, and puts one back into a data folder.
 * backup builds the copy under TARGET.unvollstaendig with SQLite's online backup through
 * copyDatabase, writes a manifest naming each database and its user_version, and only then renames
 * the folder to TARGET. check opens each database of a backup and requires integrity "ok", a
 * schema version no newer than this server knows, and a matching key check value. restore moves
 * the current databases and their -wal/-shm files into a folder of their own, then copies each
 * backup file in.
 */
#include "server/Backup.h"

#include "server/Namespace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <sqlite3.h>

#include <memory>

namespace Backup {

namespace {

// Set on every connection openExisting makes: it waits up to this long for another connection's
// lock before a statement fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Lets a Db close its connection on every return path, including the early error returns.
struct CloseDb
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// Opened for reading. Read-write without create: a read-only connection to a WAL
// database needs its -shm to exist, which it does not once the server has ended.
Db openExisting(const QString &path, QString *error)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Wrapped before rc is checked because sqlite3_open_v2 can hand back a handle even when it
    // fails; that handle must still be closed, and its message is preferred over the bare text of
    // the code.
    Db db(raw);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("%1: %2").arg(
            path, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    return db;
}

// The first column of the first row, or nullopt.
std::optional<QString> single(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<QString> value;
    if (sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return value;
}

// The databases of a data folder (or a backup), relative to it: namespaces first.
QStringList databasesOf(const QString &dir)
{
    // Only *.db files whose base name Namespace::isValidName accepts are listed, sorted by name;
    // audit.db follows last, and only when it is a regular file. An empty list means neither
    // exists, which backup and check treat as an error.
    QStringList files;
    const QDir namespaces(QDir(dir).filePath(QStringLiteral("namespaces")));
    for (const QString &name : namespaces.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name)) {
        if (Namespace::isValidName(QFileInfo(name).completeBaseName()))
            files.append(QStringLiteral("namespaces/") + name);
    }
    if (QFileInfo(QDir(dir).filePath(QStringLiteral("audit.db"))).isFile())
        files.append(QStringLiteral("audit.db"));
    return files;
}

// The label for manifest and report lines, e.g. "namespaces/KUNDE.db" gives "Namensraum KUNDE".
QString describe(const QString &relative)
{
    if (relative == QLatin1String("audit.db"))
        return QStringLiteral("Audit");
    return QStringLiteral("Namensraum %1").arg(QFileInfo(relative).completeBaseName());
}

bool writeManifest(const QString &path, const QString &text, QString *error)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed write
    // leaves no half-written manifest.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("%1 lässt sich nicht schreiben: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool copyDatabase(const QString &source, const QString &target, QString *error)
{
    // Tested first so a missing source gets its own message rather than SQLite's.
    if (!QFileInfo(source).isFile()) {
        *error = QStringLiteral("%1 fehlt.").arg(source);
        return false;
    }
    Db from = openExisting(source, error);
    if (!from)
        return false;
    sqlite3 *raw = nullptr;
    const int rc =
        sqlite3_open_v2(QFile::encodeName(target).constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, nullptr);
    Db to(raw);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("%1: %2").arg(
            target, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        return false;
    }
    sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup) {
        *error = QStringLiteral("%1: %2").arg(target, QString::fromUtf8(sqlite3_errmsg(to.get())));
        // The target is closed before it is removed, so a failed copy leaves no file behind.
        to.reset();
        QFile::remove(target);
        return false;
    }
    // All pages in one step: one read transaction, one moment of the source. A writer
    // holding the lock only delays the start.
    int step = SQLITE_OK;
    // A step of -1 copies all remaining pages at once; on BUSY or LOCKED it is retried up to 100
    // times, 50 ms apart, which is about five seconds of sleeping on top of the busy timeout.
    for (int attempt = 0; attempt < 100; ++attempt) {
        step = sqlite3_backup_step(backup, -1);
        if (step != SQLITE_BUSY && step != SQLITE_LOCKED)
            break;
        QThread::msleep(50);
    }
    // Always called so the backup object is released even after a failed step; its own code is
    // reported only when the step itself reached SQLITE_DONE.
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finished != SQLITE_OK) {
        *error = QStringLiteral("Sicherung von %1 fehlgeschlagen: %2")
                     .arg(source, QString::fromUtf8(sqlite3_errstr(step != SQLITE_DONE ? step : finished)));
        to.reset();
        QFile::remove(target);
        return false;
    }
    return true;
}

bool backup(const QString &dataDir, const QString &targetDir, const QString &version, QStringList *report,
            QString *error)
{
    if (!QFileInfo(dataDir).isDir()) {
        *error = QStringLiteral("Das Datenverzeichnis %1 fehlt.").arg(dataDir);
        return false;
    }
    if (QFileInfo::exists(targetDir)) {
        *error =
            QStringLiteral("%1 gibt es schon; eine Sicherung kommt in ein neues Verzeichnis.").arg(targetDir);
        return false;
    }
    const QStringList databases = databasesOf(dataDir);
    if (databases.isEmpty()) {
        *error =
            QStringLiteral("In %1 liegen keine Daten (weder namespaces/*.db noch audit.db).").arg(dataDir);
        return false;
    }
    // Built under another name: a folder named TARGET is always a whole backup.
    const QString staging = targetDir + QStringLiteral(".unvollstaendig");
    if (QFileInfo::exists(staging))
        QDir(staging).removeRecursively(); // left by a backup that broke off
    if (!QDir().mkpath(QDir(staging).filePath(QStringLiteral("namespaces")))) {
        *error = QStringLiteral("%1 lässt sich nicht anlegen.").arg(staging);
        return false;
    }
    // The first three manifest lines are the server version, the local time and the absolute data
    // folder; one line per database follows.
    QStringList manifest{QStringLiteral("KORVEL-Sicherung von korvel-server %1").arg(version),
                         QStringLiteral("Zeit: %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate)),
                         QStringLiteral("Datenverzeichnis: %1").arg(QFileInfo(dataDir).absoluteFilePath())};
    for (const QString &relative : databases) {
        const QString target = QDir(staging).filePath(relative);
        if (!copyDatabase(QDir(dataDir).filePath(relative), target, error)) {
            QDir(staging).removeRecursively();
            return false;
        }
        QString why;
        // The finished copy is reopened only to read its user_version; when it cannot be opened or
        // read, "?" is written and the backup still goes on.
        const Db copy = openExisting(target, &why);
        const QString schema = copy ? single(copy.get(), "PRAGMA user_version").value_or(QStringLiteral("?"))
                                    : QStringLiteral("?");
        manifest.append(QStringLiteral("%1: %2, Schemaversion %3").arg(describe(relative), relative, schema));
        report->append(
            QStringLiteral("%1 gesichert (%2, Schemaversion %3)").arg(describe(relative), relative, schema));
    }
    // The manifest is written last, before the rename, because check refuses a folder without it.
    // A failed rename sets the rename message only when *error is still empty, which assumes the
    // caller passed it in empty.
    if (!writeManifest(QDir(staging).filePath(QLatin1String(ManifestName)),
                       manifest.join(QLatin1Char('\n')) + QLatin1Char('\n'), error) ||
        !QDir().rename(staging, targetDir)) {
        if (error->isEmpty())
            *error = QStringLiteral("%1 lässt sich nicht in %2 umbenennen.").arg(staging, targetDir);
        QDir(staging).removeRecursively();
        return false;
    }
    return true;
}

// An empty keyCheck skips the key test, and a database without a schluessel table, where single
// gives nullopt, passes it too. A missing user_version reads as 0.
bool check(const QString &backupDir, int latestNamespace, int latestAudit, const QString &keyCheck,
           QString *error)
{
    if (!QFileInfo(backupDir).isDir()) {
        *error = QStringLiteral("Die Sicherung %1 fehlt.").arg(backupDir);
        return false;
    }
    if (!QFileInfo(QDir(backupDir).filePath(QLatin1String(ManifestName))).isFile()) {
        *error = QStringLiteral("%1 ist keine vollständige Sicherung: %2 fehlt.")
                     .arg(backupDir, QLatin1String(ManifestName));
        return false;
    }
    const QStringList databases = databasesOf(backupDir);
    if (databases.isEmpty()) {
        *error = QStringLiteral("Die Sicherung %1 enthält keine Datenbank.").arg(backupDir);
        return false;
    }
    for (const QString &relative : databases) {
        const QString path = QDir(backupDir).filePath(relative);
        Db db = openExisting(path, error);
        if (!db)
            return false;
        const QString integrity = single(db.get(), "PRAGMA integrity_check").value_or(QString());
        if (integrity != QLatin1String("ok")) {
            *error = QStringLiteral("%1 ist beschädigt: %2")
                         .arg(path, integrity.isEmpty() ? QStringLiteral("nicht lesbar") : integrity);
            return false;
        }
        const int version = single(db.get(), "PRAGMA user_version").value_or(QStringLiteral("0")).toInt();
        // audit.db is measured against latestAudit, every namespace file against latestNamespace.
        const int known = relative == QLatin1String("audit.db") ? latestAudit : latestNamespace;
        if (version > known) {
            *error = QStringLiteral("%1 hat die Schemaversion %2; dieser korvel-server kennt nur bis %3.")
                         .arg(path)
                         .arg(version)
                         .arg(known);
            return false;
        }
        const std::optional<QString> stored = single(db.get(), "SELECT pruefwert FROM schluessel");
        if (!keyCheck.isEmpty() && stored && *stored != keyCheck) {
            *error =
                QStringLiteral("%1 gehört zu einem anderen server.key als diesem Server: ohne den Schlüssel "
                               "von damals findet keine Anmeldung ihren Benutzer.")
                    .arg(path);
            return false;
        }
    }
    return true;
}

// restore itself runs none of check's tests on the backup; it takes whatever databasesOf finds
// there.
bool restore(const QString &backupDir, const QString &dataDir, QStringList *report, QString *error)
{
    const QDir data(dataDir);
    // The folder holding the old data is named by local time to the second, in the form
    // vor-wiederherstellung-yyyyMMdd-HHmmss, inside the data folder.
    const QString aside =
        data.filePath(QStringLiteral("vor-wiederherstellung-") +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // The current databases with their logs step aside; nothing is deleted.
    QStringList current;
    // For namespaces, every *.db, *.db-wal and *.db-shm file is moved, without the isValidName
    // filter that databasesOf applies, so that no stale log is left beside a restored file.
    for (const QString &name : data.entryList(
             {QStringLiteral("audit.db"), QStringLiteral("audit.db-wal"), QStringLiteral("audit.db-shm")},
             QDir::Files))
        current.append(name);
    const QDir namespaces(data.filePath(QStringLiteral("namespaces")));
    for (const QString &name : namespaces.entryList(
             {QStringLiteral("*.db"), QStringLiteral("*.db-wal"), QStringLiteral("*.db-shm")}, QDir::Files))
        current.append(QStringLiteral("namespaces/") + name);
    if (!current.isEmpty()) {
        if (!QDir().mkpath(QDir(aside).filePath(QStringLiteral("namespaces")))) {
            *error = QStringLiteral("%1 lässt sich nicht anlegen.").arg(aside);
            return false;
        }
        for (const QString &relative : current) {
            // Files are moved one by one; a failure midway leaves some in aside and some in place,
            // as the message says.
            if (!QFile::rename(data.filePath(relative), QDir(aside).filePath(relative))) {
                *error = QStringLiteral(
                             "%1 lässt sich nicht nach %2 verschieben; was schon verschoben ist, liegt dort.")
                             .arg(data.filePath(relative), aside);
                return false;
            }
        }
        report->append(QStringLiteral("Bisherige Daten nach %1 verschoben").arg(aside));
    }
    // Makes sure namespaces/ exists when the data folder held none before.
    if (!QDir().mkpath(data.filePath(QStringLiteral("namespaces")))) {
        *error =
            QStringLiteral("%1 lässt sich nicht anlegen.").arg(data.filePath(QStringLiteral("namespaces")));
        return false;
    }
    for (const QString &relative : databasesOf(backupDir)) {
        const QString target = data.filePath(relative);
        // Each file is copied under a .neu name and then renamed, so a database appears under its
        // own name only when it is whole. A stale .neu is removed first because QFile::copy does
        // not overwrite an existing file. Owner read and write are the only permissions given.
        const QString partial = target + QStringLiteral(".neu");
        QFile::remove(partial);
        if (!QFile::copy(QDir(backupDir).filePath(relative), partial) ||
            !QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            !QFile::rename(partial, target)) {
            QFile::remove(partial);
            *error =
                QStringLiteral("%1 lässt sich nicht nach %2 kopieren%3.")
                    .arg(QDir(backupDir).filePath(relative), target,
                         current.isEmpty() ? QString()
                                           : QStringLiteral("; die bisherigen Daten liegen in ") + aside);
            return false;
        }
        report->append(QStringLiteral("%1 wiederhergestellt (%2)").arg(describe(relative), relative));
    }
    return true;
}

} // namespace Backup
