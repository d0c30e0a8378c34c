#pragma once

#include "server/GlobalStore.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

// One namespace: the globals and the tables of the server classes, in an SQLite
// database (WAL) DATA/namespaces/NAME.db or in the schema NAME of a PostgreSQL
// database (server/Storage.h).
class Namespace
{
public:
    // Upper case letters, digits, "%", "_", "-"; starts with a letter or "%". Keeps a
    // name from ever leaving the namespaces folder.
    static bool isValidName(const QString &name);
    // Where an SQLite namespace lies.
    static QString filePath(const QString &dataDir, const QString &name);

    Namespace(const QString &name, Storage storage);
    ~Namespace();

    // Opens the database; with create it may be new. Brings an older schema up
    // to date (server/Migrations.h) unless the mode says only to check, refuses a
    // newer one, creates the base tables (globals, tickets) and checks that the
    // namespace belongs to the secret (set it first).
    bool open(bool create, QString *error, Schema::Mode mode = Schema::Mode::Update);

    QString name() const { return m_name; }
    // Where it is stored, for connections of other threads.
    const Storage &storage() const { return m_storage; }
    // Made by open() just now.
    bool isNew() const { return m_new; }
    QSqlDatabase &database() { return m_database; }
    GlobalStore &globals() { return *m_globals; }
    // The server secret that lookup keys of passwords are derived with.
    const QByteArray &secret() const { return m_secret; }
    void setSecret(const QByteArray &secret) { m_secret = secret; }

    Namespace(const Namespace &) = delete;
    Namespace &operator=(const Namespace &) = delete;

private:
    // The namespace keeps a check value of the secret it was made with (table
    // schluessel): with another secret no login would find its user.
    bool checkSecret(QString *error);

    QString m_name;
    Storage m_storage;
    bool m_new = false;
    QString m_connectionName;
    QSqlDatabase m_database;
    std::unique_ptr<GlobalStore> m_globals;
    QByteArray m_secret;
};
