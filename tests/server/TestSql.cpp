// Reading a query's rows as texts: straight from SQLite's statement or PostgreSQL's
// result, with the texts QSqlQuery would give; a statement run many times, on
// PostgreSQL prepared on the server. Run on both databases.

#include "PgCluster.h"
#include "server/CallFailure.h"
#include "server/Sql.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

class TestSql : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void textsAsQSqlQueryGivesThem_data();
    void textsAsQSqlQueryGivesThem();
    void runWritesWhatExecWrites();
    void runLeavesThePostgresConnectionUsable();
    void commitAfterInOneRoundTrip();

private:
    static bool postgres() { return qgetenv("KORVEL_TEST_BACKEND") == "postgresql"; }
    // The rows of t in order, each value as Qt reads it.
    std::vector<QStringList> rowsOf(const QString &table);
    QSqlDatabase m_db;
    std::vector<QVariantList> m_rows; // as inserted into t
};

void TestSql::init()
{
    if (postgres()) {
        QString error;
        PgCluster *cluster = PgCluster::instance(&error);
        QVERIFY2(cluster, qPrintable(error));
        const QString conninfo = cluster->createDatabase(&error);
        QVERIFY2(!conninfo.isEmpty(), qPrintable(error));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("texts"));
        m_db.setHostName(cluster->socketDir());
        m_db.setPort(cluster->port());
        m_db.setDatabaseName(QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(conninfo).captured(1));
        m_db.setUserName(QStringLiteral("korvel"));
        QVERIFY(m_db.open());
        // Every type read from libpq's texts, and one (double) that Qt reads itself.
        Sql::exec(m_db, QStringLiteral("CREATE TABLE t (n INTEGER, a TEXT, b BIGINT, c SMALLINT, "
                                       "v VARCHAR(40), f CHAR(4), d DOUBLE PRECISION)"));
        m_rows = {
            {1, QStringLiteral("M\u00dcLLER \U0001F600"), qint64(1) << 62, -7, QStringLiteral(""),
             QStringLiteral("ab"), 0.1},
            {2, QStringLiteral("a\r\n\"\\'"), -(qint64(1) << 62), 0, QStringLiteral("x y"),
             QStringLiteral("abcd"), 1e300},
            {3, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
            {4, QStringLiteral(""), 0, 32767, QStringLiteral("\u00e4"), QStringLiteral(""), -2.5e-7},
            // Bytes read as UTF-8, what is none of it included.
            {5, QByteArray("\xc3\xbc \xff"), 5, 5, QByteArray("v"), QByteArray(""), 5.0},
        };
        for (const QVariantList &row : m_rows)
            Sql::exec(m_db, QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)"), row);
        return;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("texts"));
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(m_db.open());
    Sql::exec(m_db, QStringLiteral("CREATE TABLE t (n INTEGER, a, b)"));
    m_rows = {
        {1, QStringLiteral("M\u00dcLLER \U0001F600"), QStringLiteral("")},
        {2, qint64(1) << 62, -7},
        {3, 0.1, 1e300},
        {4, -2.5e-7, 3.0},
        {5, QVariant(), QByteArray("\xc3\xbc\x00x", 4)},
        {6, QStringLiteral("a\r\n\"\\"), QString(QChar(0))},
    };
    for (const QVariantList &row : m_rows) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?)"));
        for (const QVariant &v : row)
            q.addBindValue(v);
        QVERIFY(q.exec());
    }
}

void TestSql::cleanup()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("texts"));
}

void TestSql::textsAsQSqlQueryGivesThem_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("columns");
    if (postgres()) {
        const QString all = QStringLiteral("n, a, b, c, v, f");
        QTest::addRow("texts and integers, NULL") << all << QStringLiteral("1 = 1") << 6;
        QTest::addRow("one row") << all << QStringLiteral("n = 4") << 6;
        QTest::addRow("no rows") << all << QStringLiteral("n > 99") << 6;
        QTest::addRow("fewer columns than selected") << all << QStringLiteral("n < 3") << 2;
        QTest::addRow("a type Qt reads itself") << QStringLiteral("n, d, a") << QStringLiteral("1 = 1") << 3;
        return;
    }
    const QString all = QStringLiteral("n, a, b");
    QTest::addRow("every kind of value") << all << QStringLiteral("1 = 1") << 3;
    QTest::addRow("one row") << all << QStringLiteral("n = 4") << 3;
    QTest::addRow("no rows") << all << QStringLiteral("n > 99") << 3;
    QTest::addRow("fewer columns than selected") << all << QStringLiteral("n < 3") << 2;
}

void TestSql::textsAsQSqlQueryGivesThem()
{
    QFETCH(QString, select);
    QFETCH(QString, where);
    QFETCH(int, columns);
    const QString statement = QStringLiteral("SELECT %1 FROM t WHERE %2 ORDER BY n").arg(select, where);
    std::vector<QStringList> expected;
    QSqlQuery byQt = Sql::exec(m_db, statement);
    while (byQt.next()) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row.append(byQt.value(c).toString());
        expected.push_back(row);
    }
    QSqlQuery query = Sql::exec(m_db, statement);
    const std::vector<QStringList> read = Sql::texts(query, columns);
    QCOMPARE(read, expected);
    // NULL and the empty text read the same as Qt reads them.
    for (size_t r = 0; r < read.size(); ++r) {
        for (int c = 0; c < columns; ++c)
            QCOMPARE(read[r][c].isNull(), expected[r][c].isNull());
    }
    // The statement is done with: the connection takes the next one.
    QSqlQuery again = Sql::exec(m_db, statement);
    QCOMPARE(Sql::texts(again, columns), expected);
}

std::vector<QStringList> TestSql::rowsOf(const QString &table)
{
    std::vector<QStringList> rows;
    QSqlQuery q = Sql::exec(m_db, QStringLiteral("SELECT * FROM %1 ORDER BY n").arg(table));
    while (q.next()) {
        QStringList row;
        for (int c = 0; c < q.record().count(); ++c)
            row.append(q.isNull(c) ? QStringLiteral("<NULL>") : q.value(c).toString());
        rows.push_back(row);
    }
    return rows;
}

// The same rows through run() as through exec: NULL, empty texts, quotes, backslashes,
// characters beyond the BMP, 64-bit integers, doubles.
void TestSql::runWritesWhatExecWrites()
{
    QSqlQuery create(m_db);
    QVERIFY(create.exec(postgres() ? QStringLiteral("CREATE TABLE r (LIKE t)")
                                   : QStringLiteral("CREATE TABLE r (n INTEGER, a, b)")));
    {
        Sql::Prepared insert(m_db, postgres() ? QStringLiteral("INSERT INTO r VALUES (?, ?, ?, ?, ?, ?, ?)")
                                              : QStringLiteral("INSERT INTO r VALUES (?, ?, ?)"));
        for (const QVariantList &row : m_rows)
            insert.run(row);
    }
    QCOMPARE(rowsOf(QStringLiteral("r")), rowsOf(QStringLiteral("t")));
}

// On PostgreSQL run() talks to libpq beside Qt's driver: what fails is thrown as exec
// throws it, and afterwards the driver finds its connection as it left it; in a
// transaction run() writes into it; a connection opened again, or one that dropped its
// prepared statements, is prepared again; the statement goes when its Prepared does.
void TestSql::runLeavesThePostgresConnectionUsable()
{
    if (!postgres())
        QSKIP("PostgreSQL only");
    const auto one = [this](const QString &statement) {
        QSqlQuery q = Sql::exec(m_db, statement);
        return q.next() ? q.value(0).toString() : QString();
    };
    Sql::exec(m_db, QStringLiteral("CREATE TABLE k (n INTEGER PRIMARY KEY, a TEXT)"));
    const QString count = QStringLiteral("SELECT count(*) FROM k");
    const QString prepared = QStringLiteral("SELECT count(*) FROM pg_prepared_statements");
    {
        Sql::Prepared insert(m_db, QStringLiteral("INSERT INTO k VALUES (?, ?)"));
        insert.run({1, QStringLiteral("a '?' \"")});
        QCOMPARE(one(QStringLiteral("SELECT a FROM k")), QStringLiteral("a '?' \""));

        const struct
        {
            const char *what;
            QVariantList values;
            const char *message;
        } refused[] = {
            {"the same key again", {1, QStringLiteral("b")}, "duplicate key"},
            {"a NUL", {2, QString(QStringLiteral("x") + QChar(0))}, "NUL"},
            {"one value too few", {3}, "Platzhalter"},
        };
        for (const auto &r : refused) {
            try {
                insert.run(r.values);
                QFAIL(r.what);
            } catch (const CallFailure &failure) {
                QVERIFY2(failure.text.contains(QLatin1String(r.message)), qPrintable(failure.text));
            }
            QCOMPARE(one(count), QStringLiteral("1"));
        }

        // A deferred transaction's BEGIN still queued goes first; the run after it is
        // in the same transaction, and both go with its rollback.
        const Sql::Transaction::Deferred lockFirst{
            {QStringLiteral("SELECT pg_advisory_xact_lock_shared(7)")}};
        for (const bool keep : {false, true}) {
            Sql::Transaction call(m_db, Sql::Transaction::Isolation::Serializable, lockFirst);
            insert.run({keep ? 10 : 20, QStringLiteral("in")});
            insert.run({keep ? 11 : 21, QStringLiteral("in")});
            QCOMPARE(one(QStringLiteral("SELECT current_setting('transaction_isolation')")),
                     QStringLiteral("serializable"));
            if (keep)
                call.commit();
        }
        QCOMPARE(one(QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM k")),
                 QStringLiteral("1,10,11"));

        m_db.close();
        QVERIFY(m_db.open());
        insert.run({12, QStringLiteral("wieder")});
        Sql::exec(m_db, QStringLiteral("DEALLOCATE ALL"));
        insert.run({13, QStringLiteral("wieder")});
        QCOMPARE(one(count), QStringLiteral("5"));
        QCOMPARE(one(prepared), QStringLiteral("1"));
    }
    QCOMPARE(one(prepared), QStringLiteral("0"));
}

// PostgreSQL: the statement that goes with the COMMIT is prepared on the server and
// sent with it in one pipeline. What it writes and its transaction's writes are
// committed together; a statement that fails takes the transaction back, a COMMIT that
// fails ends it; either way the connection is free afterwards and the next call works.
void TestSql::commitAfterInOneRoundTrip()
{
    if (!postgres())
        QSKIP("PostgreSQL only");
    const auto one = [this](const QString &statement) {
        QSqlQuery q = Sql::exec(m_db, statement);
        return q.next() ? q.value(0).toString() : QString();
    };
    QSqlQuery create(m_db);
    QVERIFY(create.exec(QStringLiteral("CREATE TABLE k (n INTEGER PRIMARY KEY, a TEXT)")));
    // Unique only at the commit.
    QVERIFY(create.exec(QStringLiteral("CREATE TABLE u (n INTEGER UNIQUE DEFERRABLE INITIALLY DEFERRED)")));
    const QString insertK = QStringLiteral("INSERT INTO k VALUES (?, ?)");
    const auto call = [&](int first, const QString &after, const QVariantList &values) {
        Sql::Transaction transaction(m_db, Sql::Transaction::Isolation::Serializable,
                                     Sql::Transaction::Deferred{});
        Sql::exec(m_db, insertK, {first, QStringLiteral("call")});
        transaction.commitAfter(after, values);
    };
    const auto failureOf = [&](int first, const QString &after, const QVariantList &values) {
        try {
            call(first, after, values);
        } catch (const CallFailure &failure) {
            return failure.text;
        }
        return QString();
    };
    const QString keys = QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM k");

    call(1, insertK, {2, QStringLiteral("row '?' \"")});
    call(3, insertK, {4, QVariant()});
    QCOMPARE(one(keys), QStringLiteral("1,2,3,4"));
    QCOMPARE(one(QStringLiteral("SELECT a FROM k WHERE n = 2")), QStringLiteral("row '?' \""));
    QCOMPARE(one(QStringLiteral("SELECT count(*) FROM k WHERE n = 4 AND a IS NULL")), QStringLiteral("1"));
    // Prepared once, run twice.
    QCOMPARE(one(QStringLiteral("SELECT string_agg(statement, ';') FROM pg_prepared_statements")),
             QStringLiteral("INSERT INTO k VALUES ($1, $2)"));

    QVERIFY(failureOf(5, insertK, {2, QStringLiteral("again")}).contains(QLatin1String("duplicate key")));
    QVERIFY(
        failureOf(6, insertK, {7, QString(QStringLiteral("x") + QChar(0))}).contains(QLatin1String("NUL")));
    QVERIFY(failureOf(8, insertK, {9}).contains(QLatin1String("Platzhalter")));
    QCOMPARE(one(keys), QStringLiteral("1,2,3,4"));

    const QString insertU = QStringLiteral("INSERT INTO u VALUES (?)");
    call(10, insertU, {1});
    QCOMPARE(failureOf(11, insertU, {1}), QStringLiteral("Datenbankfehler: Speichern fehlgeschlagen"));
    QCOMPARE(one(keys), QStringLiteral("1,2,3,4,10"));

    // Opened again: prepared again.
    m_db.close();
    QVERIFY(m_db.open());
    call(12, insertK, {13, QStringLiteral("wieder")});
    QCOMPARE(one(keys), QStringLiteral("1,2,3,4,10,12,13"));
    QCOMPARE(one(QStringLiteral("SELECT current_setting('transaction_isolation')")),
             QStringLiteral("read committed"));
}

QTEST_GUILESS_MAIN(TestSql)
#include "TestSql.moc"
