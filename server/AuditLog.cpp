#include "server/AuditLog.h"

#include "protocol/Json.h"
#include "server/CallFailure.h"
#include "server/Migrations.h"
#include "server/ServerLog.h"
#include "server/Sql.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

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

// UTF-8, as the table stores it (see append).
QByteArray encodeArguments(const QStringList &arguments)
{
    QJsonArray array;
    for (const QString &a : arguments)
        array.append(a);
    return Json::write(array);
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
        m_insert = QSqlQuery();
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool AuditLog::open(const QString &path, QString *error, Schema::Mode mode)
{
    const bool existed = QFileInfo::exists(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_database.setDatabaseName(path);
    m_database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_database.open()) {
        *error = QStringLiteral("Audit-Datei %1 lässt sich nicht öffnen: %2")
                     .arg(path, m_database.lastError().text());
        return false;
    }
    try {
        Sql::exec(m_database, QStringLiteral("PRAGMA journal_mode=WAL"));
        Sql::exec(m_database, QStringLiteral("PRAGMA synchronous=NORMAL"));
        // Copying the log back is checkpointLoop's work (see the class comment). Its
        // passive checkpoints never catch up while rows keep coming without a pause, and
        // the log starts again at its beginning only once it has; so past 64 MiB this
        // connection checkpoints after its own commit, and the log stays that size.
        Sql::exec(m_database, QStringLiteral("PRAGMA wal_autocheckpoint=16384"));
        Schema::SqliteStore store(m_database, path, QStringLiteral("Audit"));
        Schema::Outcome outcome;
        if (!Schema::bringUpToDate(store, Migrations::forAudit(), !existed, mode, &outcome, error))
            return false;
        if (existed && outcome.to != outcome.from)
            ServerLog::migrated(store.label(), outcome.from, outcome.to,
                                outcome.copies.join(QStringLiteral(", ")));
        Sql::exec(
            m_database,
            QStringLiteral("CREATE TABLE IF NOT EXISTS audit ("
                           "seq INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, job INTEGER NOT NULL, "
                           "namespace TEXT NOT NULL, company TEXT NOT NULL, branch TEXT NOT NULL, "
                           "user TEXT NOT NULL, location TEXT NOT NULL, class TEXT NOT NULL, "
                           "operation TEXT NOT NULL, member TEXT NOT NULL, arguments TEXT NOT NULL, "
                           "answer TEXT NOT NULL, error_number INTEGER NOT NULL, error_text TEXT NOT NULL, "
                           "fault TEXT NOT NULL)"));
        scrubPasswords(m_database);
    } catch (const CallFailure &failure) {
        *error = failure.text;
        return false;
    }
    // Prepared once: parsing the statement anew cost as much as a small call.
    m_insert = QSqlQuery(m_database);
    if (!m_insert.prepare(QStringLiteral(
            "INSERT INTO audit (time, job, namespace, company, branch, user, location, class, operation, "
            "member, arguments, answer, error_number, error_text, fault) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS TEXT), CAST(? AS TEXT), ?, ?, ?)"))) {
        *error = QStringLiteral("Audit-Datei %1: %2").arg(path, m_insert.lastError().text());
        return false;
    }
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

void AuditLog::append(const AuditEntry &entry)
{
    AuditEntry e = entry;
    fitRow(e, m_maxRowLength);
    // Arguments and answer go in as UTF-8 bytes read as text: the same TEXT values,
    // without SQLite converting a capture text from UTF-16 on every call.
    const QVariantList values{e.time.toString(Qt::ISODateWithMs),
                              e.job,
                              e.nameSpace,
                              e.company,
                              e.branch,
                              e.user,
                              e.location,
                              e.className,
                              e.operation,
                              e.member,
                              encodeArguments(e.arguments),
                              Sql::utf8(e.answer),
                              e.errorNumber,
                              e.errorText,
                              e.fault};
    for (qsizetype i = 0; i < values.size(); ++i)
        m_insert.bindValue(int(i), Sql::bindable(values[i]));
    if (!m_insert.exec()) {
        ServerLog::error(QStringLiteral("Audit-Eintrag nicht geschrieben: ") + m_insert.lastError().text());
        return;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_appended;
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

std::optional<QList<AuditEntry>> AuditLog::read(const QString &path, qint64 afterSeq, QString *error)
{
    if (!QFileInfo::exists(path))
        return QList<AuditEntry>();
    const QString name = uniqueConnectionName("reader");
    std::optional<QList<AuditEntry>> result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            try {
                QSqlQuery q = Sql::exec(
                    db,
                    QStringLiteral("SELECT seq, time, job, namespace, company, branch, user, location, "
                                   "class, operation, "
                                   "member, arguments, answer, error_number, error_text, fault FROM audit "
                                   "WHERE seq > ? ORDER BY seq"),
                    {afterSeq});
                QList<AuditEntry> rows;
                while (q.next()) {
                    AuditEntry e;
                    e.seq = q.value(0).toLongLong();
                    e.time = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
                    e.job = q.value(2).toLongLong();
                    e.nameSpace = q.value(3).toString();
                    e.company = q.value(4).toString();
                    e.branch = q.value(5).toString();
                    e.user = q.value(6).toString();
                    e.location = q.value(7).toString();
                    e.className = q.value(8).toString();
                    e.operation = q.value(9).toString();
                    e.member = q.value(10).toString();
                    e.arguments = decodeArguments(q.value(11).toString());
                    e.answer = q.value(12).toString();
                    e.errorNumber = q.value(13).toInt();
                    e.errorText = q.value(14).toString();
                    e.fault = q.value(15).toString();
                    rows.append(e);
                }
                result = rows;
            } catch (const CallFailure &failure) {
                // A data folder whose server never wrote a row has no table yet.
                if (failure.text.contains(QLatin1String("no such table")))
                    result = QList<AuditEntry>();
                else if (error)
                    *error = failure.text;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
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
