#pragma once

#include "server/m/MStore.h"

#include <QSqlDatabase>

// Globals of a namespace in its database, one row per node with a value: table
// globals(name, subs, value); name without "^", subs in the form of mSubscriptText
// ('' for the unsubscripted node). On PostgreSQL subs and value are stored encoded
// (SqlDialect::encodeText), since an M string may hold NUL. SQL failures throw
// CallFailure.
class GlobalStore : public MGlobals
{
public:
    explicit GlobalStore(QSqlDatabase database);

    static void createSchema(QSqlDatabase &database);

    std::optional<QString> get(const QString &name, const QStringList &subscripts) override;
    int data(const QString &name, const QStringList &subscripts) override;
    void set(const QString &name, const QStringList &subscripts, const QString &value) override;
    void kill(const QString &name, const QStringList &subscripts) override;

private:
    QString stored(const QString &text) const;

    QSqlDatabase m_database;
    bool m_encoded = false;
};
