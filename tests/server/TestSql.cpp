// Reading a query's rows as texts: on SQLite straight from the statement, with the
// texts QSqlQuery would give.

#include "server/Sql.h"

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
    QSqlDatabase m_db;
};

void TestSql::init()
{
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
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("columns");
    QTest::addRow("every kind of value") << QStringLiteral("1 = 1") << 3;
    QTest::addRow("one row") << QStringLiteral("n = 4") << 3;
    QTest::addRow("no rows") << QStringLiteral("n > 99") << 3;
    QTest::addRow("fewer columns than selected") << QStringLiteral("n < 3") << 2;
}

void TestSql::textsAsQSqlQueryGivesThem()
{
    QFETCH(QString, where);
    QFETCH(int, columns);
    const QString select = QStringLiteral("SELECT n, a, b FROM t WHERE %1 ORDER BY n").arg(where);
    std::vector<QStringList> expected;
    QSqlQuery byQt = Sql::exec(m_db, select);
    while (byQt.next()) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row.append(byQt.value(c).toString());
        expected.push_back(row);
    }
    QSqlQuery query = Sql::exec(m_db, select);
    QCOMPARE(Sql::texts(query, columns), expected);
    // The statement is done with: the connection takes the next one.
    QSqlQuery again = Sql::exec(m_db, select);
    QCOMPARE(Sql::texts(again, columns), expected);
}

QTEST_GUILESS_MAIN(TestSql)
#include "TestSql.moc"
