// What korvel-server does at its start and what it logs: one server per data
// folder, files for its account only, schema versions (older ones brought up to
// date after a copy, newer ones refused), the key the data belong to, the
// configuration file, missing files named as missing, and one log line per event
// without secrets.

#include "RawClient.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"
#include "server/ServerOptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat st = {};
    // Masks with 07777, so setuid, setgid or sticky bits make a 0700 or 0600 comparison fail. A
    // failed stat gives -1, which matches no expected mode.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Runs statements on a database file of a stopped server.
bool runSql(const QString &path, const QStringList &statements)
{
    // ok starts from db.open(). Once a statement fails, the short-circuit skips executing the
    // rest. The inner scope destroys the handle before removeDatabase. The connection name
    // "by-hand" is shared with single, so the two must not run nested.
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by-hand"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery q(db);
            ok = ok && q.exec(statement);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("by-hand"));
    return ok;
}

// Returns the first column of the first row as a string. When open, exec or the row fails, it
// returns an empty string, which looks the same as an empty value.
QString single(const QString &path, const QString &statement)
{
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("by-hand"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(statement) && q.next())
                value = q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("by-hand"));
    return value;
}

// captureLog lets a test read server.log(). The extra strings are handed over as extraArguments.
TestServer::Options logged(QStringList extra = {})
{
    TestServer::Options options;
    options.captureLog = true;
    options.extraArguments = std::move(extra);
    return options;
}

// Runs in dir, so relative output paths such as -keyout key.pem land there. True only on exit 0
// within 60 s.
bool openssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

} // namespace

class TestServerStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secondServerOnTheSameFolder();
    void filesForTheServersAccountOnly();
    void olderSchemaUpdatedAfterACopy();
    void newerSchemaRefused_data();
    void newerSchemaRefused();
    void keyTheDataBelongTo();
    void configurationFile_data();
    void configurationFile();
    void missingFilesNamedMissing();
    void logLinesWithoutSecrets();
    void tlsRefusalsLoggedAndHealthCheck();

private:
    std::unique_ptr<TestEnvironment> m_env;
};

void TestServerStart::initTestCase()
{
    m_env = std::make_unique<TestEnvironment>();
}

void TestServerStart::secondServerOnTheSameFolder()
{
    TestServer first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    QProcess second;
    // Started directly on the first server's data folder. It must exit 1 and name the first
    // server's process id in "in Gebrauch (korvel-server, Prozess N)".
    second.start(builtProgram("korvel-server"), {QStringLiteral("--data"), first.dataDir(),
                                                 QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 1);
    const QString log = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("in Gebrauch (korvel-server, Prozess %1)").arg(first.processId())),
             qPrintable(log));
    // The first one goes on serving.
    CacheFactory factory;
    // A working connection afterwards shows the refused start left the first server serving.
    QVERIFY(factory.Connect(first.connectionString()));
}

void TestServerStart::filesForTheServersAccountOnly()
{
    TestServer server(logged());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The login and the label call below create files and folders while serving, so the mode
    // checks cover more than what the start makes.
    QVERIFY(logInOnce(server.connectionString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    // The reply must contain "(PDF ". The folder check below then expects etiketten/PR-KASSE-1 to
    // exist.
    const QString reply =
        tarvok
            ->call(QStringLiteral("ArtikelEtikett"),
                   {QStringLiteral("1"), QStringLiteral("10001;1"), QStringLiteral("PR-KASSE-1"), QString()})
            .toString();
    QVERIFY2(reply.contains(QStringLiteral("(PDF ")), qPrintable(reply));

    const QDir data(server.dataDir());
    QCOMPARE(modeOf(data.path()), 0700);
    for (const QString &folder :
         {QStringLiteral("namespaces"), QStringLiteral("etiketten"), QStringLiteral("etiketten/PR-KASSE-1")})
        QVERIFY2(modeOf(data.filePath(folder)) == 0700, qPrintable(folder));
    // Files of the top level, namespaces and the printer folder, each relative to the data folder.
    // Requiring the namespace database and at least 7 entries keeps the mode loop from passing on
    // a near-empty list.
    QStringList files = data.entryList(QDir::Files);
    for (const QString &name : QDir(data.filePath(QStringLiteral("namespaces"))).entryList(QDir::Files))
        files << QStringLiteral("namespaces/") + name;
    for (const QString &name :
         QDir(data.filePath(QStringLiteral("etiketten/PR-KASSE-1"))).entryList(QDir::Files))
        files << QStringLiteral("etiketten/PR-KASSE-1/") + name;
    QVERIFY(files.contains(QStringLiteral("namespaces/KORVEL.db")) && files.size() >= 7);
    for (const QString &file : files)
        QVERIFY2(modeOf(data.filePath(file)) == 0600, qPrintable(file));

    // What an older version left open is closed at the next start, and said so.
    server.stop();
    QVERIFY(QFile::setPermissions(data.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(data.filePath(QStringLiteral("namespaces/KORVEL.db")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QVERIFY(server.restart());
    QCOMPARE(modeOf(data.path()), 0700);
    QCOMPARE(modeOf(data.filePath(QStringLiteral("namespaces/KORVEL.db"))), 0600);
    QVERIFY2(server.log().contains(QStringLiteral("Rechte eingeschränkt")), qPrintable(server.log()));
}

// A namespace from before schema versions, with tables of an older form: brought
// to the current one at the start, after a copy that still has the old form.
void TestServerStart::olderSchemaUpdatedAfterACopy()
{
    TestServer::Options options = logged();
    options.demo = false;
    TestServer server(options);
    // runSql creates this file before the first start. user_version stays at SQLite's default of
    // 0, the password is plain text, and the printer table has no ausgabe column.
    const QString file = server.dataDir() + QStringLiteral("/namespaces/KORVEL.db");
    QVERIFY(QDir().mkpath(server.dataDir() + QStringLiteral("/namespaces")));
    QVERIFY(runSql(
        file,
        {QStringLiteral("CREATE TABLE personal (firma TEXT NOT NULL, code TEXT NOT NULL, passwort TEXT "
                        "NOT NULL, aktiv TEXT NOT NULL, fajn TEXT NOT NULL, pname TEXT NOT NULL, pnr "
                        "TEXT NOT NULL, abtnr TEXT NOT NULL, dw TEXT NOT NULL, bergrp TEXT NOT NULL, "
                        "PRIMARY KEY (firma, code))"),
         QStringLiteral("INSERT INTO personal VALUES ('1', 'ALT', 'klartext-alt', 'J', 'J', 'Alt', "
                        "'1', '10', '', 'FILIALE')"),
         QStringLiteral("CREATE TABLE drucker (firma TEXT NOT NULL, name TEXT NOT NULL, pos INTEGER NOT "
                        "NULL, etikett_artikel TEXT NOT NULL, etikett_regal TEXT NOT NULL, PRIMARY KEY "
                        "(firma, name))"),
         QStringLiteral("INSERT INTO drucker VALUES ('1', 'PR-ALT', 1, '5', '7')")}));
    QVERIFY2(server.start(), qPrintable(server.errorString() + server.log()));

    // After the start: version 2, ausgabe filled with "pdf:etiketten", and the password stored as
    // an argon2id string. Logging in with the old plain password still yields ALT.
    QCOMPARE(server.sql(QStringLiteral("PRAGMA user_version")).value(0).value(0), QStringLiteral("2"));
    QCOMPARE(server.sql(QStringLiteral("SELECT ausgabe FROM drucker")).value(0).value(0),
             QStringLiteral("pdf:etiketten"));
    QVERIFY(server.sql(QStringLiteral("SELECT passwort FROM personal"))
                .value(0)
                .value(0)
                .startsWith("$argon2id$"));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    QCOMPARE(logInTo(factory, QStringLiteral("klartext-alt")), QStringLiteral("ALT"));

    // Exactly one copy, named with "v0" for the version it had. The copy keeps version 0, the
    // plain password and the printer table without ausgabe.
    const QStringList copies = QDir(server.dataDir() + QStringLiteral("/namespaces"))
                                   .entryList({QStringLiteral("KORVEL.db.v0-*.bak")});
    QCOMPARE(copies.size(), 1);
    const QString copy = server.dataDir() + QStringLiteral("/namespaces/") + copies[0];
    QCOMPARE(single(copy, QStringLiteral("PRAGMA user_version")), QStringLiteral("0"));
    QCOMPARE(single(copy, QStringLiteral("SELECT passwort FROM personal")), QStringLiteral("klartext-alt"));
    QCOMPARE(single(copy, QStringLiteral(
                              "SELECT count(*) FROM pragma_table_info('drucker') WHERE name = 'ausgabe'")),
             QStringLiteral("0"));
    QVERIFY2(server.log().contains(
                 QStringLiteral("Namensraum KORVEL: Schemaversion 0 auf 2 umgestellt (Kopie vorher: ")),
             qPrintable(server.log()));

    // Up to date, the next start copies nothing.
    const auto backups = [&server]() {
        // Lists every *.bak in namespaces. The restart of an up-to-date file must leave this list
        // unchanged.
        return QDir(server.dataDir() + QStringLiteral("/namespaces")).entryList({QStringLiteral("*.bak")});
    };
    const QStringList before = backups();
    server.stop();
    QVERIFY(server.restart());
    QCOMPARE(backups(), before);
}

void TestServerStart::newerSchemaRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("label");
    // Highest schema version this build accepts, 2 for both files. Each row's file is first made
    // by a normal start and then set to 7.
    QTest::addColumn<int>("known");
    QTest::addRow("namespace") << "namespaces/KORVEL.db"
                               << "Namensraum KORVEL" << 2;
    QTest::addRow("audit") << "audit.db"
                           << "Audit" << 2;
}

void TestServerStart::newerSchemaRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, label);
    QFETCH(int, known);
    TestServer server(logged());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.stop();
    const QString path = server.dataDir() + '/' + file;
    QVERIFY(runSql(path, {QStringLiteral("PRAGMA user_version = 7")}));

    // The restart must fail with "… hat die Schemaversion 7; dieser korvel-server kennt nur bis
    // 2". The version still read as 7 afterwards shows the file was not rewritten.
    QVERIFY(!server.restart());
    QVERIFY2(server.log().contains(
                 QStringLiteral("%1 hat die Schemaversion 7; dieser korvel-server kennt nur bis %2")
                     .arg(label)
                     .arg(known)),
             qPrintable(server.log()));
    QCOMPARE(single(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("7"));
    // The administration commands refuse it as well.
    QProcess list;
    list.start(builtProgram("korvel-server"),
               {QStringLiteral("--data"), server.dataDir(), QStringLiteral("user"), QStringLiteral("list")});
    QVERIFY(list.waitForFinished(60000));
    // The exit code and message of "user list" are checked only for the namespace row.
    if (file.startsWith(QLatin1String("namespaces"))) {
        QCOMPARE(list.exitCode(), 1);
        QVERIFY(list.readAllStandardError().contains("Schemaversion 7"));
    }
}

void TestServerStart::keyTheDataBelongTo()
{
    TestServer server(logged());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    server.stop();
    const QString key = server.dataDir() + QStringLiteral("/server.key");
    // The key made by the first start is moved aside, so the data folder lacks it.
    QVERIFY(QFile::rename(key, key + QStringLiteral(".sicher")));

    // Without its key the data would let nobody in: the server says which is missing
    // instead of making a new one.
    QVERIFY(!server.restart());
    QVERIFY2(server.log().contains(QStringLiteral("Der Serverschlüssel %1 fehlt").arg(key)),
             qPrintable(server.log()));
    // A failed start must not have created a new key in its place.
    QVERIFY(!QFile::exists(key));

    // Another key: refused with a message.
    QFile other(key);
    QVERIFY(other.open(QIODevice::WriteOnly));
    // 32 bytes of 'x' stand for a different key. The data must be refused with "mit einem anderen
    // server.key angelegt".
    other.write(QByteArray(32, 'x'));
    other.close();
    QVERIFY(!server.restart());
    QVERIFY2(server.log().contains(QStringLiteral("mit einem anderen server.key angelegt")),
             qPrintable(server.log()));

    // The key kept apart, named by --key: the data open again.
    QTemporaryDir apart;
    QVERIFY(QFile::remove(key));
    QVERIFY(QFile::rename(key + QStringLiteral(".sicher"), apart.filePath(QStringLiteral("server.key"))));
    TestServer::Options options =
        logged({QStringLiteral("--key"), apart.filePath(QStringLiteral("server.key"))});
    TestServer again(options);
    // The new server's empty data folder is removed first, because QFile::rename fails when the
    // target exists. The whole data folder then moves there.
    QDir().rmdir(again.dataDir());
    QVERIFY(QFile::rename(server.dataDir(), again.dataDir()));
    QVERIFY2(again.start(), qPrintable(again.log()));
    QVERIFY(logInOnce(again.connectionString()));
    // The data open with --key pointing elsewhere, and no key is written into the data folder.
    QVERIFY(!QFile::exists(again.dataDir() + QStringLiteral("/server.key")));
}

void TestServerStart::configurationFile_data()
{
    QTest::addColumn<QString>("config"); // written to the file; "-" for no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("result"); // "listen data key max" or the error's start

    QTest::addRow("settings of the file")
        << "# Kommentar\n\nlisten = 127.0.0.1:2000\ndata = /var/lib/korvel\nkey = /etc/korvel/server.key\n"
           "max-connections = 7\n"
        << QStringList{} << "127.0.0.1:2000 /var/lib/korvel /etc/korvel/server.key 7";
    QTest::addRow("command line goes first")
        << "listen = 127.0.0.1:2000\ndata = /var/lib/korvel\n"
        << QStringList{"--listen", "127.0.0.1:3000", "--data", "/d"} << "127.0.0.1:3000 /d /d/server.key 100";
    QTest::addRow("unknown setting named with its line")
        << "data = /d\n\ndemo = ja\n"
        << QStringList{} << "FILE, Zeile 3: unbekannte Einstellung „demo“";
    QTest::addRow("no value") << "data =\n" << QStringList{} << "FILE, Zeile 1: „data“ ohne Wert";
    QTest::addRow("not NAME = VALUE") << "data /d\n"
                                      << QStringList{} << "FILE, Zeile 1: erwartet NAME = WERT";
    // A value rejected during checking gets a file-level prefix without a line number.
    QTest::addRow("bad value") << "data = /d\nlisten = irgendwo\n"
                               << QStringList{} << "FILE: --listen erwartet";
    QTest::addRow("file missing") << "-" << QStringList{} << "Konfigurationsdatei FILE fehlt.";
}

void TestServerStart::configurationFile()
{
    QFETCH(QString, config);
    QFETCH(QStringList, arguments);
    QFETCH(QString, result);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("korvel-server.conf"));
    if (config != QLatin1String("-")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(config.toUtf8());
    }
    QString error;
    // The parser is called directly, with a program name first as in argv, and no process is
    // started.
    const std::optional<ServerOptions> options = ServerOptions::parse(
        QStringList{QStringLiteral("korvel-server"), QStringLiteral("--config"), file} + arguments, &error);
    if (options) {
        // Formats address:port, data, keyPath and max connections separated by spaces, in the form
        // of the result column.
        QCOMPARE(QStringLiteral("%1:%2 %3 %4 %5")
                     .arg(options->address.toString())
                     .arg(options->port)
                     .arg(options->dataDir, options->keyPath())
                     .arg(options->maxConnections),
                 result);
    } else {
        // Compares only the start, with FILE replaced by the real path, so the message may go on
        // after it.
        QVERIFY2(error.startsWith(QString(result).replace(QStringLiteral("FILE"), file)), qPrintable(error));
    }
}

void TestServerStart::missingFilesNamedMissing()
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("fehlt.pem"));
    // The same missing path is given as certificate and key. The start fails and the log must name
    // the path followed by " fehlt.".
    TestServer server(logged({QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), cert}));
    QVERIFY(!server.start());
    QVERIFY2(server.log().contains(QStringLiteral("%1 fehlt.").arg(cert)), qPrintable(server.log()));
}

void TestServerStart::logLinesWithoutSecrets()
{
    // Unset in this process before the server starts. The log checked below must not mention the
    // variable.
    qunsetenv("XDG_RUNTIME_DIR");
    // With two places taken by the factory's connection and "second", the third raw connection is
    // closed by the server.
    TestServer server(logged({QStringLiteral("--max-connections"), QStringLiteral("2")}));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    CacheFactory factory;
    QVERIFY(factory.Connect(server.connectionString()));
    // A wrong password, an empty one and an inactive user are each logged with their reason. Only
    // the inactive case returns a user code.
    QCOMPARE(logInTo(factory, QStringLiteral("falsch-geraten")), QString());
    QCOMPARE(logInTo(factory, QString()), QString());
    QCOMPARE(logInTo(factory, QStringLiteral("inaktiv")), QStringLiteral("INA"));
    // Two places: the third connection is turned away.
    RawClient second(server.port());
    RawClient third(server.port());
    QVERIFY(third.closedByServer());
    // The server writes the refusal on its own schedule, so the check retries.
    QTRY_VERIFY(server.log().contains(QStringLiteral("abgewiesen")));
    server.stop();

    const QString log = server.log();
    for (const QString &line :
         {QStringLiteral("korvel-server: korvel-server %1 startet: --data %2")
              .arg(ServerOptions::version(), server.dataDir()),
          QStringLiteral("--max-connections 2"),
          QStringLiteral("korvel-server: bereit auf 127.0.0.1:%1").arg(server.port()),
          QStringLiteral("von 127.0.0.1, Namensraum KORVEL, Firma 1: kein Benutzer mit diesem Passwort"),
          QStringLiteral("Firma 1: kein Passwort"), QStringLiteral("Firma 1: Benutzer INA ist nicht aktiv"),
          QStringLiteral("Verbindung von 127.0.0.1 abgewiesen: Der Server nimmt keine weiteren Verbindungen "
                         "an (höchstens 2)."),
          QStringLiteral("korvel-server: beendet (SIGTERM)")})
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral("\n---\n") + log));
    // The guessed password must never reach the log, nor must the unset variable's name.
    QVERIFY2(!log.contains(QStringLiteral("falsch-geraten")) &&
                 !log.contains(QStringLiteral("XDG_RUNTIME_DIR")),
             qPrintable(log));
    // Every nonempty line must carry " korvel-server: ", so no output without that prefix gets
    // into the log.
    for (const QString &line : log.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(line.contains(QStringLiteral(" korvel-server: ")), qPrintable(line));
}

void TestServerStart::tlsRefusalsLoggedAndHealthCheck()
{
    QTemporaryDir certs;
    QVERIFY(openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                     QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("cert.pem"),
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                     QStringLiteral("subjectAltName=IP:127.0.0.1")},
                    certs.path()));
    TestServer server(logged({QStringLiteral("--tls-cert"), certs.filePath(QStringLiteral("cert.pem")),
                              QStringLiteral("--tls-key"), certs.filePath(QStringLiteral("key.pem"))}));
    QVERIFY2(server.start(), qPrintable(server.log()));

    // Plain bytes where a TLS handshake belongs.
    RawClient plain(server.port());
    // Plain HTTP bytes on the TLS port. The server must close the connection and log one TLS
    // refusal.
    plain.send(QByteArray("GET / HTTP/1.0\r\n\r\n"));
    QVERIFY(plain.closedByServer());
    QTRY_VERIFY2(server.log().contains(QStringLiteral("TLS-Verbindung von 127.0.0.1 abgewiesen: ")),
                 qPrintable(server.log()));

    // Runs the health command against the server's port with extra options. It returns the exit
    // code and stdout followed by stderr.
    const auto health = [&server](const QStringList &extra) {
        QProcess p;
        p.start(builtProgram("korvel-server"),
                QStringList{QStringLiteral("health"), QStringLiteral("--address"),
                            QStringLiteral("127.0.0.1:%1").arg(server.port())} +
                    extra);
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(),
                              QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    // With --ca the handshake verifies, and the reply names the open namespace.
    auto [code, out] = health({QStringLiteral("--ca"), certs.filePath(QStringLiteral("cert.pem"))});
    QVERIFY2(code == 0 && out.contains(QStringLiteral("antwortet (TLS), Namensraum KORVEL offen")),
             qPrintable(out));
    // A connection that did its handshake is no refusal when it ends.
    QTRY_COMPARE(server.audit().back().operation, QStringLiteral("disconnect"));
    QCOMPARE(server.log().count(QStringLiteral("abgewiesen")), 1);
    // Without TLS options the health command talks plain to the TLS port and gets exit 1 with
    // "antwortet aber nicht".
    std::tie(code, out) = health({});
    QVERIFY2(code == 1 && out.contains(QStringLiteral("antwortet aber nicht")), qPrintable(out));
    server.stop();
    // After the stop nothing listens, so even with --tls the result is exit 1 with "Connection
    // refused".
    std::tie(code, out) = health({QStringLiteral("--tls")});
    QVERIFY2(code == 1 && out.contains(QStringLiteral("Connection refused")), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestServerStart)
#include "TestServerStart.moc"
