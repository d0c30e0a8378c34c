/*
 * Opens one namespace's database and makes it ready for use. Namespace::open asks the Storage for
 * a connection under a name unique to this object and runs the namespace schema steps through a
 * Schema::Store. It logs a migration of an existing database, creates the global and ticket tables
 * and checks the stored secret check value; only then does it build the GlobalStore. The secret
 * must be set before open, because both the migration steps and the check read it. The destructor
 * drops the GlobalStore before it closes and removes the connection.
 */
#include "server/Namespace.h"

#include "server/CallFailure.h"
#include "server/Credentials.h"
#include "server/Migrations.h"
#include "server/ServerLog.h"
#include "server/Sql.h"
#include "server/Tickets.h"

#include <QAtomicInteger>
#include <QDir>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

bool Namespace::isValidName(const QString &name)
{
    // The pattern is anchored at both ends, so the whole name must match: one leading upper case
    // letter or %, then at most 63 more characters, 64 in all.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z%][A-Z0-9%_-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

QString Namespace::filePath(const QString &dataDir, const QString &name)
{
    return QDir(dataDir).filePath(QStringLiteral("namespaces/") + name + QStringLiteral(".db"));
}

namespace {

// Two servers in one process (a move from one storage to another) open the same name.
QString connectionName(const QString &name)
{
    static QAtomicInteger<int> counter;
    // The counter is shared by all names and only counts up, so the first two opens of one name
    // get the suffixes 0 and 1. Qt's connection registry never sees the same name twice in one
    // process.
    return QStringLiteral("korvel-ns-%1-%2").arg(name).arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

Namespace::Namespace(const QString &name, Storage storage)
    : m_name(name), m_storage(std::move(storage)), m_connectionName(connectionName(name))
{
}

Namespace::~Namespace()
{
    // The GlobalStore was built on m_database, so it goes before the connection is closed.
    m_globals.reset();
    if (m_database.isValid()) {
        m_database.close();
        // Qt warns when it removes a connection that a QSqlDatabase copy still refers to. Emptying
        // the member first leaves no copy here.
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool Namespace::open(bool create, QString *error, Schema::Mode mode)
{
    // The storage sets m_new, which is true when this call made the database.
    if (!m_storage.openNamespace(m_connectionName, m_name, create, &m_new, error))
        return false;
    m_database = QSqlDatabase::database(m_connectionName, false);
    const std::unique_ptr<Schema::Store> store = m_storage.schemaStore(
        m_database, filePath(m_storage.dataDir(), m_name), QStringLiteral("Namensraum %1").arg(m_name));
    Schema::Outcome outcome;
    // A new database gets the latest number at once. An existing one runs its due steps or, in
    // CheckOnly mode, fails when a step is due.
    if (!Schema::bringUpToDate(*store, Migrations::forNamespace(m_secret), m_new, mode, &outcome, error))
        return false;
    // Only an existing database whose number actually moved gets a log line, together with the
    // copies made before its steps.
    if (!m_new && outcome.to != outcome.from)
        ServerLog::migrated(store->label(), outcome.from, outcome.to,
                            outcome.copies.join(QStringLiteral(", ")));
    // The base tables and the secret check use Sql calls that throw CallFailure. The catch turns
    // that into the false-and-message answer that open gives.
    try {
        GlobalStore::createSchema(m_database);
        Tickets::createSchema(m_database);
        if (!checkSecret(error))
            return false;
    } catch (const CallFailure &failure) {
        *error = failure.text;
        return false;
    }
    // Built last, so m_globals stays empty after any failed open, and globals() must not be called
    // then.
    m_globals = std::make_unique<GlobalStore>(m_database);
    return true;
}

bool Namespace::checkSecret(QString *error)
{
    // Without a secret nothing is checked or stored, so such a namespace keeps no check value.
    if (m_secret.isEmpty())
        return true;
    Sql::exec(m_database, QStringLiteral("CREATE TABLE IF NOT EXISTS schluessel (pruefwert TEXT NOT NULL)"));
    const QString check = Credentials::secretCheck(m_secret);
    QSqlQuery q = Sql::exec(m_database, QStringLiteral("SELECT pruefwert FROM schluessel"));
    // The first open with a secret stores its check value. Later opens compare against that row.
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
