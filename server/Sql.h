#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

// SQL for server code, on SQLite and PostgreSQL alike: a failure throws CallFailure
// (ErrorNumber::Internal), so a method never goes on with a half-done statement. What
// differs between the two systems is applied here (server/SqlDialect.h): a CREATE
// TABLE is written in SQLite's words and given to PostgreSQL in its own.
//
// Values are bound with "?". SQLite prepares the statement and binds them. PostgreSQL
// gets the statement with each value as a quoted literal, escaped by Qt's driver for
// the connection (the way Qt runs bound values on drivers without prepared
// statements): one round trip per statement instead of PREPARE, EXECUTE and
// DEALLOCATE, and the literal takes its type from where it stands, as a prepared
// parameter would. A result is read whole there, so another statement may run on the
// connection while its rows are read.
namespace Sql {

QSqlQuery exec(QSqlDatabase &database, const QString &statement, const QVariantList &binds = {});

// The rows of an executed query, each as its first `columns` values in text form (as
// QSqlQuery::value(c).toString() gives them: NULL as "", numbers in Qt's form). On
// SQLite the rows are read from the statement itself, the texts straight from their
// UTF-8, without a QVariant per value and without SQLite turning each text into UTF-16.
// On PostgreSQL a result of text and integer columns is read from libpq's result the
// same way; other types go through QSqlQuery. The query is done with afterwards.
std::vector<QStringList> texts(QSqlQuery &query, int columns);

// An INSERT that answers the number the database gave the new row (its identity or
// AUTOINCREMENT column): the statement runs with "RETURNING column".
qint64 insertId(QSqlDatabase &database, const QString &statement, const QVariantList &binds,
                const QString &column);

// A statement run many times with other values, for loops over capture lines; SQLite
// parses it once. Failures throw CallFailure as exec does.
//
// run() is for a statement whose rows nobody reads (an INSERT of the audit, say). On
// PostgreSQL it is prepared on the server the first time, once per connection, through
// libpq on the driver's own connection, and each run sends only the values, as text
// parameters: no statement text written, escaped and parsed anew. The connection is left
// as the driver expects it (no result pending). Where the connection is not free for it
// (a deferred transaction's start still queued, a command under way) it runs as exec.
class Prepared
{
public:
    Prepared(QSqlDatabase &database, const QString &statement);
    ~Prepared();
    QSqlQuery &exec(const QVariantList &binds);
    void run(const QVariantList &binds);

    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;

private:
    QSqlDatabase m_database;
    QString m_statement;
    QSqlQuery m_query;
    bool m_postgres = false;
    // PostgreSQL, run(): the statement's name on the server, the backend it was prepared
    // on (0: none yet), and its text with $1, $2, … and their count.
    QByteArray m_name;
    int m_preparedOn = 0;
    QByteArray m_parameterized;
    qsizetype m_parameters = -1;
};

// A transaction on a connection, rolled back unless committed. Opened while another
// one is open on the same connection of this thread (a method's inside its call's),
// it is a savepoint: its commit keeps its writes for the outer one, its rollback takes
// back only its own. Failures throw CallFailure, RetryableFailure when the outer
// transaction is worth running again.
class Transaction
{
public:
    enum class Isolation {
        Default,      // the database's (SQLite: serializable anyway; PostgreSQL: read committed)
        Serializable, // PostgreSQL: as if the transactions ran one after another
    };

    explicit Transaction(QSqlDatabase &database, Isolation isolation = Isolation::Default);
    // On PostgreSQL the transaction begins with the first statement run on the connection
    // through exec, insertId or Prepared (also one inside a savepoint opened since), in
    // that statement's round trip, after opening (statements that belong at its start,
    // such as a lock). A request that reads and writes nothing so costs the database
    // nothing, and its commit nothing either. On SQLite as above.
    struct Deferred
    {
        QStringList opening;
    };
    Transaction(QSqlDatabase &database, Isolation isolation, Deferred deferred);
    ~Transaction();
    void commit();
    // PostgreSQL, the outermost transaction once begun: runs the statement (no result
    // rows) and the COMMIT in one round trip. Fails and rolls back as commit does.
    void commitAfter(const QString &statement, const QVariantList &binds);
    // Something ran in it: a deferred transaction's start has reached the database.
    bool begun() const { return m_open && !queued(); }
    // After a failure: keeps what was written as far as the database still takes it
    // (a PostgreSQL transaction that failed a statement takes nothing). Never throws.
    void keep() noexcept;
    bool isNested() const { return m_depth > 0; }

    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    void open(Isolation isolation, const Deferred *deferred);
    void close();
    void rollback() noexcept;
    // Still only queued for the connection's first statement: nothing sent for it yet.
    bool queued() const;
    void dropQueued();

    QSqlDatabase m_database;
    int m_depth = 0; // transactions open on the connection before this one
    bool m_open = false;
    bool m_queued = false; // its BEGIN or SAVEPOINT went to the queue, not to the database
    qsizetype m_mark = 0;  // the queue's length before it
};

// A null QString would be bound as NULL; an empty M value is a value.
inline QString text(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

// A value as it is bound: a null QString as ''.
inline QVariant bindable(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? QVariant(text(value.toString())) : value;
}

// The same for a text bound as its UTF-8 bytes (SQLite takes them without converting;
// on PostgreSQL they go in as the text they are).
inline QByteArray utf8(const QString &s)
{
    return s.isEmpty() ? QByteArray("") : s.toUtf8();
}

} // namespace Sql
