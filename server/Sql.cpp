#include "server/Sql.h"

#include "server/CallFailure.h"

#include <QSqlError>

namespace Sql {

QSqlQuery exec(QSqlDatabase &database, const QString &statement, const QVariantList &binds)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Datenbankfehler: ") + query.lastError().text()};
    for (const QVariant &value : binds)
        query.addBindValue(bindable(value));
    if (!query.exec())
        throw CallFailure{ErrorNumber::Internal,
                          QStringLiteral("Datenbankfehler: ") + query.lastError().text()};
    return query;
}

} // namespace Sql
