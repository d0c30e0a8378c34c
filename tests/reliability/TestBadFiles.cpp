// Files that are no capture file, or an unusual one, loaded into the main window: the
// whole file arrives in the capture text, or the user is told and the text stays.

#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "WindowControls.h"

#include "platform/TextFile.h"
#include "session/Capture.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

class TestBadFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void loadedWholeOrNotAtAll_data();
    void loadedWholeOrNotAtAll();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FMStart> m_window;
};

void TestBadFiles::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    m_window = std::make_unique<FMStart>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestBadFiles::cleanup()
{
    m_window.reset();
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestBadFiles::loadedWholeOrNotAtAll_data()
{
    QTest::addColumn<QByteArray>("bytes"); // written to the file; see "kind"
    QTest::addColumn<QString>("kind");     // "file", "folder" (bytes unused)
    QTest::addColumn<QString>(
        "expected"); // the capture text afterwards; null: a file as loading decodes it, a folder refused

    QByteArray random(256 * 1024, '\0');
    QRandomGenerator generator(20260101);
    for (char &b : random)
        b = char(generator.bounded(256));
    // Every byte value, so each of them has to pass the editor unharmed.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QString allText;
    for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') {
            allText += QStringLiteral("\r\n");
            continue;
        }
        // Windows-1252, its five holes as the C1 control of the same value.
        static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
        allText += QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
    }
    QString longLine = QString(10 * 1024 * 1024, QLatin1Char('7')) + QStringLiteral(";1");

    QTest::addRow("random bytes") << random << "file" << QString(); // compared with the decoded file
    QTest::addRow("every byte value") << all << "file" << allText + QStringLiteral("\r\n");
    QTest::addRow("NUL bytes") << QByteArray("4711;1\r\n\0\0\0;2\r\n10001;\0\r\n", 22) << "file"
                               << QStringLiteral("4711;1\r\n") + QString(3, QChar(0)) +
                                      QStringLiteral(";2\r\n10001;") + QChar(0) + QStringLiteral("\r\n");
    QTest::addRow("10 MB in one line") << longLine.toLatin1() << "file" << longLine + QStringLiteral("\r\n");
    QTest::addRow("empty file") << QByteArray() << "file"
                                << "";
    QTest::addRow("mixed CR LF, LF and CR") << QByteArray("a;1\r\nb;2\nc;3\rd;4\r\n\r\n\n\re;5") << "file"
                                            << "a;1\r\nb;2\r\nc;3\r\nd;4\r\n\r\n\r\n\r\ne;5\r\n";
    QTest::addRow("UTF-8 mark, then bytes that are no UTF-8")
        << QByteArray("\xEF\xBB\xBFK\xE4se;1\r\n") << "file" << QStringLiteral("Käse;1\r\n");
    QTest::addRow("a folder") << QByteArray() << "folder" << QString();
}

void TestBadFiles::loadedWholeOrNotAtAll()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    const QString before = QStringLiteral("vorher;1\r\n");
    m_window->setCaptureText(before);
    const QString path = m_env->path(QStringLiteral("erfassung.csv"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(TextFile::writeAll(path, bytes));

    const bool refused = expected.isNull() && kind != QLatin1String("file");
    if (refused)
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    const bool loaded = m_window->loadCaptureFile(path);
    ui(*m_window).Text1->viewport()->repaint(); // lays the text out as the user would see it
    QCOMPARE(loaded, !refused);
    if (refused) {
        const QString box = m_dialogs->messages.last().text;
        QVERIFY2(box.contains(QStringLiteral("erfassung.csv")) &&
                     box.contains(QStringLiteral("bleibt unverändert")),
                 qPrintable(box));
        QCOMPARE(m_window->captureText(), before);
        return;
    }
    QVERIFY(m_dialogs->messages.isEmpty());
    const QString text = m_window->captureText();
    // Random bytes: whatever they decode to, all of it passes the editor unchanged.
    if (expected.isNull())
        expected = Capture::fromLoadedFile(Capture::decodeLoadedFile(bytes));
    QCOMPARE(text.size(), expected.size());
    QCOMPARE(text, expected);
    for (QPushButton *b : m_window->actionButtons())
        QCOMPARE(b->isEnabled(), !text.isEmpty());
}

QTEST_MAIN(TestBadFiles)
#include "TestBadFiles.moc"
