#include "RawClient.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

namespace {

// The database the server at port names in its connect answer.
QString identityAt(quint16 port)
{
    RawClient client(port);
    QJsonObject connect = Wire::request(1, Wire::Ops::Connect);
    Wire::put(connect, Wire::Fields::Namespace, QStringLiteral("KORVEL"));
    client.send(*Wire::encode(connect));
    const std::optional<QJsonObject> answer = client.answer();
    if (!answer)
        return QString();
    return Wire::get(answer->value(QLatin1String(Wire::Result)).toObject(), Wire::Fields::Database)
        .toString();
}

QStringList operations(const QList<AuditEntry> &rows)
{
    QStringList ops;
    for (const AuditEntry &row : rows)
        ops.append(row.operation);
    return ops;
}

// Whether a job of the factory works as a logged-in user (a stranger may not make a
// Test.Notiz).
bool worksAsUser(CacheFactory &factory)
{
    try {
        factory.New(QStringLiteral("Test.Notiz"))->sys_Close();
        return true;
    } catch (const ServerError &e) {
        if (e.number != ErrorNumber::NotLoggedIn)
            qWarning("unexpected error %d: %s", e.number, qPrintable(e.text));
        return false;
    }
}

} // namespace

class TestDatabaseIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void oneIdentityPerDatabase();
    void ticketGoesOnlyToItsDatabase();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestDatabaseIdentity::init()
{
    m_env = std::make_unique<TestEnvironment>();
    CacheFactory::forgetLoginTickets();
}

void TestDatabaseIdentity::cleanup()
{
    CacheFactory::forgetLoginTickets();
    m_env.reset();
}

// A restart, and on PostgreSQL another process with a data folder of its own, answer
// the identity of the database; a server of another database another one.
void TestDatabaseIdentity::oneIdentityPerDatabase()
{
    TestServer first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    const QString identity = identityAt(first.port());
    QVERIFY2(!QUuid::fromString(identity).isNull(), qPrintable(identity));
    QVERIFY(first.restart());
    QCOMPARE(identityAt(first.port()), identity);

    TestServer other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    const QString otherIdentity = identityAt(other.port());
    QVERIFY(!otherIdentity.isEmpty());
    QVERIFY(otherIdentity != identity);

    if (first.isPostgres()) {
        first.stop();
        TestServer::Options options;
        options.database = first.databaseConnection();
        options.extraArguments = {QStringLiteral("--key"), first.dataDir() + QStringLiteral("/server.key")};
        TestServer second(options);
        QVERIFY2(second.start(), qPrintable(second.errorString()));
        QCOMPARE(identityAt(second.port()), identity);
    }
}

// A copy of the namespaces without the audit is another database, though its ticket
// table knows the login: on the address of the first server it must not take the
// ticket (the client keeps it per database, not per address). The first server, back
// on that address, takes it.
void TestDatabaseIdentity::ticketGoesOnlyToItsDatabase()
{
    SKIP_ON_POSTGRES("the copy is made of the data folder's files");
    TestServer first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    QVERIFY(logInOnce(first.connectionString()));
    const quint16 port = first.port();
    const QString address = first.connectionString();
    first.stop();

    TestServer copy;
    const QDir from(first.dataDir() + QStringLiteral("/namespaces"));
    QVERIFY(QDir(copy.dataDir()).mkpath(QStringLiteral("namespaces")));
    for (const QString &file : from.entryList(QDir::Files))
        QVERIFY(QFile::copy(from.filePath(file), copy.dataDir() + QStringLiteral("/namespaces/") + file));
    QVERIFY(QFile::copy(first.dataDir() + QStringLiteral("/server.key"),
                        copy.dataDir() + QStringLiteral("/server.key")));
    QVERIFY2(copy.startOn(port), qPrintable(copy.errorString()));
    QVERIFY(identityAt(port) != QString());
    {
        CacheFactory factory;
        QVERIFY(factory.Connect(address));
        QVERIFY(!worksAsUser(factory));
    }
    const QList<AuditEntry> seen = copy.audit();
    QVERIFY(!operations(seen).contains(QLatin1String(Wire::Ops::Ticket)));
    for (const AuditEntry &row : seen)
        QVERIFY2(row.user.isEmpty(), qPrintable(AuditLog::format(row)));
    copy.stop();

    QVERIFY(first.restart());
    const qint64 before = first.lastAuditSeq();
    CacheFactory factory;
    QVERIFY(factory.Connect(address));
    QVERIFY(worksAsUser(factory));
    const QList<AuditEntry> rows = first.audit(before);
    const auto ticket = std::find_if(rows.begin(), rows.end(), [](const AuditEntry &row) {
        return row.operation == QLatin1String(Wire::Ops::Ticket);
    });
    QVERIFY(ticket != rows.end());
    QCOMPARE(ticket->answer, QStringLiteral("1"));
    QCOMPARE(rows.last().user, QStringLiteral("MUS"));
}

QTEST_MAIN(TestDatabaseIdentity)
#include "TestDatabaseIdentity.moc"
