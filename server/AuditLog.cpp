#include "server/AuditLog.h"

#include "protocol/Json.h"
#include "server/CallFailure.h"
#include "server/Migrations.h"
#include "server/ServerLog.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString uniqueConnectionName(const char *what)
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("korvel-audit-%1-%2").arg(QLatin1String(what)).arg(counter.fetchAndAddRelaxed(1));
}

// The text cut to about length characters, with a note of how long it was.
QString cut(const QString &text, qsizetype length)
{
    const QString note = QStringLiteral("…[gekürzt, %1 Zeichen]").arg(text.size());
    qsizetype keep = qMax<qsizetype>(0, length - note.size());
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + note;
}

// Every text column of a row, the arguments one by one.
std::vector<QString *> textsOf(AuditEntry &e)
{
    std::vector<QString *> texts{&e.nameSpace, &e.company, &e.branch, &e.user,      &e.location, &e.className,
                                 &e.operation, &e.member,  &e.answer, &e.errorText, &e.fault};
    for (QString &a : e.arguments)
        texts.push_back(&a);
    return texts;
}

// A JSON array of texts in UTF-8, as the table stores it (see append); written from the
// texts themselves, the same bytes as from a QJsonArray of them.
QByteArray encodeArguments(const QStringList &arguments)
{
    QByteArray out;
    out.append('[');
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out.append(',');
        Json::appendString(out, arguments[i]);
    }
    out.append(']');
    return out;
}

QStringList decodeArguments(const QString &text)
{
    QStringList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array())
        out.append(v.toString());
    return out;
}

// Quoted the M way, control characters made visible, long texts shortened.
QString shown(const QString &text)
{
    QString out;
    const QString head = text.left(200);
    for (QChar c : head) {
        if (c == u'"')
            out += QStringLiteral("\"\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > head.size())
        out += QStringLiteral("…");
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Older versions kept passwords in the audit: the user search's first argument and
// Passwort values become "***", and freed bytes are overwritten, in the file and
// in its WAL.
void scrubPasswords(QSqlDatabase &db)
{
    Sql::exec(db, QStringLiteral("PRAGMA secure_delete=ON"));
    QSqlQuery answers = Sql::exec(
        db, QStringLiteral("UPDATE audit SET answer = '***' WHERE member IN ('Passwort', 'UserViaPasswort') "
                           "AND answer <> '' AND answer <> '***' AND operation = 'get'"));
    const int changedAnswers = answers.numRowsAffected();
    QSqlQuery arguments = Sql::exec(
        db,
        QStringLiteral("UPDATE audit SET arguments = json_set(arguments, '$[0]', '***') "
                       "WHERE member IN ('Passwort', 'UserViaPasswort') AND json_valid(arguments) "
                       "AND json_array_length(arguments) > 0 AND json_extract(arguments, '$[0]') <> '***'"));
    if (changedAnswers > 0 || arguments.numRowsAffected() > 0)
        Sql::exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// PostgreSQL: arguments and answer past TOAST's threshold (about 2 KB: a 1,000-key
// call's) compressed with lz4 instead of pglz, which cost such a call more time than
// its statements. Only new values are written so, old ones stay readable either way,
// and a server of an older version reads and writes the table as before: a storage
// setting, not a new version of the schema. Set once per database; left as it is when
// the PostgreSQL server was built without lz4.
void compressWithLz4(QSqlDatabase &db)
{
    QSqlQuery supported =
        Sql::exec(db, QStringLiteral("SELECT 1 FROM pg_settings WHERE name = "
                                     "'default_toast_compression' AND 'lz4' = ANY(enumvals)"));
    if (!supported.next())
        return;
    QSqlQuery pending =
        Sql::exec(db, QStringLiteral("SELECT 1 FROM pg_attribute WHERE attrelid = 'audit'::regclass AND "
                                     "attname IN ('arguments', 'answer') AND attcompression <> 'l'"));
    if (pending.next())
        Sql::exec(db, QStringLiteral("ALTER TABLE audit ALTER COLUMN arguments SET COMPRESSION lz4, "
                                     "ALTER COLUMN answer SET COMPRESSION lz4"));
}

} // namespace

QString AuditEntry::command() const
{
    return member == QLatin1String("Xecute") && !arguments.isEmpty() ? arguments.front() : QString();
}

QString AuditLog::filePath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("audit.db"));
}

AuditLog::AuditLog() : m_connectionName(uniqueConnectionName("writer")) {}

AuditLog::~AuditLog()
{
    stopCheckpoints();
    if (m_database.isValid()) {
        m_insert.reset();
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool AuditLog::open(const Storage &storage, QString *error, Schema::Mode mode)
{
    bool created = false;
    if (!storage.openAudit(m_connectionName, &created, error))
        return false;
    m_database = QSqlDatabase::database(m_connectionName, false);
    m_postgres = storage.isPostgres();
    const QString path = filePath(storage.dataDir());
    try {
        if (!m_postgres) {
            Sql::exec(m_database, QStringLiteral("PRAGMA journal_mode=WAL"));
            Sql::exec(m_database, QStringLiteral("PRAGMA synchronous=NORMAL"));
            // Copying the log back is checkpointLoop's work (see the class comment). Its
            // passive checkpoints never catch up while rows keep coming without a pause, and
            // the log starts again at its beginning only once it has; so past 64 MiB this
            // connection checkpoints after its own commit, and the log stays that size.
            Sql::exec(m_database, QStringLiteral("PRAGMA wal_autocheckpoint=16384"));
        }
        const std::unique_ptr<Schema::Store> store =
            storage.schemaStore(m_database, path, QStringLiteral("Audit"));
        Schema::Outcome outcome;
        if (!Schema::bringUpToDate(*store, Migrations::forAudit(), created, mode, &outcome, error))
            return false;
        if (!created && outcome.to != outcome.from)
            ServerLog::migrated(store->label(), outcome.from, outcome.to,
                                outcome.copies.join(QStringLiteral(", ")));
        Sql::exec(
            m_database,
            QStringLiteral("CREATE TABLE IF NOT EXISTS audit ("
                           "seq INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, job INTEGER NOT NULL, "
                           "namespace TEXT NOT NULL, company TEXT NOT NULL, branch TEXT NOT NULL, "
                           "\"user\" TEXT NOT NULL, location TEXT NOT NULL, class TEXT NOT NULL, "
                           "operation TEXT NOT NULL, member TEXT NOT NULL, arguments TEXT NOT NULL, "
                           "answer TEXT NOT NULL, error_number INTEGER NOT NULL, error_text TEXT NOT NULL, "
                           "fault TEXT NOT NULL, answer_argument INTEGER NOT NULL DEFAULT 0)"));
        // Only SQLite audits come from the versions that kept passwords; a PostgreSQL
        // one is filled by this version or from such a file after its own scrub.
        if (!m_postgres)
            scrubPasswords(m_database);
        if (m_postgres && mode == Schema::Mode::Update)
            compressWithLz4(m_database);
        if (m_postgres) {
            // Job numbers of all servers of the database; an audit moved from a data
            // folder (or one from before the sequence) goes on after its highest job.
            Sql::exec(m_database, QStringLiteral("CREATE SEQUENCE IF NOT EXISTS jobnummer"));
            Sql::exec(m_database,
                      QStringLiteral(
                          "SELECT setval('jobnummer', a.job) FROM (SELECT MAX(job) AS job FROM audit) a, "
                          "jobnummer s WHERE a.job >= CASE WHEN s.is_called THEN s.last_value + 1 "
                          "ELSE s.last_value END"));
        } else {
            m_nextJob = lastJob() + 1;
        }
        // Prepared once: parsing the statement anew cost as much as a small call.
        m_insert.emplace(
            m_database,
            QStringLiteral(
                "INSERT INTO audit (time, job, namespace, company, branch, \"user\", location, class, "
                "operation, member, arguments, answer, error_number, error_text, fault, answer_argument) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS TEXT), CAST(? AS TEXT), ?, ?, ?, ?)"));
    } catch (const CallFailure &failure) {
        *error = QStringLiteral("Audit (%1): %2").arg(storage.describe(), failure.text);
        return false;
    }
    if (!m_postgres)
        startCheckpoints(path);
    return true;
}

void AuditLog::startCheckpoints(const QString &path)
{
    stopCheckpoints();
    m_stopping = false;
    m_checkpointer = std::thread([this, path] { checkpointLoop(path); });
}

void AuditLog::stopCheckpoints()
{
    if (!m_checkpointer.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_checkpointer.join();
}

// Every 200 ms, when rows were written since the last time, a passive checkpoint:
// it copies what no reader still needs and never waits for the writer. Closing the
// writer's connection at the end copies the rest.
void AuditLog::checkpointLoop(const QString &path)
{
    const QString name = uniqueConnectionName("checkpoint");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stopping) {
                m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stopping; });
                if (m_stopping || m_appended == m_checkpointed)
                    continue;
                const quint64 upTo = m_appended;
                lock.unlock();
                QSqlQuery checkpoint(db);
                if (!checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")))
                    ServerLog::error(QStringLiteral("Audit-Checkpoint fehlgeschlagen: ") +
                                     checkpoint.lastError().text());
                lock.lock();
                m_checkpointed = upTo;
            }
            db.close();
        } else {
            ServerLog::error(QStringLiteral("Audit-Checkpoints ohne Verbindung: ") + db.lastError().text());
        }
    }
    QSqlDatabase::removeDatabase(name);
}

void AuditLog::fitRow(AuditEntry &entry, qsizetype maxLength)
{
    const std::vector<QString *> texts = textsOf(entry);
    std::vector<qsizetype> lengths;
    qsizetype total = 0;
    for (const QString *t : texts) {
        lengths.push_back(t->size());
        total += t->size();
    }
    if (total <= maxLength)
        return;
    // The shortest texts stay whole as long as each fits an equal share of what is
    // left; the longer ones get that share.
    std::sort(lengths.begin(), lengths.end());
    qsizetype left = maxLength;
    qsizetype share = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        share = left / qsizetype(lengths.size() - i);
        if (lengths[i] > share)
            break;
        left -= lengths[i];
    }
    for (QString *t : texts) {
        if (t->size() > share)
            *t = cut(*t, share);
    }
}

void AuditLog::digestLongTexts(AuditEntry &entry, qsizetype length)
{
    for (QString *t : textsOf(entry)) {
        if (t->size() <= length)
            continue;
        const QByteArray digest = QCryptographicHash::hash(t->toUtf8(), QCryptographicHash::Sha256).toHex();
        *t = QStringLiteral("[%1 Zeichen, SHA-256 %2]").arg(t->size()).arg(QLatin1String(digest));
    }
}

qint64 AuditLog::answerArgument(const AuditEntry &entry)
{
    if (entry.answer.size() < kSharedAnswerLength)
        return 0;
    const qsizetype i = entry.arguments.indexOf(entry.answer);
    return i < 0 ? 0 : i + 1;
}

QString AuditLog::timeText(const QDateTime &time)
{
    // Qt's own writing of this format goes through its date and time formatters and cost
    // a small call's row about 12,000 instructions; the digits of a local time of the
    // years 1 to 9999 are written here, anything else by Qt.
    const QDate date = time.date();
    if (time.timeSpec() != Qt::LocalTime || !date.isValid() || date.year() < 1 || date.year() > 9999)
        return time.toString(Qt::ISODateWithMs);
    const QTime clock = time.time();
    char text[23];
    const auto digits = [&text](int at, int value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    digits(0, date.year(), 4);
    text[4] = '-';
    digits(5, date.month(), 2);
    text[7] = '-';
    digits(8, date.day(), 2);
    text[10] = 'T';
    digits(11, clock.hour(), 2);
    text[13] = ':';
    digits(14, clock.minute(), 2);
    text[16] = ':';
    digits(17, clock.second(), 2);
    text[19] = '.';
    digits(20, clock.msec(), 3);
    return QString::fromLatin1(text, sizeof text);
}

// The row's values in the order of the insert, the entry already fitted.
QVariantList AuditLog::rowValues(const AuditEntry &e) const
{
    // A long answer that repeats an argument (an echo, a text handed back as it came)
    // is kept once: the row names the argument, 1 for the first, and its answer column
    // stays empty; read() puts the text back.
    const qint64 sharedAnswer = answerArgument(e);
    // SQLite: arguments and answer go in as UTF-8 bytes read as text, the same TEXT
    // values without SQLite converting a capture text from UTF-16 on every call.
    // PostgreSQL: texts as they are, NUL characters encoded (it keeps none).
    const auto text = [this](const QString &value) -> QVariant {
        return m_postgres ? QVariant(Sql::text(SqlDialect::encodeText(value))) : QVariant(value);
    };
    const auto bytes = [this](const QString &value) -> QVariant {
        return m_postgres ? QVariant(Sql::text(SqlDialect::encodeText(value))) : QVariant(Sql::utf8(value));
    };
    // The arguments' JSON escapes every control character: its bytes hold neither of the
    // two that the encoding changes, and go as they are.
    const auto postgresText = [&text](const QByteArray &json) -> QVariant {
        const bool plain = std::none_of(json.begin(), json.end(), [](char c) { return uchar(c) <= 1; });
        return plain ? QVariant(json) : text(QString::fromUtf8(json));
    };
    const QByteArray arguments = !e.argumentsJson.isEmpty() && e.arguments == e.argumentsJsonOf
                                     ? e.argumentsJson
                                     : encodeArguments(e.arguments);
    return {timeText(e.time),
            e.job,
            text(e.nameSpace),
            text(e.company),
            text(e.branch),
            text(e.user),
            text(e.location),
            text(e.className),
            text(e.operation),
            text(e.member),
            m_postgres ? postgresText(arguments) : QVariant(arguments),
            bytes(sharedAnswer > 0 ? QString() : e.answer),
            e.errorNumber,
            text(e.errorText),
            text(e.fault),
            sharedAnswer};
}

void AuditLog::append(const AuditEntry &entry)
{
    AuditEntry e = entry;
    fitRow(e, m_maxRowLength);
    const QVariantList values = rowValues(e);
    try {
        m_insert->run(values);
    } catch (const CallFailure &failure) {
        ServerLog::error(QStringLiteral("Audit-Eintrag nicht geschrieben: ") + failure.text);
        return;
    }
    if (m_postgres)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_appended;
}

AuditLog::Insert AuditLog::insertOnPostgres(const AuditEntry &entry) const
{
    AuditEntry e = entry;
    fitRow(e, m_maxRowLength);
    return {QStringLiteral("INSERT INTO %1.audit (time, job, namespace, company, branch, \"user\", location, "
                           "class, operation, member, arguments, answer, error_number, error_text, fault, "
                           "answer_argument) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS TEXT), "
                           "CAST(? AS TEXT), ?, ?, ?, ?)")
                .arg(QLatin1String(Storage::AuditSchema)),
            rowValues(e)};
}

qint64 AuditLog::lastJob()
{
    try {
        QSqlQuery query = Sql::exec(m_database, QStringLiteral("SELECT COALESCE(MAX(job), 0) FROM audit"));
        return query.next() ? query.value(0).toLongLong() : 0;
    } catch (const CallFailure &) {
        return 0;
    }
}

std::optional<QString> AuditLog::databaseIdentity(QString *error)
{
    // Processes starting together may race to make the table or the row: whoever
    // loses finds the winner's on the next round.
    QString why;
    for (int round = 0; round < 3; ++round) {
        try {
            Sql::exec(m_database,
                      QStringLiteral("CREATE TABLE IF NOT EXISTS database_identity ("
                                     "one INTEGER PRIMARY KEY CHECK (one = 1), id TEXT NOT NULL)"));
            Sql::exec(m_database,
                      QStringLiteral("INSERT INTO database_identity (one, id) VALUES (1, ?) "
                                     "ON CONFLICT (one) DO NOTHING"),
                      {QUuid::createUuid().toString(QUuid::WithoutBraces)});
            QSqlQuery query =
                Sql::exec(m_database, QStringLiteral("SELECT id FROM database_identity WHERE one = 1"));
            if (query.next() && !query.value(0).toString().isEmpty())
                return query.value(0).toString();
            why = QStringLiteral("keine Kennung gespeichert");
        } catch (const CallFailure &failure) {
            why = failure.text;
        }
    }
    *error = QStringLiteral("Kennung der Datenbank nicht lesbar: %1").arg(why);
    return std::nullopt;
}

qint64 AuditLog::newJob()
{
    if (!m_postgres)
        return m_nextJob++;
    try {
        QSqlQuery query = Sql::exec(m_database, QStringLiteral("SELECT nextval('jobnummer')"));
        return query.next() ? query.value(0).toLongLong() : 0;
    } catch (const CallFailure &failure) {
        ServerLog::error(QStringLiteral("Keine Jobnummer: ") + failure.text);
        return 0;
    }
}

std::optional<QList<AuditEntry>> AuditLog::read(const Storage &storage, qint64 afterSeq, QString *error)
{
    // A data folder whose server never started has no audit yet.
    if (!storage.isPostgres() && !QFileInfo::exists(filePath(storage.dataDir())))
        return QList<AuditEntry>();
    const QString name = uniqueConnectionName("reader");
    std::optional<QList<AuditEntry>> result;
    QString why;
    bool created = false;
    if (storage.openAudit(name, &created, &why)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        const bool postgres = storage.isPostgres();
        const auto text = [postgres](const QVariant &value) {
            return postgres ? SqlDialect::decodeText(value.toString()) : value.toString();
        };
        try {
            if (!SqlDialect::hasTable(db, QStringLiteral("audit"))) {
                result = QList<AuditEntry>();
            } else {
                QSqlQuery q = Sql::exec(
                    db,
                    QStringLiteral(
                        "SELECT seq, time, job, namespace, company, branch, \"user\", location, "
                        "class, operation, member, arguments, answer, error_number, error_text, fault, "
                        "answer_argument "
                        "FROM audit WHERE seq > ? ORDER BY seq"),
                    {afterSeq});
                QList<AuditEntry> rows;
                while (q.next()) {
                    AuditEntry e;
                    e.seq = q.value(0).toLongLong();
                    e.time = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
                    e.job = q.value(2).toLongLong();
                    e.nameSpace = text(q.value(3));
                    e.company = text(q.value(4));
                    e.branch = text(q.value(5));
                    e.user = text(q.value(6));
                    e.location = text(q.value(7));
                    e.className = text(q.value(8));
                    e.operation = text(q.value(9));
                    e.member = text(q.value(10));
                    e.arguments = decodeArguments(text(q.value(11)));
                    e.answer = text(q.value(12));
                    e.errorNumber = q.value(13).toInt();
                    e.errorText = text(q.value(14));
                    e.fault = text(q.value(15));
                    if (const qint64 shared = q.value(16).toLongLong();
                        shared > 0 && shared <= e.arguments.size())
                        e.answer = e.arguments[shared - 1];
                    rows.append(e);
                }
                result = rows;
            }
        } catch (const CallFailure &failure) {
            why = failure.text;
        }
        db = QSqlDatabase();
    }
    Storage::close(name);
    if (!result && error)
        *error = why;
    return result;
}

std::optional<int> AuditLog::prune(const Storage &storage, int days, QString *error)
{
    // Times are stored as the server writes them (local time, ISO); the cut-off is
    // written the same way, so the text comparison is a comparison of times.
    const QString cutOff = QDateTime::currentDateTime().addDays(-days).toString(Qt::ISODateWithMs);
    const QString name = uniqueConnectionName("prune");
    std::optional<int> removed;
    bool created = false;
    if (storage.openAudit(name, &created, error)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        try {
            if (!storage.isPostgres()) {
                // Freed pages are overwritten: what is pruned is gone from the file.
                Sql::exec(db, QStringLiteral("PRAGMA busy_timeout=30000"));
                Sql::exec(db, QStringLiteral("PRAGMA secure_delete=ON"));
            }
            removed = SqlDialect::hasTable(db, QStringLiteral("audit"))
                          ? Sql::exec(db, QStringLiteral("DELETE FROM audit WHERE time < ?"), {cutOff})
                                .numRowsAffected()
                          : 0;
            if (!storage.isPostgres())
                Sql::exec(db, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        } catch (const CallFailure &failure) {
            *error = failure.text;
        }
        db = QSqlDatabase();
    }
    Storage::close(name);
    return removed;
}

QString AuditLog::format(const AuditEntry &e)
{
    QString who = e.user.isEmpty() ? QStringLiteral("-") : e.user;
    if (!e.company.isEmpty() || !e.branch.isEmpty() || !e.location.isEmpty())
        who += QStringLiteral(" (Firma %1, Filiale %2, Standort %3)").arg(e.company, e.branch, e.location);
    QString what = e.operation;
    if (!e.className.isEmpty())
        what += QLatin1Char(' ') + e.className;
    if (!e.member.isEmpty())
        what += QLatin1Char('.') + e.member;
    QStringList args;
    for (const QString &a : e.arguments)
        args.append(shown(a));
    QString line = QStringLiteral("%1 %2 Job %3 %4 %5 %6(%7)")
                       .arg(e.seq)
                       .arg(e.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                       .arg(e.job)
                       .arg(e.nameSpace.isEmpty() ? QStringLiteral("-") : e.nameSpace, who, what,
                            args.join(QStringLiteral(", ")));
    if (e.failed())
        line += QStringLiteral(" -> Fehler %1: %2").arg(e.errorNumber).arg(e.errorText);
    else
        line += QStringLiteral(" -> ") + shown(e.answer);
    if (!e.fault.isEmpty())
        line += QStringLiteral(" [Fehlerinjektion: %1]").arg(e.fault);
    return line;
}
