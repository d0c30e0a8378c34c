// What only a PostgreSQL storage has: moving a data folder into a database, the
// database's password, one key per database, schema versions kept in
// the schemas, and M values holding NUL, which no PostgreSQL text can.
// (The server suites run on both storages; this one starts its own SQLite server where
// it needs one.)

#include "FactoryCalls.h"
#include "PgCluster.h"
#include "RawClient.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"
#include "server/Sql.h"
#include "server/Storage.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int code = -1;
    QString out; // stdout and stderr
};

// Runs the built korvel-server with the given arguments and returns its exit code and output.
// Closing the write channel puts its stdin at end of input at once. A run that crashes or outlives
// waitMs is killed and keeps code -1, which no test expects, so its check fails and shows the
// output.
Run korvelServer(const QStringList &args, int waitMs = 60000)
{
    QProcess p;
    p.start(builtProgram("korvel-server"), args);
    p.closeWriteChannel();
    Run run;
    // Only a normal exit sets the code; a crash exit or a timeout falls to kill() instead.
    if (p.waitForFinished(waitMs) && p.exitStatus() == QProcess::NormalExit)
        run.code = p.exitCode();
    else
        p.kill();
    // After a kill this lets the process end before its buffers are read; after a normal finish it
    // returns at once.
    p.waitForFinished(5000);
    // The output is all of stdout followed by all of stderr, not merged in time order; the tests
    // only use contains(), so the order does not matter.
    run.out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return run;
}

// Every helper reaches the one shared cluster through this. A missing cluster aborts the whole
// process with qFatal. initTestCase checks the same thing first with QVERIFY2, so the usual
// failure is a reported test failure rather than an abort.
PgCluster &cluster()
{
    QString error;
    PgCluster *c = PgCluster::instance(&error);
    if (!c)
        qFatal("PostgreSQL: %s", qPrintable(error));
    return *c;
}

// Each call asks the cluster for another database owned by owner and returns its connection
// string. An empty string means the database was not made, and the whole run is aborted.
QString newDatabase(const QString &owner = QStringLiteral("korvel"))
{
    QString error;
    const QString conninfo = cluster().createDatabase(&error, owner);
    if (conninfo.isEmpty())
        qFatal("%s", qPrintable(error));
    return conninfo;
}

// psql as the cluster's owner on the database of a connection string.
QString psql(const QString &conninfo, const QString &statement)
{
    // The database name is the text after "dbname=" up to the next whitespace; for example
    // "host=/tmp dbname=t1 user=korvel" gives "t1". With no dbname field it is empty.
    const QString database = QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(conninfo).captured(1);
    QString output;
    // The tool connects through adminConninfo, not as the test's role. -X skips psqlrc, -A and -t
    // print bare unaligned rows, and -q drops status lines, so a one-value query yields just that
    // value, such as "2" for a count.
    cluster().runTool(QStringLiteral("psql"),
                      {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-q"),
                       QStringLiteral("-d"), cluster().adminConninfo(database), QStringLiteral("-c"),
                       statement},
                      &output);
    return output.trimmed();
}

// Options for a TestServer on the PostgreSQL database at conninfo. Demo data is laid in unless
// demo is false, and the log is captured so tests can read server.log().
TestServer::Options onDatabase(const QString &conninfo, bool demo = true)
{
    TestServer::Options options;
    options.demo = demo;
    options.backend = TestServer::Backend::Postgres;
    options.database = conninfo;
    options.captureLog = true;
    return options;
}

// A logged-in factory of MUS at location 02.
bool logInMus(CacheFactory &factory, TestServer &server)
{
    // A failed connect returns false. The three lines run in this order before logInTo, whose
    // reply must be "MUS" for the login to count.
    if (!factory.Connect(server.connectionString()))
        return false;
    for (const char *line : {"S FIRMA=1,FIL=0,PERSONAL=\"MUS\"", "S ^STAND($J)=\"02\"", "D ^%XTT"})
        xecute(factory, QString::fromLatin1(line));
    return logInTo(factory) == QLatin1String("MUS");
}

// Creates a Tarvok.Main object, calls method with every argument passed as a string, and closes
// the object. The call's answer is returned as a string.
QString tarvok(CacheFactory &factory, const QString &method, const QStringList &args)
{
    std::unique_ptr<ServerObject> object = factory.New(QStringLiteral("Tarvok.Main"));
    const QString answer = object->call(method, QVariantList(args.begin(), args.end())).toString();
    object->sys_Close();
    return answer;
}

// Each row becomes its first three columns joined by '|'. Row order is kept, so two lists compare
// equal only if the same rows come back in the same order.
QStringList search(CacheFactory &factory, const QString &shortName)
{
    std::unique_ptr<ResultSet> rows =
        factory.OpenResultSet(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"));
    rows->Execute({QStringLiteral("1"), QStringLiteral("L"), shortName, QString()});
    QStringList out;
    while (rows->Next())
        out.append(rows->GetData(1) + QLatin1Char('|') + rows->GetData(2) + QLatin1Char('|') +
                   rows->GetData(3));
    rows->Close();
    return out;
}

// Audit entries are compared as the text AuditLog::format makes of them. A mismatch in QCOMPARE
// then prints readable lines.
QStringList formatted(const QList<AuditEntry> &rows)
{
    QStringList out;
    for (const AuditEntry &row : rows)
        out.append(AuditLog::format(row));
    return out;
}

// Returns the digits between the prefix plus a space and the next space. For example, "…
// Bestellung 42 …" with prefix "Bestellung" gives "42". No match gives an empty string. The prefix
// is used as a pattern without escaping.
QString numberIn(const QString &reply, const QString &prefix)
{
    return QRegularExpression(prefix + QStringLiteral(" (\\d+) ")).match(reply).captured(1);
}

// The same argument lists are sent before and after the move, so the numbers they return can be
// compared as n and n+1.
const QStringList kOrder{"1", "70017", "MUS", "10001;2\r\n10002;3\r\n", "L", "SP", "NB"};
const QStringList kLabels{"1", "10001;1\r\n", "PR-KASSE-1", ""};
// An M line whose subscripts and values hold NUL and the byte the store escapes with.
const QString kNulGlobals = QStringLiteral(
    "S ^UMZUG(\"a\"_$C(0)_\"b\")=\"x\"_$C(0)_\"y\",^UMZUG(\"a\"_$C(1))=$C(1,0,1),^UMZUG(\"a\",$C(0))=4");
// Puts five comma-separated values into P0. With kNulGlobals set they are: 3 for the length of
// "x",NUL,"y"; 0 for $A of its second character; 3 for the length of $C(1,0,1); 10 for
// ^UMZUG("a"), which has only the child $C(0); and 0 for ^UMZUG("a"_$C(0)), which is no node
// because the stored key is "a",NUL,"b".
const QString kNulRead = QStringLiteral("S "
                                        "P0=$L(^UMZUG(\"a\"_$C(0)_\"b\"))_\",\"_$A(^UMZUG(\"a\"_$C(0)_\"b\"),"
                                        "2)_\",\"_$L(^UMZUG(\"a\"_$C(1)))_\",\"_"
                                        "$D(^UMZUG(\"a\"))_\",\"_$D(^UMZUG(\"a\"_$C(0)))");

} // namespace

// Qt Test runs these slots in the order declared, with initTestCase first; if initTestCase fails,
// the remaining tests are skipped.
class TestPostgresStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exportMovesTheDataFolder();
    void exportRefusesWhatItCannotMove();
    void databasePassword_data();
    void databasePassword();
    void oneKeyPerDatabase();
    void schemaVersionsLiveInTheSchema();
    void nulInGlobalsAndTheAudit();
    void deferredTransactionBeginsWithItsFirstStatement();
    void longAuditTextsInLz4();

private:
    // Created in initTestCase and kept for the whole run.
    std::unique_ptr<TestEnvironment> m_env;
};

// Fails the run before any test when the cluster cannot be reached, instead of the qFatal in
// cluster().
void TestPostgresStorage::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
    QString error;
    QVERIFY2(PgCluster::instance(&error), qPrintable(error));
}

// The demo folder with a day's work moved into a database: a server on the copy answers
// as the one on the folder did, numbers go on, tickets and the audit come along.
void TestPostgresStorage::exportMovesTheDataFolder()
{
    // The source is a folder-based SQLite server; the session below leaves work in it that the
    // export must carry.
    TestServer::Options sqliteOptions;
    sqliteOptions.backend = TestServer::Backend::Sqlite;
    TestServer folder(sqliteOptions);
    QVERIFY2(folder.start(), qPrintable(folder.errorString()));
    CacheFactory before;
    QVERIFY(logInMus(before, folder));
    // The ticket is taken while the folder's server runs; it is offered to the moved server later
    // without a new login.
    const QString ticket = loginTicket(folder.connectionString());
    const QStringList found = search(before, QStringLiteral("Mül"));
    QCOMPARE(found.size(), 520);
    const QString order =
        numberIn(tarvok(before, QStringLiteral("Bestellung"), kOrder), QStringLiteral("Bestellung"));
    const QString job =
        numberIn(tarvok(before, QStringLiteral("ArtikelEtikett"), kLabels), QStringLiteral("Druckauftrag"));
    QVERIFY(!order.isEmpty() && !job.isEmpty());
    // The NUL globals are written here so that the export has to carry them; nulRead keeps the
    // reading to compare after the move.
    xecute(before, kNulGlobals);
    const QString nulRead = xecute(before, kNulRead);
    before.Disconnect();
    // The server is stopped first because the export refuses a folder in use, as the next test
    // shows. The audit is read after the stop, and its size is the count the export report must
    // name.
    folder.stop();
    const QList<AuditEntry> audit = folder.audit();

    const QString target = newDatabase();
    // The export runs as its own process on the folder and must exit with 0.
    Run run =
        korvelServer({QStringLiteral("--data"), folder.dataDir(), QStringLiteral("--export-to"), target});
    QVERIFY2(run.code == 0, qPrintable(run.out));
    // Each expected report line must appear either followed by a newline or followed by a colon.
    // The audit count must equal the number of entries read from the folder.
    for (const QString &line :
         {QStringLiteral("Namensraum KORVEL:"), QStringLiteral("  artikel: 300"),
          QStringLiteral("  lieferant: 650"), QStringLiteral("  kunde: 240"),
          QStringLiteral("  bestellung: 1"), QStringLiteral("  druckauftrag: 1"),
          QStringLiteral("  anmeldung: 1"), QStringLiteral("Audit:"),
          QStringLiteral("  audit: %1").arg(audit.size()), QStringLiteral("Umzug vollständig")})
        QVERIFY2(run.out.contains(line + QLatin1Char('\n')) || run.out.contains(line + QLatin1Char(':')),
                 qPrintable(line + QStringLiteral(" not in:\n") + run.out));

    // The same key, another folder for the labels.
    TestServer moved(onDatabase(target, false));
    // prepare() makes the data folder without starting, so the key can be copied in before
    // start(). Demo is off, so the data comes only from the export.
    QVERIFY(moved.prepare());
    // The moved server needs the key the exported namespaces were made with; oneKeyPerDatabase
    // shows that another key is refused.
    QVERIFY(QFile::copy(folder.dataDir() + QStringLiteral("/server.key"),
                        moved.dataDir() + QStringLiteral("/server.key")));
    QVERIFY2(moved.start(), qPrintable(moved.errorString() + moved.log()));
    // The first audit.size() entries must match the folder's in order; entries after them come
    // from the moved server itself.
    QCOMPARE(formatted(moved.audit().mid(0, audit.size())), formatted(audit));

    // The ticket of the login on the folder works on the database.
    RawClient raw(moved.port());
    // A raw connect that carries only the ticket, then a "new" of Tarvok.Main; error number 0 on
    // both shows the ticket is accepted on the database.
    raw.send(*Wire::encode(
        QJsonObject{{"id", 1}, {"op", "connect"}, {"namespace", "KORVEL"}, {"ticket", ticket}}));
    QCOMPARE(errorNumber(raw.answer()), 0);
    raw.send(*Wire::encode(QJsonObject{{"id", 2}, {"op", "new"}, {"class", "Tarvok.Main"}}));
    QCOMPARE(errorNumber(raw.answer()), 0);

    CacheFactory after;
    QVERIFY(logInMus(after, moved));
    QCOMPARE(search(after, QStringLiteral("Mül")), found);
    QCOMPARE(xecute(after, kNulRead), nulRead);
    // Numbering carries on from the folder: if the order there got 5, the next one here must get
    // 6, and the same holds for the label job.
    QCOMPARE(numberIn(tarvok(after, QStringLiteral("Bestellung"), kOrder), QStringLiteral("Bestellung")),
             QString::number(order.toInt() + 1));
    QCOMPARE(
        numberIn(tarvok(after, QStringLiteral("ArtikelEtikett"), kLabels), QStringLiteral("Druckauftrag")),
        QString::number(job.toInt() + 1));
    const QList<AuditEntry> rows = moved.audit();
    // The newest audit sequence number lies above the last one moved, so sequences continue rather
    // than restart.
    QVERIFY(rows.back().seq > audit.back().seq);
}

void TestPostgresStorage::exportRefusesWhatItCannotMove()
{
    TestServer::Options sqliteOptions;
    sqliteOptions.backend = TestServer::Backend::Sqlite;
    TestServer folder(sqliteOptions);
    QVERIFY2(folder.start(), qPrintable(folder.errorString()));
    // Every export in this test reads the same folder, so each refusal below is checked against
    // the same source.
    const auto exportTo = [&folder](const QString &target) {
        return korvelServer(
            {QStringLiteral("--data"), folder.dataDir(), QStringLiteral("--export-to"), target});
    };

    // Not while a server works on the folder.
    const QString empty = newDatabase();
    // The folder's server is still running, so the export must fail with 1 and the words "in
    // Gebrauch".
    Run run = exportTo(empty);
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("in Gebrauch")), qPrintable(run.out));
    folder.stop();

    // Not into a database that holds a table, whoever made it.
    const QString foreign = newDatabase();
    // The table is made as the cluster's owner, not by the server. The refusal must name it, and
    // the count below shows the export left the database as it was.
    psql(foreign, QStringLiteral("CREATE TABLE public.fremd (a integer)"));
    run = exportTo(foreign);
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("nicht leer: public.fremd")),
             qPrintable(run.out));
    QCOMPARE(psql(foreign,
                  QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE table_schema NOT IN "
                                 "('pg_catalog', 'information_schema')")),
             QStringLiteral("1"));
    // The database refused at the start takes a full export now, which shows that refusal left it
    // empty. A second export into it is then refused because the KORVEL schema exists.
    QVERIFY2(exportTo(empty).code == 0, "the first export");
    run = exportTo(empty);
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("nicht leer: KORVEL.")), qPrintable(run.out));

    // A text PostgreSQL cannot hold outside the globals: named, and nothing stays behind.
    folder.sql(QStringLiteral("UPDATE artikel SET name = 'Nul' || char(0) || 'wert' WHERE nummer = '10005'"));
    const QString third = newDatabase();
    run = exportTo(third);
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("Tabelle artikel")) &&
                 run.out.contains(QStringLiteral("NUL")) && run.out.contains(QStringLiteral("wieder leer")),
             qPrintable(run.out));
    // Neither schema exists after the failure, so the partial export was removed.
    QCOMPARE(
        psql(third, QStringLiteral("SELECT count(*) FROM information_schema.schemata WHERE schema_name IN "
                                   "('KORVEL', 'korvel_audit')")),
        QStringLiteral("0"));
}

void TestPostgresStorage::databasePassword_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QByteArray>("password"); // the file's content; empty: no file
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("extra"); // appended to the connection data
    QTest::addColumn<int>("code");      // 0: the server starts
    QTest::addColumn<QString>("message");

    // The right file content is the role's password followed by a newline. A mode of 0644 must be
    // refused, and a password in the connection data must give exit code 2 instead of 1.
    const QByteArray right = QByteArray(PgCluster::PasswordRolePassword) + "\n";
    QTest::addRow("from the file") << "korvel_pw" << right << 0600 << "" << 0 << "";
    QTest::addRow("a wrong one") << "korvel_pw" << QByteArray("falsch\n") << 0600 << "" << 1
                                 << "password authentication failed";
    QTest::addRow("none at all") << "korvel_pw" << QByteArray() << 0600 << "" << 1 << "nicht erreichbar";
    QTest::addRow("a file everybody reads") << "korvel_pw" << right << 0644 << "" << 1 << "für alle lesbar";
    QTest::addRow("never on the command line") << "korvel_pw" << QByteArray() << 0600 << " password=geheim"
                                               << 2 << "kein Passwort in den Verbindungsdaten";
    QTest::addRow("not given to a role that needs none") << "korvel" << QByteArray() << 0600 << "" << 0 << "";
}

void TestPostgresStorage::databasePassword()
{
    QFETCH(QString, role);
    QFETCH(QByteArray, password);
    QFETCH(int, mode);
    QFETCH(QString, extra);
    QFETCH(int, code);
    QFETCH(QString, message);

    // extra is appended directly to the connection string; for example " password=geheim" puts a
    // password into it.
    const QString conninfo = newDatabase(role) + extra;
    QTemporaryDir dir;
    QStringList args{QStringLiteral("--listen"),   QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--data"),     dir.filePath(QStringLiteral("daten")),
                     QStringLiteral("--database"), conninfo};
    // A file is written only for rows with a password; an empty one stands for no file at all.
    if (!password.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("db-passwort")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password);
        file.close();
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Only the others-read bit is checked: 0644 adds group and others read, and 0600 stays
        // owner-only.
        if (mode & 0004)
            permissions |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(file.fileName(), permissions));
        args << QStringLiteral("--database-password-file") << file.fileName();
    }
    if (code == 0) {
        TestServer::Options options = onDatabase(conninfo);
        // The first six arguments are listen, data and database with their values, which
        // TestServer gives itself; mid(6) leaves only the password-file pair, or nothing.
        options.extraArguments = args.mid(6);
        TestServer server(options);
        QVERIFY2(server.start(), qPrintable(server.errorString() + server.log()));
        CacheFactory factory;
        QVERIFY(logInMus(factory, server));
        // Even on success, the password text must not appear in the server log.
        QVERIFY(!server.log().contains(QString::fromLatin1(PgCluster::PasswordRolePassword)));
        return;
    }
    // Rows that must fail run the program directly, with a 30-second limit. Both the exit code and
    // the message must match, and the password must not appear in the output.
    const Run run = korvelServer(args, 30000);
    QVERIFY2(run.code == code && run.out.contains(message),
             qPrintable(QString::number(run.code) + ": " + run.out));
    QVERIFY(!run.out.contains(QString::fromLatin1(PgCluster::PasswordRolePassword)));
}

// Every server of a database reads the key its namespaces were made with; with it,
// a second one serves beside the first.
void TestPostgresStorage::oneKeyPerDatabase()
{
    const QString conninfo = newDatabase();
    TestServer first(onDatabase(conninfo));
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    // This is the key in the first server's own data folder; the second server is pointed at it
    // with --key.
    const QString key = first.dataDir() + QStringLiteral("/server.key");

    TestServer::Options options = onDatabase(conninfo);
    options.extraArguments = {QStringLiteral("--key"), key};
    TestServer second(options);
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    CacheFactory factory;
    QVERIFY(logInMus(factory, second));

    // Another key, or none where the namespaces need theirs, even beside running servers.
    QTemporaryDir fresh;
    // A fresh folder with no key is refused with "server.key fehlt" while both servers keep
    // running.
    Run run = korvelServer({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--data"), fresh.path(), QStringLiteral("--database"), conninfo},
                           30000);
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("server.key fehlt")), qPrintable(run.out));
    QFile wrong(fresh.filePath(QStringLiteral("server.key")));
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    // 32 bytes of 'x' serve as a key that is not the database's, and the refusal names another
    // server.key.
    wrong.write(QByteArray(32, 'x'));
    wrong.close();
    run = korvelServer({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                        fresh.path(), QStringLiteral("--database"), conninfo},
                       30000);
    QVERIFY2(run.code == 1 && run.out.contains(QStringLiteral("anderen server.key")), qPrintable(run.out));
}

void TestPostgresStorage::schemaVersionsLiveInTheSchema()
{
    const QString conninfo = newDatabase();
    TestServer server(onDatabase(conninfo));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // After a first start, both the namespace schema and the audit schema hold version 2.
    QCOMPARE(psql(conninfo, QStringLiteral("SELECT version FROM \"KORVEL\".schemaversion")),
             QStringLiteral("2"));
    QCOMPARE(psql(conninfo, QStringLiteral("SELECT version FROM korvel_audit.schemaversion")),
             QStringLiteral("2"));
    server.stop();

    // An older one is brought up to date in a transaction, without a copy of its own.
    psql(conninfo, QStringLiteral("UPDATE \"KORVEL\".schemaversion SET version = 1"));
    QVERIFY2(server.restart(), qPrintable(server.errorString() + server.log()));
    QVERIFY2(server.log().contains(QStringLiteral("Namensraum KORVEL: Schemaversion 1 auf 2 umgestellt\n")),
             qPrintable(server.log()));
    QCOMPARE(psql(conninfo, QStringLiteral("SELECT version FROM \"KORVEL\".schemaversion")),
             QStringLiteral("2"));
    server.stop();

    // A newer one is refused.
    psql(conninfo, QStringLiteral("UPDATE \"KORVEL\".schemaversion SET version = 99"));
    QVERIFY(!server.restart());
    QVERIFY2(server.log().contains(QStringLiteral("Namensraum KORVEL hat die Schemaversion 99")),
             qPrintable(server.log()));
}

// PostgreSQL keeps no NUL in a text: M values and subscripts hold it all the same, the
// audit shows it, and a table text that would hold one is refused with a message.
void TestPostgresStorage::nulInGlobalsAndTheAudit()
{
    TestServer server(onDatabase(newDatabase()));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    CacheFactory factory;
    QVERIFY(logInMus(factory, server));
    xecute(factory, kNulGlobals);
    // Lengths, the NUL itself, the escape byte, a node with a NUL child, the sibling
    // whose name starts the same.
    QCOMPARE(xecute(factory, kNulRead), QStringLiteral("3,0,3,10,0"));
    // A two-character string, NUL then 'z'; the value must come back whole as well as in the
    // audit.
    const QString nulAnswer = QStringLiteral("") + QChar(0) + QStringLiteral("z");
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$C(0)_\"z\"")), nulAnswer);
    const QList<AuditEntry> rows = server.audit();
    // Searches from the newest audit entry backwards for the last Xecute, which is the call just
    // made.
    const auto call = std::find_if(rows.crbegin(), rows.crend(),
                                   [](const AuditEntry &e) { return e.member == QLatin1String("Xecute"); });
    QVERIFY(call != rows.crend());
    QCOMPARE(call->answer, nulAnswer);
    // Killing a node takes its NUL child, not the sibling whose subscript starts the same.
    xecute(factory, QStringLiteral("K ^UMZUG(\"a\")"));
    // After the kill, ^UMZUG("a") is gone (0), while the key "a",NUL,"b" still holds its value
    // (1).
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$D(^UMZUG(\"a\"))_\",\"_$D(^UMZUG(\"a\"_$C(0)_\"b\"))")),
             QStringLiteral("0,1"));

    // A NUL in an argument that goes into a table must fail as an internal error that mentions
    // NUL. The auftrag table stays empty, so nothing of the call was written.
    const ServerError refused = failureOf([&] {
        tarvok(factory, QStringLiteral("Auftrag"),
               {"1", "MUS", "20001", QStringLiteral("Info") + QChar(0), "10001;1\r\n"});
    });
    QCOMPARE(refused.number, int(ErrorNumber::Internal));
    QVERIFY2(refused.text.contains(QStringLiteral("NUL")), qPrintable(refused.text));
    QCOMPARE(server.sql(QStringLiteral("SELECT count(*) FROM auftrag")).value(0).value(0),
             QStringLiteral("0"));
}

// A deferred transaction sends its BEGIN (and the savepoints opened inside it) with the
// connection's first statement; one that ran none leaves nothing open behind it.
void TestPostgresStorage::deferredTransactionBeginsWithItsFirstStatement()
{
    QString error;
    // A storage opened directly on a new database, without a server; openNamespace then gives a
    // named Qt connection.
    const std::optional<Storage> storage = Storage::postgres(newDatabase(), QString(), QString(), &error);
    QVERIFY2(storage, qPrintable(error));
    const QString name = QStringLiteral("deferred");
    bool created = false;
    QVERIFY2(storage->openNamespace(name, QStringLiteral("KORVEL"), true, &created, &error),
             qPrintable(error));
    {
        // false fetches the named connection without opening it again.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        // Returns the first column of the first row as a string, or an empty string when there is
        // no row.
        const auto one = [&db](const QString &statement) {
            QSqlQuery q = Sql::exec(db, statement);
            return q.next() ? q.value(0).toString() : QString();
        };
        const QString isolation = QStringLiteral("SELECT current_setting('transaction_isolation')");
        const QString rows = QStringLiteral("SELECT string_agg(t, ',' ORDER BY t) FROM probe");
        Sql::exec(db, QStringLiteral("CREATE TABLE probe (t TEXT)"));
        const auto insert = [&db](const char *t) {
            Sql::exec(db, QStringLiteral("INSERT INTO probe VALUES (?)"), {QString::fromLatin1(t)});
        };
        // This statement is sent first, together with BEGIN, when a deferred transaction starts.
        const Sql::Transaction::Deferred lockFirst{
            {QStringLiteral("SELECT pg_advisory_xact_lock_shared(7)")}};
        const auto serializable = Sql::Transaction::Isolation::Serializable;
        {
            // Nothing run: nothing begun, nothing left open.
            Sql::Transaction idle(db, serializable, lockFirst);
            Sql::Transaction nested(db);
            nested.commit();
            idle.commit();
        }
        // Outside a transaction, the setting reads the default "read committed", so nothing from
        // idle is still open.
        QCOMPARE(one(isolation), QStringLiteral("read committed"));
        {
            // A savepoint taken back before anything ran, then a write that stays.
            Sql::Transaction call(db, serializable, lockFirst);
            {
                Sql::Transaction undone(db);
            }
            // This query is the first statement, so it starts the transaction: it sees
            // serializable, and the advisory lock is already held by this backend.
            QCOMPARE(one(isolation), QStringLiteral("serializable"));
            QCOMPARE(one(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                                        "objid = 7 AND pid = pg_backend_pid()")),
                     QStringLiteral("1"));
            insert("a");
            call.commit();
        }
        {
            // A savepoint sent with the first write takes it back; the outer one goes on.
            Sql::Transaction call(db, serializable, lockFirst);
            {
                // The savepoint goes out with the write of "b" and is rolled back when nested ends
                // without a commit; "c" then lands in the outer transaction.
                Sql::Transaction nested(db);
                insert("b");
            }
            insert("c");
            call.commit();
        }
        {
            // Rolled back after it began: nothing of it stays.
            Sql::Transaction call(db, serializable, lockFirst);
            insert("d");
        }
        // Only the committed rows remain, and read committed again shows that nothing is left
        // open.
        QCOMPARE(one(rows), QStringLiteral("a,c"));
        QCOMPARE(one(isolation), QStringLiteral("read committed"));
    }
    // The inner block has already released db and its queries when the namespace's connection is
    // closed.
    Storage::close(name);
}

// A long call's arguments go into the audit compressed with lz4, not pglz.
void TestPostgresStorage::longAuditTextsInLz4()
{
    const QString conninfo = newDatabase();
    TestServer server(onDatabase(conninfo));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    CacheFactory factory;
    QVERIFY(logInMus(factory, server));
    // The argument to Xecute is more than 20000 characters long, so exactly one audit row passes
    // the length filter below.
    const QString text(20000, QLatin1Char('x'));
    QCOMPARE(xecute(factory, QStringLiteral("S P0=$L(\"%1\")").arg(text)), QStringLiteral("20000"));
    // The arguments column of that row must report lz4 as its compression method.
    QCOMPARE(psql(conninfo, QStringLiteral("SELECT pg_column_compression(arguments) FROM korvel_audit.audit "
                                           "WHERE length(arguments) > 20000")),
             QStringLiteral("lz4"));
}

// Builds main for a test without a GUI and runs every slot of the class.
QTEST_GUILESS_MAIN(TestPostgresStorage)
#include "TestPostgresStorage.moc"
