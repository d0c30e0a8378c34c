/*
 * Keeps M globals in one SQL table, with each node that has a value stored as a row keyed by name
 * and subscript text. get, set and kill work on exact rows. data and kill also reach a node's
 * descendants through the text range that rangeOf builds. On PostgreSQL every stored text goes
 * through encodeText first.
 */
#include "server/GlobalStore.h"

#include "server/Sql.h"
#include "server/SqlDialect.h"

namespace {

// Descendants of a node are the rows whose subs lie in [prefix, upper): the node's
// text plus "," up to the same text plus "-" (the character after ",").
struct Range
{
    QString exact;
    QString prefix;
    QString upper;
};

// Example: a node whose text is "1" gives prefix "1," and upper "1-". So "1,2" falls inside, while
// "10" sorts at or above "1-" and is left out. Encoding happens before the two characters are
// appended, so the bounds compare with what subs actually holds.
Range rangeOf(const QStringList &subscripts, bool encoded)
{
    Range r;
    r.exact = mSubscriptText(subscripts);
    if (encoded)
        r.exact = SqlDialect::encodeText(r.exact);
    r.prefix = r.exact + QLatin1Char(',');
    r.upper = r.exact + QLatin1Char('-');
    return r;
}

} // namespace

GlobalStore::GlobalStore(QSqlDatabase database)
    : m_database(std::move(database)), m_encoded(SqlDialect::isPostgres(m_database))
{
}

QString GlobalStore::stored(const QString &text) const
{
    return m_encoded ? SqlDialect::encodeText(text) : text;
}

void GlobalStore::createSchema(QSqlDatabase &database)
{
    Sql::exec(database,
              QStringLiteral("CREATE TABLE IF NOT EXISTS globals (name TEXT NOT NULL, subs TEXT NOT NULL, "
                             "value TEXT NOT NULL, PRIMARY KEY (name, subs)) WITHOUT ROWID"),
              {});
}

std::optional<QString> GlobalStore::get(const QString &name, const QStringList &subscripts)
{
    QSqlQuery query =
        Sql::exec(m_database, QStringLiteral("SELECT value FROM globals WHERE name = ? AND subs = ?"),
                  {name, stored(mSubscriptText(subscripts))});
    if (!query.next())
        return std::nullopt;
    const QString value = query.value(0).toString();
    return m_encoded ? SqlDialect::decodeText(value) : value;
}

// Answers like M's $DATA: 1 for a value, 10 for descendants, 11 for both, 0 for neither.
int GlobalStore::data(const QString &name, const QStringList &subscripts)
{
    const Range r = rangeOf(subscripts, m_encoded);
    QSqlQuery value = Sql::exec(
        m_database, QStringLiteral("SELECT 1 FROM globals WHERE name = ? AND subs = ?"), {name, r.exact});
    const bool hasValue = value.next();
    QSqlQuery below =
        subscripts.isEmpty()
            ? Sql::exec(m_database,
                        QStringLiteral("SELECT 1 FROM globals WHERE name = ? AND subs <> '' LIMIT 1"), {name})
            : Sql::exec(
                  m_database,
                  QStringLiteral("SELECT 1 FROM globals WHERE name = ? AND subs >= ? AND subs < ? LIMIT 1"),
                  {name, r.prefix, r.upper});
    return (hasValue ? 1 : 0) + (below.next() ? 10 : 0);
}

void GlobalStore::set(const QString &name, const QStringList &subscripts, const QString &value)
{
    static const QString statement =
        SqlDialect::upsert(QStringLiteral("globals"), {QStringLiteral("name"), QStringLiteral("subs")},
                           {QStringLiteral("value")});
    Sql::exec(m_database, statement, {name, stored(mSubscriptText(subscripts)), stored(value)});
}

void GlobalStore::kill(const QString &name, const QStringList &subscripts)
{
    if (subscripts.isEmpty()) {
        Sql::exec(m_database, QStringLiteral("DELETE FROM globals WHERE name = ?"), {name});
        return;
    }
    const Range r = rangeOf(subscripts, m_encoded);
    Sql::exec(m_database,
              QStringLiteral("DELETE FROM globals WHERE name = ? AND (subs = ? OR (subs >= ? AND subs < ?))"),
              {name, r.exact, r.prefix, r.upper});
}
