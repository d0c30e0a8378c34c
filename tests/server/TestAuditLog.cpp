// The audit's rows: what append writes, read() gives back, on both databases; the
// row's time, written without Qt's formatters, is the same text as Qt's.

#include "PgCluster.h"
#include "server/AuditLog.h"
#include "server/ServerOptions.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// Checks AuditLog two ways: its time text against Qt's ISO text with milliseconds, and a full
// append-and-read round trip on whichever storage backend the environment selects.
class TestAuditLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timeTextAsQtWritesIt_data();
    void timeTextAsQtWritesIt();
    void rowsReadBackAsAppended();
};

void TestAuditLog::timeTextAsQtWritesIt_data()
{
    // The rows cover both edges of the four-digit year (1, 999, 9999, 10000), midnight, the last
    // millisecond of a year, UTC, a zone 7200 s ahead, and a null QDateTime; the lambda builds
    // local times with milliseconds.
    QTest::addColumn<QDateTime>("time");
    const auto local = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
    };
    QTest::addRow("now") << QDateTime::currentDateTime();
    QTest::addRow("midnight") << local(2026, 12, 13, 0, 0, 0, 0);
    QTest::addRow("last millisecond of a year") << local(2026, 12, 31, 23, 59, 59, 999);
    QTest::addRow("three-digit year") << local(999, 1, 2, 3, 4, 5, 6);
    QTest::addRow("year 1") << local(1, 1, 1, 12, 0, 0, 10);
    QTest::addRow("year 9999") << local(9999, 12, 31, 1, 2, 3, 400);
    QTest::addRow("year 10000") << local(10000, 1, 1, 0, 0, 0, 0);
    QTest::addRow("UTC") << QDateTime(QDate(2026, 6, 1), QTime(8, 30), Qt::UTC);
    QTest::addRow("offset") << QDateTime(QDate(2026, 6, 1), QTime(8, 30), QTimeZone(7200));
    QTest::addRow("invalid") << QDateTime();
}

void TestAuditLog::timeTextAsQtWritesIt()
{
    QFETCH(QDateTime, time);
    // Qt's own ISODateWithMs output is the reference, so every row must match it character for
    // character, the invalid one included.
    QCOMPARE(AuditLog::timeText(time), time.toString(Qt::ISODateWithMs));
}

// Texts that the store must keep as they are: quotes, backslashes, characters beyond
// the BMP, NUL and U+0001 (which PostgreSQL's texts encode), a long answer that repeats
// an argument (kept once), a failed call.
void TestAuditLog::rowsReadBackAsAppended()
{
    QTemporaryDir dir;
    QString error;
    std::optional<Storage> storage;
    // KORVEL_TEST_BACKEND set to postgresql runs the same round trip against a fresh database in
    // the shared cluster; any other value builds the storage from options whose data folder is the
    // temporary directory.
    if (qgetenv("KORVEL_TEST_BACKEND") == "postgresql") {
        PgCluster *cluster = PgCluster::instance(&error);
        QVERIFY2(cluster, qPrintable(error));
        const QString conninfo = cluster->createDatabase(&error);
        QVERIFY2(!conninfo.isEmpty(), qPrintable(error));
        storage = Storage::postgres(conninfo, QString(), dir.path(), &error);
    } else {
        ServerOptions options;
        options.dataDir = dir.path();
        storage = Storage::fromOptions(options, &error);
    }
    QVERIFY2(storage, qPrintable(error));

    const QString odd = QStringLiteral("a'b\"c\\d?e \U0001F600 ") + QChar(0) + QChar(1) + QStringLiteral("z");
    // echoed is 300 characters long and appears in row 1 both as an argument and as the answer.
    const QString echoed(300, QLatin1Char('x'));
    // Row 0 carries only an operation, so its empty fields must come back empty; row 2 copies row
    // 1, clears the answer and adds an error number, error text and fault.
    std::vector<AuditEntry> rows(3);
    rows[0].operation = QStringLiteral("connect");
    rows[1].className = QStringLiteral("Test.Notiz");
    rows[1].operation = QStringLiteral("call");
    rows[1].member = QStringLiteral("Echo");
    rows[1].arguments = {odd, echoed, QString()};
    rows[1].answer = echoed;
    rows[1].user = odd;
    rows[2] = rows[1];
    rows[2].answer.clear();
    rows[2].errorNumber = 5;
    rows[2].errorText = odd;
    rows[2].fault = QStringLiteral("drop");
    // The times differ by one millisecond (0, 1, 2) and the jobs run 7, 8, 9, so a row read back
    // out of order, or with its milliseconds cut off, fails the comparisons below.
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].time = QDateTime(QDate(2026, 12, 13), QTime(23, 1, 2, int(i)));
        rows[i].job = qint64(i) + 7;
    }
    {
        // The inner scope destroys the AuditLog before read runs, so the test needs every appended
        // row to be in the store by then.
        AuditLog audit;
        QVERIFY2(audit.open(*storage, &error), qPrintable(error));
        for (const AuditEntry &row : rows)
            audit.append(row);
    }
    // read is called with 0 and must give back exactly the three rows in append order; each field
    // is then compared on its own.
    const std::optional<QList<AuditEntry>> read = AuditLog::read(*storage, 0, &error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->size(), qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const AuditEntry &a = rows[i];
        const AuditEntry &b = read->at(qsizetype(i));
        QCOMPARE(b.time, a.time);
        QCOMPARE(b.job, a.job);
        QCOMPARE(b.user, a.user);
        QCOMPARE(b.className, a.className);
        QCOMPARE(b.operation, a.operation);
        QCOMPARE(b.member, a.member);
        QCOMPARE(b.arguments, a.arguments);
        QCOMPARE(b.answer, a.answer);
        QCOMPARE(b.errorNumber, a.errorNumber);
        QCOMPARE(b.errorText, a.errorText);
        QCOMPARE(b.fault, a.fault);
    }
}

QTEST_GUILESS_MAIN(TestAuditLog)
#include "TestAuditLog.moc"
