#pragma once

#include <QString>
#include <QStringList>

// Backups of a data folder while the server runs, and their restore.
//
// A backup is a folder: namespaces/NAME.db and audit.db, each copied with SQLite's
// online backup (one consistent moment of that database, whatever the server
// writes meanwhile; what was committed before the copy began is in it), and
// korvel-sicherung.txt, written last, naming version, time and what is inside. It is
// made under the name TARGET.unvollstaendig and renamed to TARGET when complete, so
// a folder of that name is always whole. server.key is not part of it: it is kept
// apart (/etc/korvel/ in the package), so a backup alone gives nobody a shortcut to
// the passwords. Label PDFs are not part of it either (a job can be printed again).
namespace Backup {

inline constexpr char ManifestName[] = "korvel-sicherung.txt";

// SQLite's online backup of source into target (a new file, 0600). False and why.
bool copyDatabase(const QString &source, const QString &target, QString *error);

// dataDir into targetDir (which must not exist yet). report gets a line per file.
bool backup(const QString &dataDir, const QString &targetDir, const QString &version, QStringList *report,
            QString *error);

// What a restore would bring, checked: the manifest is there, every database passes
// PRAGMA integrity_check and has a schema version this server knows
// (latestNamespace, latestAudit) and, when keyCheck is given, belongs to that server
// key (see Credentials::secretCheck). False and why not.
bool check(const QString &backupDir, int latestNamespace, int latestAudit, const QString &keyCheck,
           QString *error);

// Puts the databases of backupDir in place of those of dataDir. The current ones
// (with their logs) are moved to DATA/vor-wiederherstellung-YYYYMMDD-HHMMSS/ first,
// nothing is deleted. The caller holds the data folder's lock (no server runs).
bool restore(const QString &backupDir, const QString &dataDir, QStringList *report, QString *error);

} // namespace Backup
