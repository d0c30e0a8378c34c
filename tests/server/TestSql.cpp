// Reading a query's rows as texts: straight from SQLite's statement or PostgreSQL's
// result, with the texts QSqlQuery would give. Run on both databases.

#include "PgCluster.h"
#include "server/Sql.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

class TestSql : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void textsAsQSqlQueryGivesThem_data();
    void textsAsQSqlQueryGivesThem();

private:
    static bool postgres() { return qgetenv("KORVEL_TEST_BACKEND") == "postgresql"; }
    QSqlDatabase m_db;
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
        const QVariantList rows[] = {
            {1, QStringLiteral("M\u00dcLLER \U0001F600"), qint64(1) << 62, -7, QStringLiteral(""),
             QStringLiteral("ab"), 0.1},
            {2, QStringLiteral("a\r\n\"\\'"), -(qint64(1) << 62), 0, QStringLiteral("x y"),
             QStringLiteral("abcd"), 1e300},
            {3, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
            {4, QStringLiteral(""), 0, 32767, QStringLiteral("\u00e4"), QStringLiteral(""), -2.5e-7},
        };
        for (const QVariantList &row : rows)
            Sql::exec(m_db, QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)"), row);
        return;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("texts"));
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(m_db.open());
    Sql::exec(m_db, QStringLiteral("CREATE TABLE t (n INTEGER, a, b)"));
    const QVariantList rows[] = {
        {1, QStringLiteral("M\u00dcLLER \U0001F600"), QStringLiteral("")},
        {2, qint64(1) << 62, -7},
        {3, 0.1, 1e300},
        {4, -2.5e-7, 3.0},
        {5, QVariant(), QByteArray("\xc3\xbc\x00x", 4)},
        {6, QStringLiteral("a\r\n\"\\"), QString(QChar(0))},
    };
    for (const QVariantList &row : rows) {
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

QTEST_GUILESS_MAIN(TestSql)
#include "TestSql.moc"
