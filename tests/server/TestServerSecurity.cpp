// What a connection gets before and after a login, against a real korvel-server with
// the demo data: a stranger reads no password and changes nothing, a login opens the
// job and hands out a ticket that later connections (also after a restart) present,
// and no password rests readable in the personnel table or the audit.

#include "FactoryCalls.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "RawClient.h"
#include "platform/CacheFactory.h"
#include "protocol/ErrorNumbers.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <functional>

namespace {

const char *const DemoPasswords[] = {"muster", "mueller", "inaktiv", "filiale", "abteilung", "basis"};
const QString MusContext = QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\"");

QString passwordOf(CacheFactory &factory, const QString &code)
{
    std::unique_ptr<ServerObject> person =
        factory.OpenId(QStringLiteral("KV.ParPersEdv"), QStringLiteral("1||") + code);
    const QString password = person->property(QStringLiteral("Passwort")).toString();
    person->sys_Close();
    return password;
}

// The number of the error what() fails with; 0 when it works.
int failureNumber(const std::function<void()> &what)
{
    try {
        what();
    } catch (const ServerError &e) {
        return e.number;
    }
    return 0;
}

} // namespace

class TestServerSecurity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void strangerGetsNothing_data();
    void strangerGetsNothing();
    void passwordOnlyWhereProved();
    void loginOpensTheJobForItsUser();
    void ticketCarriesOverRestarts();
    void noPasswordAtRest();
    void olderDataIsHashedAndScrubbed();

private:
    TestEnvironment m_env; // settings of its own: no TLS
    TestServer m_server;
};

void TestServerSecurity::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

void TestServerSecurity::init()
{
    CacheFactory::forgetLoginTickets();
}

void TestServerSecurity::strangerGetsNothing_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("error");

    for (const char *code : {"MUS", "MUE", "INA", "FIX", "ABT", "PBX"})
        QTest::addRow("Passwort %s", code) << "passwort" << code << 0;
    QTest::addRow("kill a global") << "xecute"
                                   << "K ^FA" << ErrorNumber::NotLoggedIn;
    QTest::addRow("set a global") << "xecute"
                                  << "S ^FA(0)=\"x\"" << ErrorNumber::NotLoggedIn;
    QTest::addRow("context line with more")
        << "xecute"
        << "S FIRMA=1,FIL=0,PERSONAL=\"X\" K ^FA" << ErrorNumber::NotLoggedIn;
    QTest::addRow("location of another job") << "xecute"
                                             << "S ^STAND(1)=\"01\"" << ErrorNumber::NotLoggedIn;
    QTest::addRow("purchase order") << "bestellung"
                                    << "" << ErrorNumber::NotLoggedIn;
    QTest::addRow("save personnel record") << "save"
                                           << "KV.ParPersEdv|1||MUS" << ErrorNumber::NotLoggedIn;
    QTest::addRow("save server entry") << "save"
                                       << "KV.KassaSW|2" << ErrorNumber::NotLoggedIn;
}

void TestServerSecurity::strangerGetsNothing()
{
    QFETCH(QString, what);
    QFETCH(QString, argument);
    QFETCH(int, error);
    const std::optional<QString> before = m_server.global(QStringLiteral("FA"), {QStringLiteral("0")});
    QVERIFY(before && !before->isEmpty());

    CacheFactory factory;
    QVERIFY(factory.Connect(m_server.connectionString()));
    // The context the client sends after every connect is allowed.
    for (const QString &line : {MusContext, QStringLiteral("S ^STAND($J)=\"02\""), QStringLiteral("D ^%XTT")})
        QCOMPARE(failureNumber([&] { xecute(factory, line); }), 0);

    if (what == QLatin1String("passwort")) {
        QCOMPARE(passwordOf(factory, argument), QString());
    } else if (what == QLatin1String("xecute")) {
        QCOMPARE(failureNumber([&] { xecute(factory, argument); }), error);
    } else if (what == QLatin1String("bestellung")) {
        QCOMPARE(failureNumber([&] {
                     std::unique_ptr<ServerObject> main = factory.New(QStringLiteral("Tarvok.Main"));
                     main->call(QStringLiteral("Bestellung"),
                                {QStringLiteral("1"), QStringLiteral("70017"), QStringLiteral("10001;1"),
                                 QStringLiteral("NB"), QStringLiteral("SP"), QStringLiteral("L")});
                 }),
                 error);
    } else {
        const QString className = argument.section(QLatin1Char('|'), 0, 0);
        const QString id = argument.section(QLatin1Char('|'), 1);
        std::unique_ptr<ServerObject> object = factory.OpenId(className, id);
        QCOMPARE(failureNumber([&] { object->sys_save(); }), error);
    }
    QCOMPARE(m_server.global(QStringLiteral("FA"), {QStringLiteral("0")}), before);
    QCOMPARE(m_server.sql(QStringLiteral("SELECT ip, port FROM kassasw WHERE id = '2'")),
             (QList<QStringList>{{"10.20.30.40", "1972"}}));
}

void TestServerSecurity::passwordOnlyWhereProved()
{
    CacheFactory factory;
    QVERIFY(factory.Connect(m_server.connectionString()));
    // A wrong password proves nothing.
    QCOMPARE(logInTo(factory, QStringLiteral("falsch")), QString());
    QCOMPARE(passwordOf(factory, QStringLiteral("MUS")), QString());
    // A proof answers for its own record only.
    QCOMPARE(logInTo(factory, QStringLiteral("muster")), QStringLiteral("MUS"));
    QCOMPARE(passwordOf(factory, QStringLiteral("MUE")), QString());
    QCOMPARE(passwordOf(factory, QStringLiteral("MUS")), QStringLiteral("muster"));
    // A later miss forgets it.
    QCOMPARE(logInTo(factory, QStringLiteral("Muster")), QString());
    QCOMPARE(passwordOf(factory, QStringLiteral("MUS")), QString());

    // Another job proved nothing.
    CacheFactory other;
    QVERIFY(other.Connect(m_server.connectionString()));
    QCOMPARE(passwordOf(other, QStringLiteral("MUS")), QString());
}

void TestServerSecurity::loginOpensTheJobForItsUser()
{
    CacheFactory factory;
    QVERIFY(factory.Connect(m_server.connectionString()));
    xecute(factory, MusContext);
    QCOMPARE(logInTo(factory), QStringLiteral("MUS"));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$P(^FA(0),\"`\",3)")), QStringLiteral("1"));
    // The job is MUS's only while its context says so.
    xecute(factory, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUE\""));
    QCOMPARE(failureNumber([&] { xecute(factory, QStringLiteral("S P0=1")); }), ErrorNumber::NotLoggedIn);
    xecute(factory, MusContext);
    QCOMPARE(xecute(factory, QStringLiteral("S P0=2")), QStringLiteral("2"));

    // An inactive user reads the password (the client refuses it) but is not logged in.
    CacheFactory::forgetLoginTickets();
    CacheFactory inactive;
    QVERIFY(inactive.Connect(m_server.connectionString()));
    QCOMPARE(logInTo(inactive, QStringLiteral("inaktiv")), QStringLiteral("INA"));
    QCOMPARE(passwordOf(inactive, QStringLiteral("INA")), QStringLiteral("inaktiv"));
    QCOMPARE(failureNumber([&] { xecute(inactive, QStringLiteral("S P0=1")); }), ErrorNumber::NotLoggedIn);
}

void TestServerSecurity::ticketCarriesOverRestarts()
{
    {
        CacheFactory login;
        QVERIFY(login.Connect(m_server.connectionString()));
        QCOMPARE(logInTo(login), QStringLiteral("MUS"));
    }
    for (int round = 0; round < 2; ++round) {
        CacheFactory later;
        QVERIFY(later.Connect(m_server.connectionString()));
        xecute(later, MusContext);
        QCOMPARE(xecute(later, QStringLiteral("S P0=\"ok\"")), QStringLiteral("ok"));
        // The ticket is MUS's: a context naming another user, or nobody, is a stranger.
        for (const char *user : {"MUE", ""}) {
            xecute(later, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"%1\"").arg(QLatin1String(user)));
            QCOMPARE(failureNumber([&] { xecute(later, QStringLiteral("S P0=1")); }),
                     ErrorNumber::NotLoggedIn);
        }
        later.Disconnect();
        if (round == 0)
            QVERIFY(m_server.restart());
    }
    // The server keeps only hashes of tickets.
    for (const QStringList &row : m_server.sql(QStringLiteral("SELECT hash, code FROM anmeldung")))
        QCOMPARE(row.at(0).size(), 64);

    // A ticket the server never issued makes a stranger.
    RawClient raw(m_server.port());
    raw.send(*Wire::encode(
        QJsonObject{{"id", 1}, {"op", "connect"}, {"namespace", "KORVEL"}, {"ticket", "erfunden"}}));
    QCOMPARE(errorNumber(raw.answer()), 0);
    raw.send(*Wire::encode(QJsonObject{{"id", 2}, {"op", "new"}, {"class", "Tarvok.Main"}}));
    QCOMPARE(errorNumber(raw.answer()), ErrorNumber::NotLoggedIn);
}

void TestServerSecurity::noPasswordAtRest()
{
    for (const char *password : DemoPasswords) {
        CacheFactory factory;
        QVERIFY(factory.Connect(m_server.connectionString()));
        const QString code = logInTo(factory, QString::fromLatin1(password));
        QVERIFY(!code.isEmpty());
        QCOMPARE(passwordOf(factory, code), QString::fromLatin1(password));
    }
    for (const QStringList &row : m_server.sql(QStringLiteral("SELECT passwort FROM personal")))
        QVERIFY2(row.at(0).startsWith(QLatin1String("$argon2id$")), qPrintable(row.at(0)));
    // The audit and its WAL, while the server runs.
    const QStringList files{m_server.dataDir() + QStringLiteral("/audit.db"),
                            m_server.dataDir() + QStringLiteral("/audit.db-wal")};
    for (const QString &path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const char *password : DemoPasswords)
            QVERIFY2(!bytes.contains(password),
                     qPrintable(path + QStringLiteral(": ") + QLatin1String(password)));
    }
    QVERIFY(!m_server.audit().isEmpty());
}

// Data of an older version: a password in plain text in the personnel table and in
// the audit. The next start hashes the one and masks the other.
void TestServerSecurity::olderDataIsHashedAndScrubbed()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.stop();
    // A namespace of a version from before hashing: plain text, no lookup key, no
    // schema version yet.
    server.sql(
        QStringLiteral("UPDATE personal SET passwort = 'klartext-alt', suche = '' WHERE code = 'MUE'"));
    server.sql(QStringLiteral("PRAGMA user_version = 0"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-audit"));
        db.setDatabaseName(server.dataDir() + QStringLiteral("/audit.db"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *row :
             {"'get', 'Passwort', '[]', 'klartext-alt'",
              "'execute', 'UserViaPasswort', '[\"klartext-alt\",\"1\",\"\"]', '1 Zeilen'"}) {
            QVERIFY(
                q.exec(QStringLiteral("INSERT INTO audit (time, job, namespace, company, branch, user, "
                                      "location, class, operation, member, arguments, answer, error_number, "
                                      "error_text, fault) VALUES ('', 1, 'KORVEL', '', '', '', '', "
                                      "'KV.ParPersEdv', %1, 0, '', '')")
                           .arg(QLatin1String(row))));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-audit"));
    QVERIFY(server.restart());

    const QList<QStringList> stored =
        server.sql(QStringLiteral("SELECT passwort FROM personal WHERE code = 'MUE'"));
    QVERIFY2(stored.value(0).value(0).startsWith(QLatin1String("$argon2id$")),
             qPrintable(stored.value(0).value(0)));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(logInTo(factory, QStringLiteral("klartext-alt")), QStringLiteral("MUE"));
    for (const char *file : {"/audit.db", "/audit.db-wal"}) {
        QFile f(server.dataDir() + QLatin1String(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("klartext-alt"), file);
    }
}

QTEST_GUILESS_MAIN(TestServerSecurity)
#include "TestServerSecurity.moc"
