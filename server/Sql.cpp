#include "server/Sql.h"

#include "server/CallFailure.h"
#include "server/SqlDialect.h"

#include <QSqlDriver>
#include <QSqlError>

namespace Sql {

namespace {

[[noreturn]] void fail(const QSqlQuery &query)
{
    throw CallFailure{ErrorNumber::Internal, QStringLiteral("Datenbankfehler: ") + query.lastError().text()};
}

// PostgreSQL gets its values as the texts they are: bytes are UTF-8 text here, and a
// NUL character, which no PostgreSQL text holds, is refused with a message instead of
// cutting the statement short.
QVariant forPostgres(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    if (value.typeId() == QMetaType::QString && value.toString().contains(QChar(0)))
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Datenbankfehler: Texte mit dem Zeichen NUL (\\0) speichert die "
                                         "PostgreSQL-Datenbank nicht.")};
    return value;
}

void bindAll(QSqlQuery &query, const QVariantList &binds, bool postgres)
{
    for (qsizetype i = 0; i < binds.size(); ++i) {
        const QVariant value = bindable(binds[i]);
        query.bindValue(int(i), postgres ? forPostgres(value) : value);
    }
}

} // namespace

QSqlQuery exec(QSqlDatabase &database, const QString &statement, const QVariantList &binds)
{
    QSqlQuery query(database);
    const SqlDialect::Kind kind = SqlDialect::of(database);
    if (kind == SqlDialect::Kind::Sqlite) {
        query.setForwardOnly(true);
        if (!query.prepare(statement))
            fail(query);
        bindAll(query, binds, false);
        if (!query.exec())
            fail(query);
        return query;
    }
    const QString sql = statement.startsWith(QLatin1String("CREATE TABLE"))
                            ? SqlDialect::tableDefinition(kind, statement)
                            : statement;
    // Without values a statement goes as it is (PostgreSQL prepares no CREATE or SET).
    if (binds.isEmpty()) {
        if (!query.exec(sql))
            fail(query);
        return query;
    }
    if (!query.prepare(sql))
        fail(query);
    bindAll(query, binds, true);
    if (!query.exec())
        fail(query);
    return query;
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

QSqlQuery prepare(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    query.setForwardOnly(!SqlDialect::isPostgres(database));
    if (!query.prepare(statement))
        fail(query);
    return query;
}

void exec(QSqlQuery &query, const QVariantList &binds)
{
    query.finish();
    bindAll(query, binds, query.driver() && query.driver()->dbmsType() == QSqlDriver::PostgreSQL);
    if (!query.exec())
        fail(query);
}

} // namespace Sql
