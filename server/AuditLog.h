#pragma once

#include "server/Schema.h"
#include "server/Sql.h"
#include "server/Storage.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// One call as the audit table keeps it. operation is the wire operation
// ("connect", "new", "open", "call", "get", "set", "save", "id", "close",
// "execute", "disconnect"); member the method, query or property name.
struct AuditEntry
{
    qint64 seq = 0;
    QDateTime time;
    qint64 job = 0;
    QString nameSpace;
    // The job's context as ^%XTT recorded it.
    QString company;
    QString branch;
    QString user;
    QString location;
    QString className;
    QString operation;
    QString member;
    QStringList arguments;
    // The arguments as the JSON array the table keeps (UTF-8), when known already (as the
    // request carried them), and the texts it holds: used while `arguments` are still
    // those texts, not masked, cut or summarized.
    QByteArray argumentsJson;
    QStringList argumentsJsonOf;
    QString answer;
    qint32 errorNumber = 0; // 0: the call succeeded
    QString errorText;
    QString fault; // the injected fault, if any

    bool failed() const { return errorNumber != 0; }
    // The M line of an Xecute call, else empty.
    QString command() const;
};

// The audit table: DATA/audit.db, or the table audit of the schema korvel_audit in a
// PostgreSQL database (server/Storage.h). Every call is written (committed) before its
// answer leaves, so whoever got an answer finds the row. On SQLite the rows go to the
// write-ahead log; a thread of its own copies that log back into audit.db a moment
// later, so no call waits for the copy and its two flushes to disk.
class AuditLog
{
public:
    // Where the audit of an SQLite data folder lies.
    static QString filePath(const QString &dataDir);

    AuditLog();
    ~AuditLog();

    // Brings an older schema up to date (server/Migrations.h) unless the mode says only
    // to check; refuses a newer one.
    bool open(const Storage &storage, QString *error, Schema::Mode mode = Schema::Mode::Update);
    // Never throws; a failed write is reported on stderr and the call goes on. A row
    // longer than the limit is cut first (fitRow).
    void append(const AuditEntry &entry);
    void setMaxRowLength(qsizetype length) { m_maxRowLength = length; }
    // PostgreSQL: the row as a statement and its values for a connection of the same
    // database (any search_path), so that a call's transaction writes its row and
    // commits both at once. The row as append would write it.
    struct Insert
    {
        QString statement;
        QVariantList values;
    };
    Insert insertOnPostgres(const AuditEntry &entry) const;
    qint64 lastJob();
    // The identity of the database the audit lies in: made once (a random UUID) by the
    // first server to ask, the same for every process of that database ever after. A
    // client keeps its login per identity, so it follows a login from one process to
    // another of the same database and never to another database. nullopt and a reason
    // when it cannot be read or kept.
    std::optional<QString> databaseIdentity(QString *error);
    // The number of a new job ($J). On SQLite the next after the highest in the audit at
    // open() and those handed out since; on PostgreSQL from the audit's sequence
    // jobnummer, so the servers of one database never hand out one twice. 0 when the
    // database does not answer.
    qint64 newJob();

    // Rows with seq > afterSeq in order; nullopt and a reason when unreadable.
    static std::optional<QList<AuditEntry>> read(const Storage &storage, qint64 afterSeq = 0,
                                                 QString *error = nullptr);
    // Deletes the rows older than days; answers how many. On SQLite their bytes are
    // overwritten (secure_delete); PostgreSQL frees them at its next VACUUM.
    static std::optional<int> prune(const Storage &storage, int days, QString *error);
    // The time column's text: ISO 8601 with milliseconds, as Qt::ISODateWithMs writes it.
    static QString timeText(const QDateTime &time);
    // One readable line for --audit.
    static QString format(const AuditEntry &entry);

    // Cuts the texts of a row (arguments, answer, names, ...) so that together they hold
    // about maxLength characters: each keeps an equal share of what the shorter ones
    // leave, and a cut one ends in a note of its length.
    static void fitRow(AuditEntry &entry, qsizetype maxLength);
    // An answer at least this long that equals one of the arguments is stored once:
    // the column answer_argument holds that argument's place (1, 2, …; 0: the answer
    // column holds the answer) and the answer column is empty.
    static constexpr qsizetype kSharedAnswerLength = 256;
    // The place that a row's answer is stored as, 0 for its own column.
    static qint64 answerArgument(const AuditEntry &entry);
    // Every text of the row longer than length becomes its length and SHA-256, e.g.
    // "[70000 Zeichen, SHA-256 9f86d0…]": enough to match it, nothing to fill the disk with.
    static void digestLongTexts(AuditEntry &entry, qsizetype length);

    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

private:
    QVariantList rowValues(const AuditEntry &fitted) const;
    void startCheckpoints(const QString &path);
    void stopCheckpoints();
    void checkpointLoop(const QString &path);

    QString m_connectionName;
    QSqlDatabase m_database;
    std::optional<Sql::Prepared> m_insert;
    bool m_postgres = false;
    qint64 m_nextJob = 1; // SQLite
    qsizetype m_maxRowLength = 256 * 1024;

    std::thread m_checkpointer;
    std::mutex m_mutex; // guards the three below
    std::condition_variable m_wake;
    bool m_stopping = false;
    quint64 m_appended = 0;     // rows written so far
    quint64 m_checkpointed = 0; // of those, rows already copied into audit.db
};
