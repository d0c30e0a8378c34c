// What a connection gets before and after a login, against a real korvel-server with
// the demo data: a stranger reads no password and changes nothing, a login opens the
// job and hands out a ticket that later connections (also after a restart) present,
// no password rests readable in the personnel table or the audit, and a logged-in
// job is who its password proved, with that user's company, group and location, for
// as long as its ticket stands. The attacks are a table of steps, each run against a
// server of its own.

#include "FactoryCalls.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "RawClient.h"
#include "platform/CacheFactory.h"
#include "protocol/ErrorNumbers.h"
#include "server/Identity.h"
#include "server/Namespace.h"
#include "server/Tickets.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <functional>

namespace {

const char *const DemoPasswords[] = {"muster",    "mueller", "inaktiv",   "filiale",
                                     "abteilung", "basis",   "verwaltung"};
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

// One attack, step by step, on a server of its own. A step is "<error> <verb> <rest>":
// the error number it must fail with (0: it must work), then
//   connect                      a new job, presenting this process's ticket
//   login PASSWORD               the user search by password and the Passwort read
//   prove PASSWORD               the user search only
//   xecute LINE                  one M line through KV.Windows
//   call CLASS.METHOD A|B|…      on a new object
//   query CLASS.QUERY A|B|…      executed
//   pending CLASS.QUERY, execute A|B|…    opened now, executed later
//   open CLASS ID, set PROP VALUE, get PROP [=> VALUE], save    on the object opened last
//   sql STATEMENT                run on the namespace (not a wire request)
//   wait MS
// and the checks (error 0): "check SQL => VALUE" (first cell), "audit MEMBER => USER"
// (user column of the member's last row), "secret TEXT" (not in audit.db nor its WAL).
class Attack
{
public:
    explicit Attack(TestServer &server) : m_server(server) {}

    // The error number of the step, -1 for a check that does not hold; why in text().
    int run(const QString &step)
    {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString rest = step.section(QLatin1Char(' '), 1);
        m_text.clear();
        try {
            if (verb == QLatin1String("check") || verb == QLatin1String("audit") ||
                verb == QLatin1String("secret"))
                return check(verb, rest) ? 0 : -1;
            if (verb == QLatin1String("sql")) {
                m_server.sql(rest);
                return 0;
            }
            if (verb == QLatin1String("wait")) {
                QTest::qWait(rest.toInt());
                return 0;
            }
            if (verb == QLatin1String("connect")) {
                m_object.reset();
                m_rows.reset();
                m_factory = std::make_unique<CacheFactory>();
                return m_factory->Connect(m_server.connectionString()) ? 0 : -1;
            }
            if (!m_factory && (verb != QLatin1String("connect")) && run(QStringLiteral("connect")) != 0)
                return -1;
            request(verb, rest);
        } catch (const ServerError &e) {
            m_text = e.text;
            return e.number;
        }
        return 0;
    }
    QString text() const { return m_text; }

private:
    static QVariantList arguments(const QString &text)
    {
        QVariantList out;
        for (const QString &a : text.split(QLatin1Char('|')))
            out.append(a);
        return out;
    }

    void request(const QString &verb, const QString &rest)
    {
        CacheFactory &f = *m_factory;
        const QString member = rest.section(QLatin1Char(' '), 0, 0);
        const QString tail = rest.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("login")) {
            if (logInTo(f, rest).isEmpty())
                throw ServerError(-1, QStringLiteral("nobody has this password"));
        } else if (verb == QLatin1String("prove")) {
            std::unique_ptr<ResultSet> search =
                f.OpenResultSet(QStringLiteral("KV.ParPersEdv"), QStringLiteral("UserViaPasswort"));
            search->Execute({rest, QStringLiteral("1"), QString()});
            search->Close();
        } else if (verb == QLatin1String("xecute")) {
            xecute(f, rest);
        } else if (verb == QLatin1String("call")) {
            std::unique_ptr<ServerObject> object = f.New(member.section(QLatin1Char('.'), 0, -2));
            object->call(member.section(QLatin1Char('.'), -1), arguments(tail));
            object->sys_Close();
        } else if (verb == QLatin1String("query")) {
            std::unique_ptr<ResultSet> rows = f.OpenResultSet(member.section(QLatin1Char('.'), 0, -2),
                                                              member.section(QLatin1Char('.'), -1));
            rows->Execute(arguments(tail));
            rows->Close();
        } else if (verb == QLatin1String("pending")) {
            m_rows = f.OpenResultSet(member.section(QLatin1Char('.'), 0, -2),
                                     member.section(QLatin1Char('.'), -1));
        } else if (verb == QLatin1String("execute")) {
            m_rows->Execute(arguments(rest));
        } else if (verb == QLatin1String("open")) {
            m_object = f.OpenId(member, tail);
        } else if (verb == QLatin1String("set")) {
            m_object->setProperty(member, tail);
        } else if (verb == QLatin1String("get")) {
            const QString value = m_object->property(member).toString();
            if (rest.contains(QStringLiteral(" => ")) && value != rest.section(QStringLiteral(" => "), 1))
                throw ServerError(-1, QStringLiteral("%1 is \"%2\"").arg(member, value));
        } else if (verb == QLatin1String("save")) {
            m_object->sys_save();
        } else {
            throw ServerError(-1, QStringLiteral("unknown step ") + verb);
        }
    }

    bool check(const QString &verb, const QString &rest)
    {
        const QString what = rest.section(QStringLiteral(" => "), 0, 0);
        const QString expected = rest.section(QStringLiteral(" => "), 1);
        QString found;
        if (verb == QLatin1String("check")) {
            found = m_server.sql(what).value(0).value(0);
        } else if (verb == QLatin1String("audit")) {
            for (const AuditEntry &e : m_server.audit()) {
                if (e.member == what)
                    found = e.user;
            }
        } else if (TestServer::usesPostgres()) {
            // No file to look into: the audit's rows as the database keeps them.
            for (const AuditEntry &e : m_server.audit()) {
                if (e.arguments.join(QLatin1Char('|')).contains(rest) || e.answer.contains(rest) ||
                    e.errorText.contains(rest))
                    found = QStringLiteral("audit");
            }
        } else {
            for (const char *file : {"/audit.db", "/audit.db-wal"}) {
                QFile f(m_server.dataDir() + QLatin1String(file));
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains(rest.toUtf8()))
                    found = QLatin1String(file);
            }
        }
        m_text = QStringLiteral("found \"%1\"").arg(found);
        return found == expected;
    }

    TestServer &m_server;
    std::unique_ptr<CacheFactory> m_factory;
    std::unique_ptr<ServerObject> m_object;
    std::unique_ptr<ResultSet> m_rows;
    QString m_text;
};

// The steps of a logged-in job of a demo user, with its context as the client sends it.
QStringList loggedIn(const char *user, const char *password, const char *location = "02")
{
    return {QStringLiteral("0 xecute S FIRMA=1,FIL=0,PERSONAL=\"%1\"").arg(QLatin1String(user)),
            QStringLiteral("0 xecute S ^STAND($J)=\"%1\"").arg(QLatin1String(location)),
            QStringLiteral("0 xecute D ^%XTT"), QStringLiteral("0 login ") + QLatin1String(password)};
}

// The same on a new job that presents the login's ticket.
QStringList byTicket(const char *user, const char *location = "02")
{
    return {QStringLiteral("0 connect"),
            QStringLiteral("0 xecute S FIRMA=1,FIL=0,PERSONAL=\"%1\"").arg(QLatin1String(user)),
            QStringLiteral("0 xecute S ^STAND($J)=\"%1\"").arg(QLatin1String(location)),
            QStringLiteral("0 xecute D ^%XTT")};
}

const QString kOrder = QStringLiteral("call Tarvok.Main.Bestellung 1|70017|MUS|10001;1|L|SP|NB");
const QString kPrinters = QStringLiteral("call Tarvok.Main.getDruckerOrt 1");

} // namespace

class TestServerSecurity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void strangerGetsNothing_data();
    void strangerGetsNothing();
    void attacks_data();
    void attacks();
    void ticketsEnd();
    void whatTheAdministrationMay();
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

    for (const char *code : {"MUS", "MUE", "INA", "FIX", "ABT", "PBX", "ADM"})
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
        QCOMPARE(failureNumber([&] { factory.OpenId(className, id)->sys_save(); }), error);
    }
    QCOMPARE(m_server.global(QStringLiteral("FA"), {QStringLiteral("0")}), before);
    QCOMPARE(m_server.sql(QStringLiteral("SELECT ip, port FROM kassasw WHERE id = '2'")),
             (QList<QStringList>{{"10.20.30.40", "1972"}}));
}

// What a client that does not play by the rules tries. Every row ran through on the
// server before it checked identity, company, group and location itself.
void TestServerSecurity::attacks_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("refusal"); // in the text of the last step that must fail

    const QString adminOnly =
        QStringLiteral("Keine Berechtigung: Servereinträge und Systemwerte ändert nur die Verwaltung.");
    const QString branchRule = QStringLiteral("Sie dürfen die Filiale nicht verändern.");

    QTest::addRow("inactive user sets AKTIV on her record")
        << (QStringList{"0 xecute S FIRMA=1,FIL=0,PERSONAL=\"INA\"", "0 prove inaktiv",
                        "0 open KV.ParPersEdv 1||INA", "5021 set AKTIV J", "0 get Passwort",
                        "5021 " + kPrinters})
        << "Nicht angemeldet";
    QTest::addRow("read-only record after the login")
        << (loggedIn("MUS", "muster") +
            QStringList{"0 open KV.ParPersEdv 1||MUS", "5024 set AKTIV N", "5024 save"})
        << "nur lesbar";
    QTest::addRow("ticket of a user set inactive since, also once active again")
        << (loggedIn("MUS", "muster") +
            QStringList{"0 sql UPDATE personal SET aktiv = 'N' WHERE code = 'MUS'"} + byTicket("MUS") +
            QStringList{"5021 " + kPrinters, "0 sql UPDATE personal SET aktiv = 'J' WHERE code = 'MUS'"} +
            byTicket("MUS") + QStringList{"5021 " + kPrinters})
        << "Nicht angemeldet";
    QTest::addRow("running job of a user set inactive since")
        << (loggedIn("MUS", "muster") +
            QStringList{"0 " + kPrinters, "0 sql UPDATE personal SET aktiv = 'N' WHERE code = 'MUS'",
                        "0 wait 1100", "5021 " + kPrinters})
        << "Nicht angemeldet";

    QTest::addRow("search in another company")
        << (loggedIn("MUS", "muster") + QStringList{"5023 query KV.Windows.KkrSuche 2|L|M|"}) << "Firma 1";
    QTest::addRow("order for another company")
        << (loggedIn("MUS", "muster") +
            QStringList{"5023 call Tarvok.Main.Bestellung 2|70017|MUS|10001;1|L|SP|NB",
                        "0 check SELECT COUNT(*) FROM bestellung => 0"})
        << "Falsche Firma";
    QTest::addRow("articles of another company")
        << (loggedIn("MUS", "muster") + QStringList{"5023 call Tarvok.Main.ArtikelDeaktivieren 2|10001;1"})
        << "nicht für Firma „2“";

    QTest::addRow("another user declared in the middle of a line")
        << (loggedIn("MUS", "muster") + QStringList{"0 xecute S PERSONAL=\"MUE\" D ^%XTT S PERSONAL=\"MUS\"",
                                                    "5021 " + kOrder,
                                                    "0 check SELECT COUNT(*) FROM bestellung => 0"})
        << "Nicht angemeldet";
    QTest::addRow("another user declared, then the own again")
        << (loggedIn("MUS", "muster") + QStringList{"0 xecute S PERSONAL=\"MUE\"",
                                                    "0 xecute S FIRMA=1,FIL=0,PERSONAL=\"MUS\"",
                                                    "5021 " + kOrder})
        << "Nicht angemeldet";
    QTest::addRow("search opened before the login ended")
        << (loggedIn("MUS", "muster") +
            QStringList{"0 pending KV.Windows.KkrSuche", "0 xecute K PERSONAL", "5021 execute 1|L|M|"})
        << "Nicht angemeldet";
    QTest::addRow("PERSONAL killed") << (loggedIn("MUS", "muster") +
                                         QStringList{"0 xecute K PERSONAL", "5021 " + kOrder})
                                     << "Nicht angemeldet";
    QTest::addRow("ticket holder who never runs ^%%XTT is still who he is")
        << (loggedIn("MUS", "muster") + QStringList{"0 connect", "0 xecute S FIRMA=1,FIL=0,PERSONAL=\"MUS\"",
                                                    "0 " + kOrder, "0 audit Bestellung => MUS",
                                                    "0 check SELECT benutzer FROM bestellung => MUS"})
        << "";

    QTest::addRow("clerk saves a server entry")
        << (loggedIn("FIX", "filiale") +
            QStringList{"0 open KV.KassaSW 1", "0 set ip 10.66.66.66", "5022 save",
                        "0 check SELECT ip FROM kassasw WHERE id = 1 => 127.0.0.1"})
        << adminOnly;
    QTest::addRow("clerk moves away from her location")
        << (loggedIn("FIX", "filiale") + QStringList{"0 call Tarvok.Main.setStandort 02",
                                                     "5022 xecute S ^STAND($J)=\"03\"",
                                                     "5022 call Tarvok.Main.setStandort 01"})
        << branchRule;
    QTest::addRow("clerk's ticket at another location")
        << (loggedIn("FIX", "filiale") + QStringList{"0 call Tarvok.Main.setStandort 02"} +
            byTicket("FIX", "02") +
            QStringList{"0 connect", "0 xecute S FIRMA=1,FIL=0,PERSONAL=\"FIX\"",
                        "5022 xecute S ^STAND($J)=\"01\""})
        << branchRule;
    QTest::addRow("clerk whose login had no location yet")
        << (loggedIn("FIX", "filiale", "") +
            QStringList{"0 call Tarvok.Main.setStandort 02", "5022 call Tarvok.Main.setStandort 04"})
        << branchRule;
    QTest::addRow("clerk kills the company record")
        << (loggedIn("FIX", "filiale") +
            QStringList{"5022 xecute K ^FA", "0 check SELECT COUNT(*) FROM globals WHERE name = 'FA' => 1"})
        << adminOnly;
    QTest::addRow("clerk sets the location of another job")
        << (loggedIn("MUS", "muster") + QStringList{"5022 xecute S ^STAND(99999)=\"01\""}) << adminOnly;
    QTest::addRow("clerk writes a system global")
        << (loggedIn("MUS", "muster") + QStringList{"5022 xecute S ^%ZOSF(\"x\")=1"}) << adminOnly;

    // A personnel record of someone else opens, but says nothing (the login of a
    // command line with a wrong password opens one).
    QTest::addRow("stranger reads the staff") << QStringList{"0 open KV.ParPersEdv 1||MUE",
                                                             "0 get PNAME => ",
                                                             "0 get BERGRP => ",
                                                             "0 get AKTIV => ",
                                                             "5021 open KV.PersBasis 1||1001",
                                                             "5021 open KV.ParPersAbt 1||10"}
                                              << "Nicht angemeldet";
    QTest::addRow("user reads the records of others")
        << (loggedIn("MUS", "muster") +
            QStringList{"0 open KV.ParPersEdv 1||MUS", "0 get PNAME => Max Mustermann",
                        "0 open KV.ParPersEdv 1||MUE", "0 get PNAME => ", "0 get PNR => ",
                        "5022 open KV.PersBasis 1||1002", "5022 open KV.ParPersAbt 2||10"})
        << "gehört nicht zu dieser Anmeldung";

    QTest::addRow("a new proof ends the ticket the connection came with")
        << (loggedIn("MUS", "muster") + byTicket("MUS") + QStringList{"0 prove mueller"} + byTicket("MUS") +
            QStringList{"5021 " + kPrinters})
        << "Nicht angemeldet";
    QTest::addRow("password sent to a method of that name")
        << QStringList{"5006 call KV.Windows.UserViaPasswort geheim-4711|1",
                       "5006 call KV.Windows.passwort geheim-4712", "0 secret geheim-4711",
                       "0 secret geheim-4712"}
        << "unbekannt";
}

void TestServerSecurity::attacks()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, refusal);
    CacheFactory::forgetLoginTickets();
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Attack attack(server);
    QString lastRefusal;
    for (const QString &step : steps) {
        const int expected = step.section(QLatin1Char(' '), 0, 0).toInt();
        const int got = attack.run(step.section(QLatin1Char(' '), 1));
        QVERIFY2(got == expected,
                 qPrintable(QStringLiteral("%1: got %2 %3").arg(step).arg(got).arg(attack.text())));
        if (expected > 0)
            lastRefusal = attack.text();
    }
    QVERIFY2(lastRefusal.contains(refusal), qPrintable(lastRefusal));
}

// The server's own way to end a user's tickets (the administration's "deactivate
// user" calls it, from a process of its own): the user's running jobs stop, a later
// connect with the ticket is a stranger, other users go on.
void TestServerSecurity::ticketsEnd()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    CacheFactory mue;
    QVERIFY(mue.Connect(server.connectionString()));
    xecute(mue, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUE\""));
    QCOMPARE(logInTo(mue, QStringLiteral("mueller")), QStringLiteral("MUE"));
    const QString mueTicket = loginTicket(server.connectionString());
    QVERIFY(!mueTicket.isEmpty());
    CacheFactory::forgetLoginTickets(); // MUS's login below must not end MUE's ticket
    CacheFactory mus;
    QVERIFY(mus.Connect(server.connectionString()));
    xecute(mus, MusContext);
    QCOMPARE(logInTo(mus), QStringLiteral("MUS"));

    {
        Namespace ns(QStringLiteral("KORVEL"), *server.storage());
        QString why;
        QVERIFY2(ns.open(false, &why), qPrintable(why));
        Tickets::revokeUser(ns, QStringLiteral("1"), QStringLiteral("MUE"));
    }
    QCOMPARE(server.sql(QStringLiteral("SELECT code FROM anmeldung")), (QList<QStringList>{{"MUS"}}));
    QTest::qWait(Identity::RecheckMs + 100);
    QCOMPARE(failureNumber([&] { xecute(mue, QStringLiteral("S P0=1")); }), ErrorNumber::NotLoggedIn);
    QCOMPARE(xecute(mus, QStringLiteral("S P0=1")), QStringLiteral("1"));

    RawClient raw(server.port());
    raw.send(*Wire::encode(
        QJsonObject{{"id", 1}, {"op", "connect"}, {"namespace", "KORVEL"}, {"ticket", mueTicket}}));
    QCOMPARE(errorNumber(raw.answer()), 0);
    raw.send(*Wire::encode(QJsonObject{{"id", 2}, {"op", "new"}, {"class", "Tarvok.Main"}}));
    QCOMPARE(errorNumber(raw.answer()), ErrorNumber::NotLoggedIn);
}

// The administration saves server entries and writes system globals; its own location
// is free, and a clerk's job stays at the location of her login.
void TestServerSecurity::whatTheAdministrationMay()
{
    CacheFactory::forgetLoginTickets();
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Attack admin(server);
    for (const QString &step :
         loggedIn("ADM", "verwaltung") +
             QStringList{"0 open KV.KassaSW 2", "0 set ip 10.20.30.41", "0 save",
                         "0 check SELECT ip FROM kassasw WHERE id = 2 => 10.20.30.41",
                         "0 xecute S ^FA(0)=\"KORVEL Handels GmbH`2027`1\"", "0 xecute S ^STAND(1)=\"01\"",
                         "0 call Tarvok.Main.setStandort 03", "0 audit setStandort => ADM"}) {
        QVERIFY2(admin.run(step.section(QLatin1Char(' '), 1)) == 0,
                 qPrintable(step + QLatin1Char(' ') + admin.text()));
    }
    QCOMPARE(server.global(QStringLiteral("FA"), {QStringLiteral("0")}),
             std::optional<QString>(QStringLiteral("KORVEL Handels GmbH`2027`1")));

    // A clerk at her own location works as usual, by ticket as well.
    Attack clerk(server);
    for (const QString &step : loggedIn("FIX", "filiale") +
                                   QStringList{"0 call Tarvok.Main.setStandort 02", "0 " + kPrinters} +
                                   byTicket("FIX", "02") + QStringList{"0 " + kPrinters}) {
        QVERIFY2(clerk.run(step.section(QLatin1Char(' '), 1)) == 0,
                 qPrintable(step + QLatin1Char(' ') + clerk.text()));
    }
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
    // A later miss forgets it (the job stays logged in and reads its own record).
    QCOMPARE(logInTo(factory, QStringLiteral("Muster")), QString());
    QCOMPARE(passwordOf(factory, QStringLiteral("MUS")), QString());

    // Another job proved nothing.
    CacheFactory::forgetLoginTickets();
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
    // A context naming another user ends the login: declaring MUS again does not
    // bring it back, only a new proof does.
    xecute(factory, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUE\""));
    QCOMPARE(failureNumber([&] { xecute(factory, QStringLiteral("S P0=1")); }), ErrorNumber::NotLoggedIn);
    xecute(factory, MusContext);
    QCOMPARE(failureNumber([&] { xecute(factory, QStringLiteral("S P0=2")); }), ErrorNumber::NotLoggedIn);
    QCOMPARE(logInTo(factory), QStringLiteral("MUS"));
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
    QVERIFY(!m_server.audit().isEmpty());
    for (const AuditEntry &e : m_server.audit()) {
        for (const char *password : DemoPasswords)
            QVERIFY2(!e.arguments.contains(QLatin1String(password)) && e.answer != QLatin1String(password),
                     qPrintable(AuditLog::format(e)));
    }
    if (TestServer::usesPostgres())
        return;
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
}

// Data of an older version: a password in plain text in the personnel table and in
// the audit. The next start hashes the one and masks the other.
void TestServerSecurity::olderDataIsHashedAndScrubbed()
{
    SKIP_ON_POSTGRES("Daten von vor dem Hashen der Passwörter gibt es nur als SQLite-Datenverzeichnis; eine "
                     "PostgreSQL-Datenbank legt erst diese Version an");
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
