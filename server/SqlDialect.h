#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

// What differs between the two database systems the server stores in, SQLite and
// PostgreSQL, in one place. The classes write one SQL for both (server/README.md,
// "SQL for both databases"); Sql::exec applies what is needed here, so a class never
// asks which system it talks to.
namespace SqlDialect {

enum class Kind {
    Sqlite,
    Postgres,
};

Kind of(const QSqlDatabase &database);
inline bool isPostgres(const QSqlDatabase &database)
{
    return of(database) == Kind::Postgres;
}

// A CREATE TABLE written in SQLite's words (type names in capitals, column names in
// lower case), as the given system takes it. For
// PostgreSQL: INTEGER becomes BIGINT (SQLite's integers have 64 bits), REAL DOUBLE
// PRECISION, TEXT compares byte by byte as SQLite's BINARY does (COLLATE "C", whatever
// the database's locale), INTEGER PRIMARY KEY AUTOINCREMENT an identity column, and
// WITHOUT ROWID is dropped. Sql::exec does this for every CREATE TABLE.
QString tableDefinition(Kind kind, const QString &statement);

// INSERT that replaces the row with the same key, on both systems (ON CONFLICT … DO
// UPDATE; SQLite knows it since 3.24). keys and values are column names.
QString upsert(const QString &table, const QStringList &keys, const QStringList &values);

// The integer a text starts with (0 when it starts with none), as SQLite's CAST does:
// for ordering numbers kept as text. column is a column name of our own.
QString leadingInteger(Kind kind, const QString &column);

// The tables of the database (SQLite) or of the connection's schema (PostgreSQL).
QStringList tables(QSqlDatabase &database);
bool hasTable(QSqlDatabase &database, const QString &table);
bool hasColumn(QSqlDatabase &database, const QString &table, const QString &column);

// The identity column of a table, on PostgreSQL: rows inserted with their own numbers
// (demo data, a moved data folder) leave its sequence behind; afterwards the next
// number is the one after the highest. Nothing on SQLite, which looks at the highest
// row itself. Throws CallFailure.
void syncIdentity(QSqlDatabase &database, const QString &table, const QString &column);

// A name for SQL text ("KORVEL", korvel_audit): in double quotes, inner quotes doubled.
QString quoteIdentifier(const QString &name);

// PostgreSQL keeps no NUL character in a text. Texts that may hold any character (M
// values and subscripts, the audit's texts) are stored with NUL as U+0001 "0" and
// U+0001 itself as U+0001 U+0001; the order of texts, and which text starts with
// which, stay as they were. Both are the identity on texts without the two characters.
QString encodeText(const QString &text);
QString decodeText(const QString &text);

// A failure worth running the transaction again: PostgreSQL's serialization failure
// (40001) and deadlock (40P01). SQLite, with one writer, has neither.
bool isRetryable(const QSqlError &error);

// The SQLSTATE of a failure on PostgreSQL ("23505", …); empty on SQLite.
QString sqlState(const QSqlError &error);

} // namespace SqlDialect
