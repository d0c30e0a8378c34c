#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// SQL for server code: a failure throws CallFailure (ErrorNumber::Internal), so a
// method never goes on with a half-done statement.
namespace Sql {

QSqlQuery exec(QSqlDatabase &database, const QString &statement, const QVariantList &binds = {});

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

// The same for a text bound as its UTF-8 bytes.
inline QByteArray utf8(const QString &s)
{
    return s.isEmpty() ? QByteArray("") : s.toUtf8();
}

} // namespace Sql
