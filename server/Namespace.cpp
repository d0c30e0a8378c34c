#include "server/Namespace.h"

#include "server/CallFailure.h"
#include "server/Sql.h"
#include "server/Tickets.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>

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

bool Namespace::open(bool create, QString *error)
{
    if (!create && !QFileInfo::exists(m_path)) {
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
        GlobalStore::createSchema(m_database);
        Tickets::createSchema(m_database);
    } catch (const CallFailure &failure) {
        *error = failure.text;
        return false;
    }
    m_globals = std::make_unique<GlobalStore>(m_database);
    return true;
}
