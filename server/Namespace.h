#pragma once

#include "server/GlobalStore.h"
#include "server/Schema.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

// One namespace: an SQLite database (WAL) holding the globals and the tables of the
// server classes. The file lies in DATA/namespaces/NAME.db.
class Namespace
{
public:
    // Upper case letters, digits, "%", "_", "-"; starts with a letter or "%". Keeps a
    // name from ever leaving the namespaces folder.
    static bool isValidName(const QString &name);
    static QString filePath(const QString &dataDir, const QString &name);

    Namespace(const QString &name, const QString &path);
    ~Namespace();

    // Opens the database; with create the file may be new. Brings an older schema up
    // to date (server/Migrations.h) unless the mode says only to check, refuses a
    // newer one, creates the base tables (globals, tickets) and checks that the
    // namespace belongs to the secret (set it first).
    bool open(bool create, QString *error, Schema::Mode mode = Schema::Mode::Update);

    QString name() const { return m_name; }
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
    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_database;
    std::unique_ptr<GlobalStore> m_globals;
    QByteArray m_secret;
};
