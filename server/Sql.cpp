#include "server/Sql.h"

#include "server/CallFailure.h"
#include "server/SqlDialect.h"

#include <QAtomicInteger>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlResult>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <optional>

namespace Sql {

namespace {

// The failure of a call with the text, to be tried again where the error says so (a
// serialization failure, a deadlock).
[[noreturn]] void failWith(const QSqlError &error, const QString &text)
{
    if (SqlDialect::isRetryable(error))
        throw RetryableFailure{{ErrorNumber::Internal, text}};
    throw CallFailure{ErrorNumber::Internal, text};
}

[[noreturn]] void fail(const QSqlError &error)
{
    failWith(error, QStringLiteral("Datenbankfehler: ") + error.text());
}

[[noreturn]] void fail(const QSqlQuery &query)
{
    fail(query.lastError());
}

// A COMMIT that failed.
[[noreturn]] void failCommit(const QSqlError &error)
{
    failWith(error, QStringLiteral("Datenbankfehler: Speichern fehlgeschlagen"));
}

// The transactions open per connection (by its name) of this thread, for nesting.
thread_local QHash<QString, int> t_open;
// Per connection of this thread: the statements of a deferred transaction's start
// (BEGIN, its opening, the SAVEPOINTs of transactions nested in it since) not yet sent.
// The connection's next statement takes them along in its round trip.
thread_local QHash<QString, QStringList> t_queued;

QString savepoint(int depth)
{
    return QStringLiteral("korvel_%1").arg(depth);
}

[[noreturn]] void refuseNul()
{
    throw CallFailure{ErrorNumber::Internal,
                      QStringLiteral("Datenbankfehler: Texte mit dem Zeichen NUL (\\0) speichert die "
                                     "PostgreSQL-Datenbank nicht.")};
}

// A value as a literal of the statement: a quoted text, escaped by the connection's
// driver, that PostgreSQL reads as the type its place wants; NULL for none. A NUL
// character, which no PostgreSQL text holds, is refused with a message instead of
// cutting the statement short.
QString literal(const QSqlDriver *driver, const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    QString text;
    if (value.typeId() == QMetaType::QByteArray)
        text = QString::fromUtf8(value.toByteArray());
    else if (value.typeId() == QMetaType::Bool)
        text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0"); // as SQLite stores it
    else
        text = value.toString();
    if (text.contains(QChar(0)))
        refuseNul();
    QSqlField field(QString(), QMetaType::fromType<QString>());
    field.setValue(text);
    return driver->formatValue(field);
}

[[noreturn]] void wrongCount(const QString &statement, const QVariantList &binds)
{
    throw CallFailure{ErrorNumber::Internal,
                      QStringLiteral("Datenbankfehler: %1 Werte für die Platzhalter von „%2“")
                          .arg(binds.size())
                          .arg(statement.left(80))};
}

// The statement with its "?" outside quotes replaced by the values' literals.
QString withValues(const QSqlDriver *driver, const QString &statement, const QVariantList &binds)
{
    QString out;
    out.reserve(statement.size() + binds.size() * 16);
    qsizetype next = 0;
    QChar quote;
    for (const QChar c : statement) {
        if (quote.isNull() && c == u'?') {
            if (next >= binds.size())
                wrongCount(statement, binds);
            out += literal(driver, bindable(binds[next++]));
            continue;
        }
        if (quote.isNull() && (c == u'\'' || c == u'"'))
            quote = c;
        else if (c == quote)
            quote = QChar(); // a doubled quote opens again at once
        out += c;
    }
    if (next != binds.size())
        wrongCount(statement, binds);
    return out;
}

QSqlQuery execPostgres(QSqlDatabase &database, const QString &statement, const QVariantList &binds)
{
    QSqlQuery query(database);
    const QString sql = statement.startsWith(QLatin1String("CREATE TABLE"))
                            ? SqlDialect::tableDefinition(SqlDialect::Kind::Postgres, statement)
                            : statement;
    QString text = binds.isEmpty() ? sql : withValues(database.driver(), sql, binds);
    // A deferred transaction's start goes first, in the same round trip: PostgreSQL
    // runs the statements in order and stops at the first that fails; the driver
    // hands out one result after the other, the statement's last.
    const QStringList queued = t_queued.isEmpty() ? QStringList() : t_queued.take(database.connectionName());
    if (!queued.isEmpty())
        text = queued.join(QStringLiteral("; ")) + QStringLiteral("; ") + text;
    if (!query.exec(text))
        fail(query);
    for (qsizetype i = 0; i < queued.size(); ++i) {
        if (!query.nextResult())
            fail(query);
    }
    return query;
}

void bindAll(QSqlQuery &query, const QVariantList &binds)
{
    for (qsizetype i = 0; i < binds.size(); ++i)
        query.bindValue(int(i), bindable(binds[i]));
}

// The driver's own libpq connection, else nullptr.
PGconn *connectionOf(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

// The statement with its "?" outside quotes numbered $1, $2, … for PostgreSQL, and
// their count.
QString numbered(const QString &statement, qsizetype *count)
{
    QString out;
    out.reserve(statement.size() + 16);
    qsizetype next = 0;
    QChar quote;
    for (const QChar c : statement) {
        if (quote.isNull() && c == u'?') {
            out += QLatin1Char('$') + QString::number(++next);
            continue;
        }
        if (quote.isNull() && (c == u'\'' || c == u'"'))
            quote = c;
        else if (c == quote)
            quote = QChar();
        out += c;
    }
    *count = next;
    return out;
}

// A value as a text parameter, the text its literal would hold (see literal); nullopt
// for NULL.
std::optional<QByteArray> parameter(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    QByteArray text;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        // Read as UTF-8 as the literal reads it: what is not UTF-8 becomes U+FFFD there.
        text = value.toByteArray();
        if (!text.isValidUtf8())
            text = QString::fromUtf8(text).toUtf8();
        break;
    case QMetaType::Bool:
        text = value.toBool() ? "1" : "0";
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
        text = QByteArray::number(value.toLongLong());
        break;
    default:
        text = value.toString().toUtf8();
        break;
    }
    if (text.contains('\0'))
        refuseNul();
    return text;
}

// Values as libpq takes them: texts, nullptr for NULL. Refuses what parameter refuses.
struct Parameters
{
    explicit Parameters(const QVariantList &binds)
        : texts(size_t(binds.size())), values(size_t(binds.size()), nullptr)
    {
        for (qsizetype i = 0; i < binds.size(); ++i) {
            if (std::optional<QByteArray> value = parameter(bindable(binds[i]))) {
                texts[size_t(i)] = std::move(*value);
                values[size_t(i)] = texts[size_t(i)].constData();
            }
        }
    }
    Parameters(const Parameters &) = delete; // values point into texts
    Parameters &operator=(const Parameters &) = delete;
    int count() const { return int(values.size()); }
    std::vector<QByteArray> texts;
    std::vector<const char *> values;
};

// A name for a statement prepared on the server, unique in the process.
QByteArray serverName(const char *prefix)
{
    static QAtomicInteger<int> counter;
    return prefix + QByteArray::number(counter.fetchAndAddRelaxed(1));
}

// The statements of commitAfter prepared on the server, per connection (by its name) of
// this thread and statement.
struct ServerStatement
{
    QByteArray name;
    QByteArray text; // with $1, $2, …
    qsizetype parameters = 0;
    int backend = 0; // prepared on this backend (0: not yet)
};
thread_local QHash<QString, QHash<QString, ServerStatement>> t_committing;

// SQLSTATE of a prepared statement that the server does not know (any more).
constexpr char kUnknownStatement[] = "26000";

// A result of libpq's, cleared; a failure thrown as exec throws it, unless its SQLSTATE
// is `unless`: then false.
bool checked(PGconn *connection, PGresult *result, const char *unless = nullptr)
{
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        PQclear(result);
        return true;
    }
    if (unless && result && qstrcmp(PQresultErrorField(result, PG_DIAG_SQLSTATE), unless) == 0) {
        PQclear(result);
        return false;
    }
    const QString message =
        QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(connection)).trimmed();
    const QString state =
        QString::fromLatin1(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr);
    PQclear(result);
    fail(QSqlError(QString(), message, QSqlError::StatementError, state));
}

// How the pipeline of commitAfter ended.
struct Committed
{
    std::optional<QSqlError> statementError; // the preparation's or the statement's: nothing committed
    std::optional<QSqlError> commitError;    // the COMMIT's: the transaction is over all the same
};

// The statement prepared on the server (the first time on this backend, in the same
// round trip), run with its values, and the COMMIT: one pipeline, one round trip. The
// connection is in pipeline mode when called and out of it afterwards. Throws before
// anything is sent for values that cannot go.
Committed commitInPipeline(PGconn *connection, const QString &connectionName, const QString &statement,
                           const QVariantList &binds)
{
    struct Leave
    {
        PGconn *connection;
        ~Leave() { PQexitPipelineMode(connection); }
    } leave{connection};
    if (t_committing.size() > 64 && !t_committing.contains(connectionName)) {
        // Connections closed meanwhile take nothing on the server along; forget them.
        const QStringList open = QSqlDatabase::connectionNames();
        t_committing.removeIf([&open](const auto &entry) { return !open.contains(entry.key()); });
    }
    ServerStatement &prepared = t_committing[connectionName][statement];
    if (prepared.name.isEmpty()) {
        prepared.text = numbered(statement, &prepared.parameters).toUtf8();
        prepared.name = serverName("korvel_commit_");
    }
    if (binds.size() != prepared.parameters)
        wrongCount(statement, binds);
    const Parameters values(binds);
    const int backend = PQbackendPID(connection);
    const bool prepare = prepared.backend != backend;
    const int commands = prepare ? 3 : 2; // the COMMIT last
    int sent = 0;
    if (prepare &&
        PQsendPrepare(connection, prepared.name.constData(), prepared.text.constData(), 0, nullptr))
        ++sent;
    if (sent == commands - 2 && PQsendQueryPrepared(connection, prepared.name.constData(), values.count(),
                                                    values.values.data(), nullptr, nullptr, 0))
        ++sent;
    if (sent == commands - 1 &&
        PQsendQueryParams(connection, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0))
        ++sent;
    const bool synced = PQpipelineSync(connection) == 1;

    // Each command's result and the NULL after it, then the sync's. A command after a
    // failed one is skipped (PGRES_PIPELINE_ABORTED).
    Committed outcome;
    const auto failure = [](const QString &message, const QString &state = QString()) {
        return QSqlError(QString(), message.trimmed(), QSqlError::StatementError, state);
    };
    for (int i = 0; synced && i < sent; ++i) {
        PGresult *result = PQgetResult(connection);
        if (!result) {
            outcome.statementError = failure(QString::fromUtf8(PQerrorMessage(connection)));
            break;
        }
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_PIPELINE_ABORTED) {
            const QSqlError error =
                failure(QString::fromUtf8(PQresultErrorMessage(result)),
                        QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)));
            if (i == commands - 1)
                outcome.commitError = error;
            else if (!outcome.statementError)
                outcome.statementError = error;
        }
        PQclear(result);
        while ((result = PQgetResult(connection)))
            PQclear(result);
    }
    if (synced) {
        if (PGresult *sync = PQgetResult(connection))
            PQclear(sync);
    }
    if (!outcome.statementError && (sent < commands || !synced))
        outcome.statementError = failure(QString::fromUtf8(PQerrorMessage(connection)));
    if (outcome.statementError) {
        // What the pipeline may have prepared is left alone; the next one prepares
        // under a new name.
        prepared.name = serverName("korvel_commit_");
        prepared.backend = 0;
    } else {
        prepared.backend = backend;
    }
    return outcome;
}
} // namespace

QSqlQuery exec(QSqlDatabase &database, const QString &statement, const QVariantList &binds)
{
    if (SqlDialect::isPostgres(database))
        return execPostgres(database, statement, binds);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        fail(query);
    bindAll(query, binds);
    if (!query.exec())
        fail(query);
    return query;
}

namespace {

// The statement of a query on SQLite, else nullptr.
sqlite3_stmt *statementOf(const QSqlQuery &query)
{
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(handle.constData());
}

// Column c of the statement's row as QSqlQuery::value(c).toString() gives it.
QString textOf(sqlite3_stmt *statement, int c)
{
    switch (sqlite3_column_type(statement, c)) {
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(statement, c));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, c)).toString();
    case SQLITE_NULL:
        return QString();
    default: {
        // Texts (and blobs, which Qt reads as bytes and converts as UTF-8).
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(statement, c));
    }
    }
}

// The whole result of a query on PostgreSQL standing before its first row, else nullptr.
// A forward-only query holds one row at a time.
PGresult *pgResultOf(const QSqlQuery &query)
{
    if (query.isForwardOnly() || query.at() != QSql::BeforeFirstRow)
        return nullptr;
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    // Qt's driver names the type by libpq's struct.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_result*") != 0 && qstrcmp(handle.typeName(), "PGresult*") != 0))
        return nullptr;
    return *static_cast<PGresult *const *>(handle.constData());
}

// Types whose text form PostgreSQL sends as QSqlQuery::value(c).toString() gives it: texts
// (Qt decodes them as UTF-8) and integers (PostgreSQL writes them as plain decimals,
// Qt reads and writes them again the same). A NULL gives what Qt's null value of the
// column's type turns into.
std::optional<QString> nullTextOf(Oid type)
{
    constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kName = 19, kBpchar = 1042, kVarchar = 1043;
    switch (type) {
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
        return QVariant(QMetaType::fromType<QString>(), nullptr).toString();
    case kInt2:
    case kInt4:
        return QVariant(QMetaType::fromType<int>(), nullptr).toString();
    case kInt8:
        return QVariant(QMetaType::fromType<qlonglong>(), nullptr).toString();
    default:
        return std::nullopt;
    }
}

} // namespace

std::vector<QStringList> texts(QSqlQuery &query, int columns)
{
    std::vector<QStringList> rows;
    const auto add = [&](auto valueOf) {
        QStringList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(valueOf(c));
        rows.push_back(std::move(row));
    };
    if (PGresult *result = pgResultOf(query); result && columns <= PQnfields(result)) {
        // The whole result is here already: the rows are read from libpq's texts, without
        // a QVariant per value.
        std::vector<QString> nulls;
        for (int c = 0; c < columns; ++c) {
            std::optional<QString> null = nullTextOf(PQftype(result, c));
            if (!null || PQfformat(result, c) != 0) {
                nulls.clear();
                break;
            }
            nulls.push_back(*null);
        }
        if (int(nulls.size()) == columns) {
            const int count = PQntuples(result);
            rows.reserve(size_t(count));
            for (int r = 0; r < count; ++r) {
                add([&](int c) {
                    if (PQgetisnull(result, r, c))
                        return nulls[size_t(c)];
                    return QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c));
                });
            }
            query.finish();
            return rows;
        }
    }
    sqlite3_stmt *statement = statementOf(query);
    if (!statement || columns > sqlite3_column_count(statement)) {
        while (query.next())
            add([&](int c) { return query.value(c).toString(); });
        return rows;
    }
    // Qt's driver has stepped to the first row at exec (and read it); the statement stands
    // on it. The rest are stepped here, and the query is done with when they are.
    if (!query.next())
        return rows;
    add([&](int c) { return textOf(statement, c); });
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            throw CallFailure{ErrorNumber::Internal,
                              QStringLiteral("Datenbankfehler: ") +
                                  QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(statement)))};
        add([&](int c) { return textOf(statement, c); });
    }
    query.finish();
    return rows;
}

qint64 insertId(QSqlDatabase &database, const QString &statement, const QVariantList &binds,
                const QString &column)
{
    QSqlQuery query = exec(database, statement + QStringLiteral(" RETURNING ") + column, binds);
    if (!query.next())
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Datenbankfehler: keine Nummer für die neue Zeile")};
    const qint64 id = query.value(0).toLongLong();
    // SQLite finishes the statement only here; a commit must not find it running.
    query.finish();
    return id;
}

Prepared::Prepared(QSqlDatabase &database, const QString &statement)
    : m_database(database), m_statement(statement), m_postgres(SqlDialect::isPostgres(database))
{
    if (m_postgres)
        return;
    m_query = QSqlQuery(m_database);
    m_query.setForwardOnly(true);
    if (!m_query.prepare(statement))
        fail(m_query);
}

Prepared::~Prepared()
{
    // The server's copy goes with its connection anyway; freed here while the connection
    // is idle, so that one that lives on does not collect them.
    if (m_preparedOn == 0 || !m_database.isOpen())
        return;
    PGconn *connection = connectionOf(m_database);
    if (!connection || PQbackendPID(connection) != m_preparedOn ||
        PQtransactionStatus(connection) != PQTRANS_IDLE)
        return;
    PQclear(PQexec(connection, QByteArray("DEALLOCATE " + m_name).constData()));
}

QSqlQuery &Prepared::exec(const QVariantList &binds)
{
    if (m_postgres) {
        m_query = execPostgres(m_database, m_statement, binds);
        return m_query;
    }
    m_query.finish();
    bindAll(m_query, binds);
    if (!m_query.exec())
        fail(m_query);
    return m_query;
}

void Prepared::run(const QVariantList &binds)
{
    if (!m_postgres) {
        exec(binds);
        return;
    }
    PGconn *connection = connectionOf(m_database);
    const PGTransactionStatusType status = connection ? PQtransactionStatus(connection) : PQTRANS_UNKNOWN;
    if ((status != PQTRANS_IDLE && status != PQTRANS_INTRANS && status != PQTRANS_INERROR) ||
        PQisBusy(connection) || t_queued.contains(m_database.connectionName())) {
        exec(binds);
        return;
    }
    if (m_parameters < 0) {
        m_parameterized = numbered(m_statement, &m_parameters).toUtf8();
        m_name = serverName("korvel_run_");
    }
    if (binds.size() != m_parameters)
        wrongCount(m_statement, binds);
    // The values first: one that cannot go has cost the server nothing.
    const Parameters values(binds);
    const auto prepare = [&]() {
        checked(connection,
                PQprepare(connection, m_name.constData(), m_parameterized.constData(), 0, nullptr));
        m_preparedOn = PQbackendPID(connection);
    };
    const auto execute = [&](const char *unless) {
        return checked(connection,
                       PQexecPrepared(connection, m_name.constData(), values.count(), values.values.data(),
                                      nullptr, nullptr, 0),
                       unless);
    };
    // A new backend (the connection opened again) knows none of ours.
    if (m_preparedOn != PQbackendPID(connection))
        prepare();
    // Outside a transaction, one that lost the statement (DEALLOCATE ALL, DISCARD) gets it
    // again; inside one the failure has ended the transaction and is thrown.
    if (!execute(status == PQTRANS_IDLE ? kUnknownStatement : nullptr)) {
        prepare();
        execute(nullptr);
    }
}

Transaction::Transaction(QSqlDatabase &database, Isolation isolation) : m_database(database)
{
    open(isolation, nullptr);
}

Transaction::Transaction(QSqlDatabase &database, Isolation isolation, Deferred deferred)
    : m_database(database)
{
    open(isolation, &deferred);
}

void Transaction::open(Isolation isolation, const Deferred *deferred)
{
    const QString name = m_database.connectionName();
    m_depth = t_open.value(name, 0);
    const auto queue = t_queued.find(name);
    if (m_depth > 0 && queue != t_queued.end()) {
        // Inside a transaction not begun yet: the savepoint waits with it.
        m_mark = queue->size();
        queue->append(QStringLiteral("SAVEPOINT ") + savepoint(m_depth));
        m_queued = true;
    } else if (m_depth == 0 && deferred && SqlDialect::isPostgres(m_database)) {
        QStringList start{isolation == Isolation::Serializable
                              ? QStringLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE")
                              : QStringLiteral("BEGIN")};
        t_queued.insert(name, start + deferred->opening);
        m_queued = true;
    } else if (m_depth > 0) {
        Sql::exec(m_database, QStringLiteral("SAVEPOINT ") + savepoint(m_depth));
    } else if (isolation == Isolation::Serializable && SqlDialect::isPostgres(m_database)) {
        // PostgreSQL's driver only sends BEGIN and COMMIT; with the level in the BEGIN
        // a call costs no further round trip.
        Sql::exec(m_database, QStringLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE"));
    } else if (!m_database.transaction()) {
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Datenbankfehler: keine Transaktion m\u00f6glich")};
    }
    t_open.insert(name, m_depth + 1);
    m_open = true;
}

bool Transaction::queued() const
{
    if (!m_queued)
        return false;
    const auto queue = t_queued.constFind(m_database.connectionName());
    return queue != t_queued.constEnd() && queue->size() > m_mark;
}

void Transaction::dropQueued()
{
    if (m_depth == 0)
        t_queued.remove(m_database.connectionName());
    else
        t_queued[m_database.connectionName()].resize(m_mark);
}

Transaction::~Transaction()
{
    if (m_open)
        rollback();
}

void Transaction::close()
{
    m_open = false;
    if (m_depth == 0) {
        t_open.remove(m_database.connectionName());
        t_queued.remove(m_database.connectionName());
    } else {
        t_open.insert(m_database.connectionName(), m_depth);
    }
}

void Transaction::rollback() noexcept
{
    if (queued()) {
        dropQueued();
    } else if (m_depth == 0) {
        m_database.rollback();
    } else {
        // Also after a failed statement: PostgreSQL takes the transaction back to the
        // savepoint and goes on.
        QSqlQuery query(m_database);
        query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint(m_depth));
        query.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint(m_depth));
    }
    close();
}

void Transaction::commit()
{
    if (queued()) {
        dropQueued();
        close();
        return;
    }
    if (m_depth > 0) {
        Sql::exec(m_database, QStringLiteral("RELEASE SAVEPOINT ") + savepoint(m_depth));
        close();
        return;
    }
    if (!m_database.commit()) {
        const QSqlError error = m_database.lastError();
        m_database.rollback();
        close();
        failCommit(error);
    }
    close();
}

void Transaction::commitAfter(const QString &statement, const QVariantList &binds)
{
    Q_ASSERT(m_depth == 0 && begun() && SqlDialect::isPostgres(m_database));
    if (PGconn *connection = connectionOf(m_database);
        connection && PQtransactionStatus(connection) == PQTRANS_INTRANS && PQenterPipelineMode(connection)) {
        // The statement prepared on the server, its values as parameters (as
        // Prepared::run), and the COMMIT still in one round trip.
        Committed committed;
        try {
            committed = commitInPipeline(connection, m_database.connectionName(), statement, binds);
        } catch (...) {
            rollback();
            throw;
        }
        if (committed.statementError) {
            rollback(); // PostgreSQL ran no COMMIT after it
            fail(*committed.statementError);
        }
        // A COMMIT that fails has ended the transaction all the same.
        close();
        if (committed.commitError)
            failCommit(*committed.commitError);
        return;
    }
    QSqlQuery query;
    try {
        query = Sql::exec(m_database, statement + QStringLiteral("; COMMIT"), binds);
    } catch (...) {
        rollback(); // the statement failed: PostgreSQL ran no COMMIT after it
        throw;
    }
    // A COMMIT that fails has ended the transaction all the same.
    close();
    if (!query.nextResult())
        failCommit(query.lastError());
}

void Transaction::keep() noexcept
{
    if (!m_open)
        return;
    if (queued()) {
        dropQueued();
    } else if (m_depth > 0) {
        QSqlQuery query(m_database);
        query.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint(m_depth));
    } else if (!m_database.commit()) {
        m_database.rollback();
    }
    close();
}

} // namespace Sql
