#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// SQL for server code, on SQLite and PostgreSQL alike: a failure throws CallFailure
// (ErrorNumber::Internal), so a method never goes on with a half-done statement. What
// differs between the two systems is applied here (server/SqlDialect.h): a CREATE
// TABLE is written in SQLite's words and given to PostgreSQL in its own.
namespace Sql {

QSqlQuery exec(QSqlDatabase &database, const QString &statement, const QVariantList &binds = {});

// An INSERT that answers the number the database gave the new row (its identity or
// AUTOINCREMENT column): the statement runs with "RETURNING column".
qint64 insertId(QSqlDatabase &database, const QString &statement, const QVariantList &binds,
                const QString &column);

// A query for a statement that runs many times with other values, each with exec(query,
// binds). On SQLite rows are read as they come; on PostgreSQL a result is read whole,
// so another statement on the same connection may run while its rows are read.
QSqlQuery prepare(QSqlDatabase &database, const QString &statement);
void exec(QSqlQuery &query, const QVariantList &binds);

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
