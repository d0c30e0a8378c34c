// korvel-server's administration commands as an administrator runs them: a company
// without demo data that a client logs into, the refusals with their exit codes,
// users that end their tickets, a backup taken while calls run and its restore, and
// pruning the audit. On both storages (TestServer.h); backups of a PostgreSQL
// database are pg_dump's.

#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "protocol/ErrorNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The password of the one user that setUpCompany creates. The first refusal row reuses it to hit
// the check against a password another user already has, and companyWithoutDemoDataLogsIn asserts
// that it appears in no audit entry.
const QString kPassword = QStringLiteral("kennwort-mus");

struct Run
{
    // Stays -1 when the process does not finish within the wait or does not exit normally. A hang
    // or crash therefore never matches the expected codes 0, 1 or 2.
    int code = -1;
    // The two streams are joined, so a row's message fragment is found in whichever stream the
    // command wrote it to.
    QString out; // stdout and stderr
};

// Runs the built korvel-server once with the given arguments. It writes input to stdin and then
// closes the channel, so a command reading --password-stdin meets end of input instead of
// blocking. It waits up to 60 s and reads the output even after a timeout, so a failing check can
// print what the command said.
Run korvelServer(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(builtProgram("korvel-server"), args);
    p.write(input);
    p.closeWriteChannel();
    Run run;
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        run.code = p.exitCode();
    // stdout comes first, then stderr. Run::out is only ever searched with contains or compared
    // whole between runs of the same command.
    run.out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return run;
}

// A command on the server's data (its folder, and its database on PostgreSQL).
Run admin(TestServer &server, const QStringList &args, const QByteArray &input = {})
{
    // A folder (or database) that cannot be prepared yields code -1 and the reason. No row expects
    // -1, so the test fails and shows the cause.
    if (!server.prepare())
        return Run{-1, server.errorString()};
    // The data arguments go first. An option given again later in args overrides them, as the
    // "data folder missing" row relies on with its own --data.
    return korvelServer(server.dataArguments() + args, input);
}

// A company as an administrator sets it up: namespace, department, location, label
// types, a printer, a server entry and one user. False and the failing output.
bool setUpCompany(TestServer &server, QString *failed)
{
    // The order is required. Department 10 must exist before the user that names it, and label
    // types 5 and 7 before the printer that refers to them. Label type 5 gets no --name, yet the
    // main window lists it as "5|Preisetikett", so the command supplies that name itself. The
    // user's password goes on stdin with a trailing newline.
    const QList<std::pair<QStringList, QByteArray>> steps{
        {{"namespace", "create", "KORVEL", "--company-name", "Nordhandel GmbH", "--year", "2027"}, {}},
        {{"department", "add", "10", "--name", "Verkauf"}, {}},
        {{"location", "add", "01", "--name", "Zentrale Hamburg"}, {}},
        {{"label-type", "add", "5"}, {}},
        {{"label-type", "add", "7", "--name", "Regal"}, {}},
        {{"printer", "add", "PR-KASSE", "--output", "pdf:etiketten", "--article-label", "5", "--shelf-label",
          "7"},
         {}},
        {{"server-entry", "add", "--name", "Zentrale", "--address", "127.0.0.1", "--port", "1973"}, {}},
        {{"user", "add", "mus", "--name", "Max Müller", "--pnr", "1001", "--department", "10",
          "--password-stdin"},
         kPassword.toUtf8() + "\n"},
    };
    // Each step runs as a separate process against the same data. The loop stops at the first
    // nonzero exit, because later steps depend on the earlier ones.
    for (const auto &[args, input] : steps) {
        const Run run = admin(server, args, input);
        if (run.code != 0) {
            *failed = args.join(' ') + QStringLiteral(": ") + run.out;
            return false;
        }
    }
    return true;
}

// Runs one line through Xecute on a fresh KV.Windows object and returns the answer as text. As the
// tests show, that answer is the value P0 holds afterwards. A ServerError thrown by the call is
// not caught here.
QString xecute(CacheFactory &factory, const QString &line)
{
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    return windows->call(QStringLiteral("Xecute"), {line}).toString();
}

// The error number a call fails with; 0 when it succeeds.
int failureOf(const std::function<void()> &call)
{
    // Only ServerError is turned into its number. Any other exception passes through to the test.
    try {
        call();
    } catch (const ServerError &error) {
        return error.number;
    }
    return 0;
}

// No demo data, no fault injection and no test classes. A server built with these options holds
// only what the administration commands put in.
TestServer::Options plainServer()
{
    TestServer::Options options;
    options.demo = false;
    options.allowFaults = false;
    options.testClasses = false;
    return options;
}

} // namespace

class TestServerAdmin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void companyWithoutDemoDataLogsIn();
    void refusals_data();
    void refusals();
    void deactivatingAndResettingEndTickets();
    void backupWhileCallsRunRestoresEveryCommittedRow();
    void pruneAudit();

private:
    // Created first in initTestCase, before any TestServer is constructed.
    std::unique_ptr<TestEnvironment> m_env;
    // Because it never runs, every refusal row is an administration command against data that no
    // server has open.
    std::unique_ptr<TestServer> m_company; // set up once, never started, for the refusals
};

void TestServerAdmin::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    m_company = std::make_unique<TestServer>(plainServer());
    QString failed;
    // A failed setup aborts the whole test case, so refusals never run against a half-made
    // company.
    QVERIFY2(setUpCompany(*m_company, &failed), qPrintable(failed));
}

void TestServerAdmin::companyWithoutDemoDataLogsIn()
{
    // A fresh server rather than m_company, because this one gets started and m_company must stay
    // stopped.
    TestServer server(plainServer());
    QString failed;
    QVERIFY2(setUpCompany(server, &failed), qPrintable(failed));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    CacheFactory factory;
    QVERIFY2(factory.Connect(server.connectionString()), qPrintable(factory.lastError()));
    // The client's first request: the business year of the company record.
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0")), QStringLiteral("2027"));
    // The user was added as "mus", but the login answers "MUS". The object ids below use the
    // upper-case code as well.
    QCOMPARE(logInTo(factory, kPassword), QStringLiteral("MUS"));
    // What the client's login reads next: the user, department and base data.
    std::unique_ptr<ServerObject> user =
        factory.OpenId(QStringLiteral("KV.ParPersEdv"), QStringLiteral("1||MUS"));
    // PNAME is read raw and passed through PNAMELogicalToODBC to get the display text. The umlaut
    // given to "user add" must survive that path.
    QCOMPARE(user->call(QStringLiteral("PNAMELogicalToODBC"), {user->property(QStringLiteral("PNAME"))})
                 .toString(),
             QStringLiteral("Max Müller"));
    // A freshly added user is active.
    QCOMPARE(user->property(QStringLiteral("AKTIV")).toString(), QStringLiteral("J"));
    std::unique_ptr<ServerObject> department =
        factory.OpenId(QStringLiteral("KV.ParPersAbt"), QStringLiteral("1||10"));
    QCOMPARE(department->property(QStringLiteral("abtbez")).toString(), QStringLiteral("Verkauf"));
    // The personnel base record is keyed by the --pnr given to "user add".
    QVERIFY(factory.OpenId(QStringLiteral("KV.PersBasis"), QStringLiteral("1||1001")));
    // Sets the job's company, branch and user. The Tarvok.Main and menu calls that follow read
    // this context.
    xecute(factory, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""));

    // The start-up lists of the main window and the login dialog.
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    QCOMPARE(tarvok->call(QStringLiteral("getDruckerOrt"), {QStringLiteral("1")}).toString(),
             QStringLiteral("PR-KASSE"));
    // Entries are separated by a backtick, and number and name by "|".
    QCOMPARE(tarvok->call(QStringLiteral("getEtiketten"), {QStringLiteral("1")}).toString(),
             QStringLiteral("5|Preisetikett`7|Regal"));
    std::unique_ptr<ServerObject> menu = factory.New(QStringLiteral("GUIKORVEL.Menue"));
    QCOMPARE(menu->call(QStringLiteral("getStandorte"), {QStringLiteral("1")}).toString(),
             QStringLiteral("01 Zentrale Hamburg"));
    std::unique_ptr<ResultSet> entries =
        factory.OpenResultSet(QStringLiteral("KV.KassaSW"), QStringLiteral("ConnStrg"));
    // Runs the ConnStrg query with two empty parameters. Its first row must be the server entry
    // added in setUpCompany, with the name in column 2.
    entries->Execute({QString(), QString()});
    QVERIFY(entries->Next());
    QCOMPARE(entries->GetData(2), QStringLiteral("Zentrale"));

    // Every change is in the audit, the password nowhere.
    const QList<AuditEntry> audit = server.audit();
    // An administration command is audited with operation "admin", the command as member, and the
    // user code already upper-cased as the first argument.
    QVERIFY(std::any_of(audit.cbegin(), audit.cend(), [](const AuditEntry &e) {
        return e.operation == QLatin1String("admin") && e.member == QLatin1String("user add") &&
               e.arguments.value(0) == QLatin1String("MUS");
    }));
    // Every entry is checked, including the "user add" entry whose password came on stdin: neither
    // its arguments nor its answer may contain the password.
    for (const AuditEntry &e : audit)
        QVERIFY2(!e.arguments.join(' ').contains(kPassword) && !e.answer.contains(kPassword),
                 qPrintable(e.member));
}

void TestServerAdmin::refusals_data()
{
    // Each row gives a refused command, its stdin, the exit code and a fragment of the output. In
    // these rows, 2 goes with a malformed command line (unknown command or option, a missing
    // required option, --password) and 1 with refused values or state.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // ABC is a new user code in the existing department 10. Each row changes only what it needs to
    // be refused.
    const QStringList addUser{"user", "add", "ABC", "--name", "Anna", "--pnr", "1002", "--department", "10"};
    const QStringList fromStdin{"--password-stdin"};
    // kPassword already belongs to MUS, so it is refused even for a different user.
    QTest::addRow("password another user of the company has")
        << addUser + fromStdin << QByteArray(kPassword.toUtf8() + "\n") << 1 << "schon ein anderer Benutzer";
    QTest::addRow("password too short") << addUser + fromStdin << QByteArray("kurz\n") << 1 << "mindestens 8";
    QTest::addRow("no password on stdin") << addUser + fromStdin << QByteArray() << 1 << "kein Passwort";
    QTest::addRow("password never on the command line")
        << addUser + QStringList{"--password", "geheim-geheim"} << QByteArray() << 2
        << "nie auf der Befehlszeile";
    // No --password-stdin is given. The input arrives on a pipe rather than a terminal, so the
    // command refuses and names --password-stdin.
    QTest::addRow("no terminal to ask at")
        << addUser << QByteArray("kennwort-abc\n") << 1 << "--password-stdin";
    // MUS already exists in company 1 from setUpCompany.
    QTest::addRow("user exists") << QStringList{"user",  "add", "MUS",          "--name", "X",
                                                "--pnr", "1",   "--department", "10",     "--password-stdin"}
                                 << QByteArray("kennwort-neu\n") << 1 << "gibt es in Firma 1 schon";
    QTest::addRow("department missing")
        << QStringList{"user",  "add", "ABC",          "--name", "A",
                       "--pnr", "1",   "--department", "99",     "--password-stdin"}
        << QByteArray("kennwort-abc\n") << 1 << "department add 99";
    // A four-character code, where the message gives the range 1 to 3.
    QTest::addRow("code too long") << QStringList{"user", "add",
                                                  "ABCD", "--name",
                                                  "A",    "--pnr",
                                                  "1",    "--department",
                                                  "10",   "--password-stdin"}
                                   << QByteArray("kennwort-abc\n") << 1 << "1 bis 3";
    QTest::addRow("name missing") << QStringList{"user", "add", "ABC", "--pnr", "1", "--department", "10"}
                                  << QByteArray() << 2 << "--name fehlt";
    // Commands on a user that was never added are refused as well.
    QTest::addRow("unknown user") << QStringList{"user", "deactivate", "XYZ"} << QByteArray() << 1
                                  << "XYZ gibt es in Firma 1 nicht";
    QTest::addRow("unknown namespace") << QStringList{"user", "list", "--namespace", "NIRGENDS"}
                                       << QByteArray() << 1 << "namespace create NIRGENDS";
    // KORVEL was created by setUpCompany.
    QTest::addRow("namespace exists") << QStringList{"namespace", "create", "KORVEL", "--company-name", "X"}
                                      << QByteArray() << 1 << "gibt es schon";
    QTest::addRow("namespace name outside the rules")
        << QStringList{"namespace", "create", "../x", "--company-name", "X"} << QByteArray() << 1
        << "kein gültiger Name";
    QTest::addRow("label type without layout")
        << QStringList{"label-type", "add", "9"} << QByteArray() << 1 << "kein Layout";
    // Label type 12 was never added. The message names the command that would add it.
    QTest::addRow("printer with unknown label type")
        << QStringList{"printer",         "add", "PR-2",          "--output", "aus",
                       "--article-label", "12",  "--shelf-label", "7"}
        << QByteArray() << 1 << "label-type add 12";
    QTest::addRow("printer output not understood")
        << QStringList{"printer",         "add", "PR-2",          "--output", "drucker",
                       "--article-label", "5",   "--shelf-label", "7"}
        << QByteArray() << 1 << "drucker";
    QTest::addRow("printer name a path")
        << QStringList{"printer",         "add", "../PR",         "--output", "aus",
                       "--article-label", "5",   "--shelf-label", "7"}
        << QByteArray() << 1 << "kein /";
    // 70000 is above the largest TCP port, 65535, and the message repeats the value.
    QTest::addRow("server entry port")
        << QStringList{"server-entry", "add", "--name", "X", "--address", "h", "--port", "70000"}
        << QByteArray() << 1 << "70000";
    // The backtick is the separator of the lists the client reads, such as getEtiketten's answer,
    // so a name may not contain it.
    QTest::addRow("list separator in a name")
        << QStringList{"location", "add", "02", "--name", "Bremen`Kiel"} << QByteArray() << 1 << "trennt";
    QTest::addRow("unknown command") << QStringList{"user", "delete", "MUS"} << QByteArray() << 2
                                     << "unbekannter Befehl";
    QTest::addRow("unknown option") << QStringList{"user", "list", "--all"} << QByteArray() << 2
                                    << "unbekannte Option";
    // A database is backed up and restored by PostgreSQL's own tools.
    const bool postgres = TestServer::usesPostgres();
    // /tmp always exists, so a file backup refuses to write into it. On PostgreSQL the backup is
    // pg_dump's, and its failure is reported under that name.
    QTest::addRow("backup over an existing folder")
        << QStringList{"backup", "/tmp"} << QByteArray() << 1 << (postgres ? "pg_dump" : "gibt es schon");
    // /tmp does not hold the files of a backup.
    QTest::addRow("restore of a folder that is no backup")
        << QStringList{"restore", "/tmp"} << QByteArray() << 1
        << (postgres ? "pg_restore" : "keine vollständige Sicherung");
    // A later --data wins over the one every row gets. With a database the folder holds
    // the key: the namespaces there need the one they were made with.
    QTest::addRow("data folder missing, and not made")
        << QStringList{"--data", "/tmp/korvel-vertippt", "user", "list"} << QByteArray() << 1
        << (postgres ? "/tmp/korvel-vertippt/server.key fehlt" : "/tmp/korvel-vertippt fehlt");
    // A missing --days is a usage error, exit 2.
    QTest::addRow("prune without days") << QStringList{"prune-audit"} << QByteArray() << 2 << "--days fehlt";
}

void TestServerAdmin::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, message);

    // The user list of the stopped m_company is the observable. A refusal that added, changed or
    // removed a user would change this output.
    const QString before = admin(*m_company, {"user", "list"}).out;
    const Run run = admin(*m_company, args, input);
    // Both the code and the fragment must match. On failure, the code and the full output are
    // printed.
    QVERIFY2(run.code == code && run.out.contains(message),
             qPrintable(QString::number(run.code) + ": " + run.out));
    // A refusal changes nothing.
    QCOMPARE(admin(*m_company, {"user", "list"}).out, before);
    // Checked after every row: the mistyped folder of the "data folder missing" row must not have
    // been created by that refusal or by any other.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/korvel-vertippt")));
}

void TestServerAdmin::deactivatingAndResettingEndTickets()
{
    TestServer server(plainServer());
    QString failed;
    QVERIFY2(setUpCompany(server, &failed), qPrintable(failed));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Leaves this process a login ticket, which every connection made by worksAsMus presents.
    QVERIFY(logInOnce(server.connectionString(), kPassword));
    // Each attempt opens a new connection, makes MUS the job's user and creates Tarvok.Main. It
    // returns -1 if the connection fails, 0 on success, and otherwise the ServerError number.
    const auto worksAsMus = [&server]() {
        CacheFactory factory;
        if (!factory.Connect(server.connectionString()))
            return -1;
        return failureOf([&] {
            xecute(factory, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""));
            factory.New(QStringLiteral("Tarvok.Main"));
        });
    };
    QCOMPARE(worksAsMus(), 0); // the ticket of the login

    // Deactivated while the server runs: the ticket is gone, and the password finds
    // the user but does not log in.
    Run run = admin(server, {"user", "deactivate", "MUS"});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    // The deactivation runs while the server is up. The existing ticket ends at once, not only at
    // the next login.
    QCOMPARE(worksAsMus(), int(ErrorNumber::NotLoggedIn));
    // The result is not checked. The next line shows that this login attempt produced no usable
    // ticket.
    logInOnce(server.connectionString(), kPassword);
    QCOMPARE(worksAsMus(), int(ErrorNumber::NotLoggedIn));

    // Active again with a new password: the old one finds nobody.
    QCOMPARE(admin(server, {"user", "activate", "MUS"}).code, 0);
    // The reactivated user logs in again with the old password. This gives a fresh ticket, which
    // the reset below must end.
    QVERIFY(logInOnce(server.connectionString(), kPassword));
    // The new password goes on stdin with a trailing newline, the same way "user add" receives
    // one.
    run = admin(server, {"user", "reset", "MUS", "--password-stdin"}, "neues-kennwort\n");
    QVERIFY2(run.code == 0, qPrintable(run.out));
    QCOMPARE(worksAsMus(), int(ErrorNumber::NotLoggedIn));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // An empty answer: the old password matches no user any more.
    QCOMPARE(logInTo(factory, kPassword), QString());
    QCOMPARE(logInTo(factory, QStringLiteral("neues-kennwort")), QStringLiteral("MUS"));
}

void TestServerAdmin::backupWhileCallsRunRestoresEveryCommittedRow()
{
    SKIP_ON_POSTGRES("Eine PostgreSQL-Datenbank sichert pg_dump, nicht korvel-server backup");
    // Default options, unlike plainServer, so the user that logInOnce needs exists without
    // setUpCompany.
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    xecute(factory, QStringLiteral("S FIRMA=1,FIL=0,PERSONAL=\"MUS\""));

    // Calls one after another, each committed before its answer, while the backup
    // runs beside them.
    QTemporaryDir work;
    // The target folder does not exist yet. The refusal rows show that backup refuses an existing
    // folder.
    const QString backupDir = work.filePath(QStringLiteral("sicherung"));
    QProcess backup;
    int answered = 0;
    // The counter is raised before the call, so once a call returns, answered is the key of the
    // last row written, and row n holds n.
    const auto call = [&]() {
        ++answered;
        xecute(factory, QStringLiteral("S ^BK(%1)=%1").arg(answered));
    };
    for (int i = 0; i < 20; ++i)
        call();
    // Always 20: all of these were answered before the backup process was started.
    const int beforeBackup = answered;
    backup.start(builtProgram("korvel-server"),
                 {QStringLiteral("--data"), server.dataDir(), QStringLiteral("backup"), backupDir});
    QVERIFY(backup.waitForStarted());
    // Calls run until the backup process has ended. Their number depends on timing, hence the
    // qInfo.
    while (backup.state() != QProcess::NotRunning)
        call();
    const int afterBackup = answered;
    qInfo("%d calls before the backup, %d while it ran", beforeBackup, afterBackup - beforeBackup);
    for (int i = 0; i < 20; ++i)
        call();
    // The backup may already have ended inside the loop; otherwise the test waits up to 60 s.
    QVERIFY(backup.state() == QProcess::NotRunning || backup.waitForFinished(60000));
    QVERIFY2(backup.exitCode() == 0, backup.readAllStandardError().constData());

    // Not while the server runs on the folder.
    Run run = admin(server, {"restore", backupDir});
    // A restore into the folder of a running server is refused with exit 1.
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("in Gebrauch")), qPrintable(run.out));

    // Restored into a folder of its own, with the key kept apart, and opened by a
    // new server: every call answered before the backup began is there, and the
    // calls during it form an unbroken start (one moment of the database).
    TestServer restored(plainServer());
    // restored has not been started; admin prepares its folder, and the restore fills it.
    run = admin(restored, {"restore", backupDir});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    // The key is copied on its own because the backup leaves it out. The restored server must open
    // the data with the key it was made with.
    QVERIFY(QFile::copy(server.dataDir() + QStringLiteral("/server.key"),
                        restored.dataDir() + QStringLiteral("/server.key")));
    QVERIFY2(restored.start(), qPrintable(restored.errorString()));
    int rows = 0;
    // Counts consecutive rows from ^BK(1) up to the first missing key.
    while (restored.global(QStringLiteral("BK"), {QString::number(rows + 1)}))
        ++rows;
    // Example: with 20 calls before the backup and 35 while it ran, afterBackup is 55 and rows
    // must lie between 20 and 55. Every row answered before the start is there, and none answered
    // after the end.
    QVERIFY2(rows >= beforeBackup && rows <= afterBackup,
             qPrintable(QStringLiteral("%1 rows, %2 before and %3 after the backup")
                            .arg(rows)
                            .arg(beforeBackup)
                            .arg(afterBackup)));
    // The total number of BK rows equals the unbroken run. No row lies beyond a gap, so the backup
    // is one moment of the database.
    QCOMPARE(restored.sql(QStringLiteral("SELECT count(*) FROM globals WHERE name = 'BK'")).value(0).value(0),
             QString::number(rows));
    const QStringList commands = restored.commands();
    // The audit is restored too: the command of the last row answered before the backup is there.
    QVERIFY(commands.contains(QStringLiteral("S ^BK(%1)=%1").arg(beforeBackup)));
    CacheFactory client;
    QVERIFY(client.Connect(restored.connectionString()));
    // The user and password data came back with the backup, so MUS can log in to the restored
    // server.
    QCOMPARE(logInTo(client), QStringLiteral("MUS"));

    // A second restore over data puts them aside, nothing is lost.
    restored.stop();
    // The server is stopped, so this restore is allowed. It moves the existing data into a single
    // vor-wiederherstellung-* folder inside the data folder.
    run = admin(restored, {"restore", backupDir});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    const QStringList aside =
        QDir(restored.dataDir()).entryList({QStringLiteral("vor-wiederherstellung-*")}, QDir::Dirs);
    QCOMPARE(aside.size(), 1);
    // The folder set aside still holds the namespace file of the first restore.
    QVERIFY(QFile::exists(restored.dataDir() + '/' + aside[0] + QStringLiteral("/namespaces/KORVEL.db")));
}

void TestServerAdmin::pruneAudit()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(logInOnce(server.connectionString()));
    // Seq of the newest audit row at this point, written by the login. These rows are recent and
    // must survive the prune.
    const qint64 recent = server.lastAuditSeq();
    {
        QString error;
        bool created = false;
        // A second connection, named old-rows, to the server's audit store. Rows inserted through
        // it do not pass through the server.
        QVERIFY2(server.storage()->openAudit(QStringLiteral("old-rows"), &created, &error),
                 qPrintable(error));
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("old-rows"), false));
        // The test expects both times to be more than 30 days old. Job 99 marks the rows so that
        // they can be looked for afterwards.
        for (const char *time : {"2020-01-01T08:00:00.000", "2025-06-30T23:59:59.999"}) {
            QVERIFY2(
                q.exec(QStringLiteral(
                           "INSERT INTO audit (time, job, namespace, company, branch, \"user\", location, "
                           "class, operation, member, arguments, answer, error_number, error_text, "
                           "fault) VALUES ('%1', 99, 'KORVEL', '', '', '', '', '', 'connect', '', "
                           "'[]', '', 0, '', '')")
                           .arg(QLatin1String(time))),
                qPrintable(q.lastError().text()));
        }
    }
    // Called after the block has ended, so the query no longer exists when its connection is
    // closed.
    Storage::close(QStringLiteral("old-rows"));

    const Run run = admin(server, {"prune-audit", "--days", "30"});
    // Exactly the two inserted rows are counted as removed.
    QVERIFY2(run.code == 0 && run.out.contains(QStringLiteral("2 Audit-Zeilen älter als 30 Tage entfernt")),
             qPrintable(run.out));
    const QList<AuditEntry> rows = server.audit();
    // No row with job 99 remains.
    QVERIFY(std::none_of(rows.cbegin(), rows.cend(), [](const AuditEntry &e) { return e.job == 99; }));
    // At least two rows up to recent remain, so the prune left the recent rows in place.
    QVERIFY(std::count_if(rows.cbegin(), rows.cend(),
                          [recent](const AuditEntry &e) { return e.seq <= recent; }) >= 2);
}

QTEST_GUILESS_MAIN(TestServerAdmin)
#include "TestServerAdmin.moc"
