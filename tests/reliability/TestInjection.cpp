// Text of the user's that ends up in M command lines, and M lines that fail: the
// context values arrive as they were typed, with nothing run that the user wrote,
// and every M error comes back with its own number while the job goes on.

#include "Reliability.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"

#include "server/SqlDialect.h"
#include "session/Connection.h"
#include "session/MCommand.h"
#include "session/SessionValues.h"

#include <QTest>

using namespace Reliability;

// One server serves every row of the case, started once in initTestCase; init and cleanup rebuild
// the environment, the scripted dialogs and the session for each row, so users added by earlier
// rows stay in the server while nothing of the client side carries over.
class TestInjection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void contextValuesArriveUnchanged_data();
    void contextValuesArriveUnchanged();
    void mErrorsKeepTheirNumberAndTheJob_data();
    void mErrorsKeepTheirNumberAndTheJob();

private:
    QList<QStringList> globals();

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

void TestInjection::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void TestInjection::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    pointSessionAtPort(m_server->port());
}

// Disconnect runs before resetSession, while the session still holds the connection; the pending
// check makes a row fail when a message it announced never appeared.
void TestInjection::cleanup()
{
    Disconnect();
    resetSession();
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

// Rows come sorted by name and subscripts, so two snapshots can be compared as plain lists.
QList<QStringList> TestInjection::globals()
{
    QList<QStringList> rows =
        m_server->sql(QStringLiteral("SELECT name, subs, value FROM globals ORDER BY name, subs"));
    // PostgreSQL's store keeps them encoded (no NUL in its texts).
    if (TestServer::usesPostgres()) {
        // Each cell is decoded so that a value with control characters compares equal to the text
        // the test typed.
        for (QStringList &row : rows) {
            for (QString &cell : row)
                cell = SqlDialect::decodeText(cell);
        }
    }
    return rows;
}

// Each value tries to close the M string literal it is placed in and add commands, or to break an
// SQL literal; the test expects it back character for character.
void TestInjection::contextValuesArriveUnchanged_data()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("a quote") << "\"";
    QTest::addRow("two quotes") << "\"\"";
    QTest::addRow("a second SET smuggled in") << "A\",Y=\"B";
    QTest::addRow("KILL and WRITE smuggled in") << "\" K ^FA W \"";
    QTest::addRow("an expression smuggled in") << "\")_$J_(\"";
    QTest::addRow("a comment") << "\" ; S X=1";
    QTest::addRow("indirection") << "@X";
    // The values reach PostgreSQL as quoted literals of the statement.
    QTest::addRow("SQL quotes, backslashes, placeholders")
        << QStringLiteral("x'); DELETE FROM globals; -- '' \\' \\ ? $1 $$y$$ E'z'");
    // Covers 1 to 0x1F plus DEL; NUL has a row of its own because PostgreSQL skips it.
    QString controls;
    for (char16_t c = 1; c < 0x20; ++c)
        controls += QChar(c);
    controls += QChar(0x7F);
    QTest::addRow("control characters") << controls;
    QTest::addRow("a NUL character") << QStringLiteral("A") + QChar(0) + QStringLiteral("B");
    QTest::addRow("umlauts, euro, emoji") << QStringLiteral("Jürgen Müller ß § € 😀");
    // The piece is 13 characters, so 800 repeats make 10400, and left(10240) cuts the last one in
    // the middle.
    QTest::addRow("10 KB of quotes and commands")
        << QStringLiteral("\" K ^FA S Y=\"").repeated(800).left(10240);
}

void TestInjection::contextValuesArriveUnchanged()
{
    QFETCH(QString, value);
    if (TestServer::usesPostgres() && value.contains(QChar(0)))
        QSKIP("PostgreSQL hält kein NUL in einem Text: einen Personalcode mit NUL kann es dort nicht geben "
              "(M-Werte mit NUL zeigt TestPostgresStorage)");
    // A user with that code, logged in: the job then works with that context.
    const QString password = QStringLiteral("injektion-") + QLatin1String(QTest::currentDataTag());
    // The password carries the data tag, so each row logs in as its own new user.
    QVERIFY(m_server->addUser(value, password));
    CacheFactory::forgetLoginTickets();
    QVERIFY(logInOnce(m_server->connectionString(), password));
    SessionValues &s = session();
    s.SessionUser = value;
    s.SessionLocation = value;
    // Taken before Connect, because Connect sends the context commands that carry the value.
    const QList<QStringList> before = globals();

    // A ServerError here means the context commands built from the value did not run; the test
    // fails with its number and text.
    try {
        Connect(false);
    } catch (const ServerError &e) {
        QFAIL(qPrintable(QStringLiteral("the context commands failed: %1 %2").arg(e.number).arg(e.text)));
    }
    QVERIFY(s.MainConnection && s.MainConnection->IsConnected());
    // The job number as text is the subscript under which ^STAND keeps the location.
    const QString job = QString::number(s.MainConnection->jobNumber());
    bool failed = false;
    QCOMPARE(dbCall(QStringLiteral("S P0=PERSONAL"), failed), value);
    QCOMPARE(dbCall(QStringLiteral("S P0=^STAND($J)"), failed), value);
    // Nothing else was set or killed: the locals the values name, and every global but
    // the job's location.
    QCOMPARE(dbCall(QStringLiteral("S P0=$D(A)_$D(B)_$D(K)_$D(W)_$D(X)_$D(Y)_\"|\"_FIRMA_\"|\"_FIL"), failed),
             QStringLiteral("000000|1|0"));
    QVERIFY(!failed);
    QList<QStringList> after = globals();
    // The only new row allowed is ^STAND(job) holding the value; it must occur exactly once, and
    // what remains must equal the snapshot.
    const QStringList location{QStringLiteral("STAND"), job, value};
    QVERIFY(after.removeAll(location) == 1);
    QCOMPARE(after, before);
    // ^%XTT took the values as the job's context.
    const QList<AuditEntry> rows = m_server->audit(m_server->lastAuditSeq() - 1);
    QCOMPARE(rows.last().user, value);
    QCOMPARE(rows.last().location, value);
}

void TestInjection::mErrorsKeepTheirNumberAndTheJob_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    // Tells whether "S VOR=1" in front of the failing command took effect, seen later through
    // $D(VOR).
    QTest::addColumn<bool>("ranBefore"); // the SET before the failing command stays

    QTest::addRow("undefined local") << "S VOR=1 S P0=NIX" << 6 << "M6 Undefined local variable: NIX" << true;
    QTest::addRow("undefined global") << "S VOR=1 S P0=^NIRGENDS(1,\"a\")" << 7
                                      << "M7 Undefined global variable: ^NIRGENDS(1,\"a\")" << true;
    QTest::addRow("division by zero") << "S VOR=1 S P0=1/0" << 9 << "M9 Divide by zero" << true;
    QTest::addRow("unknown routine") << "S VOR=1 D ^NIRGENDS" << 13
                                     << "M13 Invalid line reference (label not found): ^NIRGENDS" << true;
    QTest::addRow("unknown label of a known routine")
        << "S VOR=1 D NIX^%XTT" << 13 << "M13 Invalid line reference (label not found): NIX^%XTT" << true;
    // A line is parsed whole before it runs: nothing of it happens.
    QTest::addRow("bad command") << "S VOR=1 XECUTE \"S A=1\"" << 1000 << "ZSYNTAX Syntax error" << false;
    QTest::addRow("indirection") << "S VOR=1 S @X=1" << 1000 << "ZSYNTAX Syntax error" << false;
    QTest::addRow("unbalanced quote") << "S VOR=1 S P0=\"abc" << 1000 << "ZSYNTAX Syntax error" << false;
}

void TestInjection::mErrorsKeepTheirNumberAndTheJob()
{
    QFETCH(QString, line);
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(bool, ranBefore);
    CacheFactory::forgetLoginTickets();
    QVERIFY(logInOnce(m_server->connectionString()));
    session().SessionUser = QStringLiteral("MUS");

    bool failed = false;
    // VOR is killed first, so $D(VOR) afterwards shows only whether the failing line set it; P0 is
    // not set, hence the empty answer.
    QCOMPARE(dbCall(QStringLiteral("S BLEIBT=\"da\" K VOR"), failed), QString());
    const qint64 job = session().MainConnection->jobNumber();

    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("Caché Zugriffsfehler"));
    // A failed call answers a single blank and sets failed.
    QCOMPARE(dbCall(line, failed), QStringLiteral(" "));
    QVERIFY(failed);
    const QString box = m_dialogs->messages.last().text;
    // For the first row the box must contain "\r\nFehler: 6\r\nM6 Undefined local variable: NIX".
    QVERIFY2(box.contains(QStringLiteral("\r\nFehler: %1\r\n%2").arg(number).arg(text)), qPrintable(box));

    // The same job goes on with its locals.
    failed = false;
    // For "undefined local" this expects "da|1|" and the job; for the syntax rows the middle part
    // is 0.
    QCOMPARE(dbCall(QStringLiteral("S P0=BLEIBT_\"|\"_$D(VOR)_\"|\"_$J"), failed),
             QStringLiteral("da|%1|%2").arg(ranBefore ? 1 : 0).arg(job));
    QVERIFY(!failed);
    QCOMPARE(session().MainConnection->jobNumber(), job);
}

QTEST_MAIN(TestInjection)
#include "TestInjection.moc"
