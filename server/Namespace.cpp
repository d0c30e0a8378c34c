#include "server/Namespace.h"

#include "server/CallFailure.h"
#include "server/Credentials.h"
#include "server/Migrations.h"
#include "server/ServerLog.h"
#include "server/Sql.h"
#include "server/Tickets.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

bool Namespace::isValidName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z%][A-Z0-9%_-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

QString Namespace::filePath(const QString &dataDir, const QString &name)
{
    return QDir(dataDir).filePath(QStringLiteral("namespaces/") + name + QStringLiteral(".db"));
}

Namespace::Namespace(const QString &name, const QString &path)
    : m_name(name), m_path(path), m_connectionName(QStringLiteral("korvel-ns-") + name)
{
}

Namespace::~Namespace()
{
    m_globals.reset();
    if (m_database.isValid()) {
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool Namespace::open(bool create, QString *error, Schema::Mode mode)
{
    const bool existed = QFileInfo::exists(m_path);
    if (!create && !existed) {
        *error = QStringLiteral("Namensraum %1 ist unbekannt").arg(m_name);
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_database.setDatabaseName(m_path);
    m_database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_database.open()) {
        *error = QStringLiteral("Namensraum %1 lässt sich nicht öffnen: %2")
                     .arg(m_name, m_database.lastError().text());
        return false;
    }
    try {
        Sql::exec(m_database, QStringLiteral("PRAGMA journal_mode=WAL"));
        Sql::exec(m_database, QStringLiteral("PRAGMA synchronous=NORMAL"));
    } catch (const CallFailure &failure) {
        *error = failure.text;
        return false;
    }
    Schema::SqliteStore store(m_database, m_path, QStringLiteral("Namensraum %1").arg(m_name));
    Schema::Outcome outcome;
    if (!Schema::bringUpToDate(store, Migrations::forNamespace(m_secret), !existed, mode, &outcome, error))
        return false;
    if (existed && outcome.to != outcome.from)
        ServerLog::migrated(store.label(), outcome.from, outcome.to,
                            outcome.copies.join(QStringLiteral(", ")));
    try {
        GlobalStore::createSchema(m_database);
        Tickets::createSchema(m_database);
        if (!checkSecret(error))
            return false;
    } catch (const CallFailure &failure) {
        *error = failure.text;
        return false;
    }
    m_globals = std::make_unique<GlobalStore>(m_database);
    return true;
}

bool Namespace::checkSecret(QString *error)
{
    if (m_secret.isEmpty())
        return true;
    Sql::exec(m_database, QStringLiteral("CREATE TABLE IF NOT EXISTS schluessel (pruefwert TEXT NOT NULL)"));
    const QString check = Credentials::secretCheck(m_secret);
    QSqlQuery q = Sql::exec(m_database, QStringLiteral("SELECT pruefwert FROM schluessel"));
    if (!q.next()) {
        Sql::exec(m_database, QStringLiteral("INSERT INTO schluessel VALUES (?)"), {check});
        return true;
    }
    if (q.value(0).toString() == check)
        return true;
    *error =
        QStringLiteral("Namensraum %1 wurde mit einem anderen server.key angelegt als dem, den dieser Server "
                       "liest (--key): mit diesem fände keine Anmeldung ihren Benutzer. Den Schlüssel von "
                       "damals einsetzen.")
            .arg(m_name);
    return false;
}
