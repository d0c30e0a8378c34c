#include "OrderTestSupport.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"
#include "TestSession.h"
#include "WindowControls.h"

#include "platform/CacheFactory.h"
#include "platform/TextFile.h"
#include "session/ArticleInfo.h"
#include "session/ArticleLookup.h"
#include "session/Connection.h"
#include "session/DeviceTransfer.h"
#include "session/SessionValues.h"
#include "workspace/ArticleColumn.h"
#include "workspace/FMStart.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

// The column beside the capture text against a real server: its rows stand beside
// their lines whatever changed the text, it asks the server in batches and once per
// article, waits for the window's own server work, and never shows a box.
class TestArticleColumn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rowsStandBesideTheirLines();
    void oneCallForManyNewLinesNoneForKnownOnes();
    void shownAndHiddenFromTheMenuAndKept();
    void unreachableServerIsSaidOnceInTheHeader();
    void waitsForAnArticleActionAndAsksItsArticlesAgain();
    void loginToAnotherCompanyStartsAfresh();

private:
    ArticleColumn *column() const
    {
        return m_window->findChild<ArticleColumn *>(QStringLiteral("Artikelspalte"));
    }
    QLabel *header() const { return m_window->findChild<QLabel *>(QStringLiteral("laArtikelspalte")); }
    QAction *menuEntry() const { return m_window->findChild<QAction *>(QStringLiteral("mArtikelspalte")); }
    QList<AuditEntry> lookups()
    {
        return OrderTest::calls(*m_server, m_seq, QStringLiteral("Tarvok.Main"),
                                QStringLiteral("ArtikelInfo"));
    }
    void loadFile(const QByteArray &content);
    // Every line in the editor's viewport has its row, level with it (by the widgets'
    // geometry on screen), with the key of its text; empty when so.
    QString misaligned() const;
    // What the window shows of the column is what a fresh paint of it gives: the rows
    // it scrolled by pixels are the rows it would paint now. Empty when so.
    QString staleOnScreen() const;
    const ArticleColumn::Row *rowOfLine(const QList<ArticleColumn::Row> &rows, int line) const;

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FMStart> m_window;
    qint64 m_seq = 0;
};

void TestArticleColumn::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(logInOnce(m_server->connectionString()));
}

void TestArticleColumn::init()
{
    if (!m_server->isRunning())
        QVERIFY(m_server->restart());
    m_server->clearFaults();
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
    resetSession();
    SessionValues &s = session();
    pointSessionAtPort(m_server->port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");
    m_window = std::make_unique<FMStart>();
    m_window->resize(1040, 400);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_seq = m_server->lastAuditSeq();
    // The test environment keeps the column off; these tests are about it.
    QVERIFY(!column()->isShown());
    column()->lookup().setPauseMs(50);
    column()->lookup().setRetryMs(200);
    menuEntry()->setChecked(true);
    QVERIFY(column()->isShown());
}

void TestArticleColumn::cleanup()
{
    m_window.reset();
    Disconnect();
    resetSession();
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestArticleColumn::loadFile(const QByteArray &content)
{
    const QString path = m_env->path(QStringLiteral("scan.csv"));
    QVERIFY(TextFile::writeAll(path, content));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ui(*m_window).Text1->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ui(*m_window).Text1->viewport(), &drop);
}

const ArticleColumn::Row *TestArticleColumn::rowOfLine(const QList<ArticleColumn::Row> &rows, int line) const
{
    for (const ArticleColumn::Row &row : rows) {
        if (row.line == line)
            return &row;
    }
    return nullptr;
}

QString TestArticleColumn::misaligned() const
{
    QPlainTextEdit *text = ui(*m_window).Text1;
    const QList<ArticleColumn::Row> rows = column()->rows();
    const QRect viewport(text->viewport()->mapToGlobal(QPoint(0, 0)), text->viewport()->size());
    int onScreen = 0;
    for (QTextBlock block = text->document()->firstBlock(); block.isValid(); block = block.next()) {
        QTextCursor start(block);
        QTextCursor end(block);
        end.movePosition(QTextCursor::EndOfBlock);
        // Where the editor draws the line's first and last character.
        const int top = text->viewport()->mapToGlobal(text->cursorRect(start).topLeft()).y();
        const int bottom = text->viewport()->mapToGlobal(text->cursorRect(end).bottomLeft()).y();
        if (bottom < viewport.top() || top > viewport.bottom())
            continue;
        ++onScreen;
        const ArticleColumn::Row *row = rowOfLine(rows, block.blockNumber());
        if (!row)
            return QStringLiteral("line %1 has no row").arg(block.blockNumber());
        const QRect rect(column()->mapToGlobal(row->rect.topLeft()), row->rect.size());
        // Level with the line, and as high as it at least (the last one may reach
        // into the text's bottom margin).
        if (qAbs(rect.top() - top) > 3 || rect.bottom() < bottom - 3 ||
            rect.height() > 2 * (bottom - top + 1))
            return QStringLiteral("line %1 at %2..%3, its row at %4..%5")
                .arg(block.blockNumber())
                .arg(top)
                .arg(bottom)
                .arg(rect.top())
                .arg(rect.bottom());
        if (row->key != ArticleKeys::ofLine(block.text()))
            return QStringLiteral("line %1 (%2) has the row of %3")
                .arg(block.blockNumber())
                .arg(block.text(), row->key);
    }
    if (onScreen != rows.size())
        return QStringLiteral("%1 lines on screen, %2 rows").arg(onScreen).arg(rows.size());
    return QString();
}

QString TestArticleColumn::staleOnScreen() const
{
    // Paint what is due, then read the window's pixels back.
    QCoreApplication::processEvents();
    QWidget *window = column()->window();
    const QPoint at = column()->mapTo(window, QPoint(0, 0));
    const QImage shown =
        window->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), column()->width(), column()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = column()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != fresh.size())
        return QStringLiteral("window shows %1x%2, the column is %3x%4")
            .arg(shown.width())
            .arg(shown.height())
            .arg(fresh.width())
            .arg(fresh.height());
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) != fresh.pixel(x, y))
                return QStringLiteral("pixel %1,%2 differs from a fresh paint").arg(x).arg(y);
        }
    }
    return QString();
}

// Typing, Enter, Shift+Enter, pasting,
// deleting lines, a file load, a device read and scrolling: each row stays beside its
// line and names its article.
void TestArticleColumn::rowsStandBesideTheirLines()
{
    QPlainTextEdit *text = ui(*m_window).Text1;
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("10001"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("99999;2"));
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(text, QStringLiteral("10002;3"));
    QTest::keyClick(text, Qt::Key_Return);
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));
    // Answered: the names, and "unbekannt" for the unknown article.
    QTRY_VERIFY(rowOfLine(column()->rows(), 0) && rowOfLine(column()->rows(), 0)->info);
    QTRY_VERIFY(rowOfLine(column()->rows(), 1)->info);
    QCOMPARE(rowOfLine(column()->rows(), 0)->info->name, QStringLiteral("K\u00e4se Gouda jung 250 g"));
    QCOMPARE(rowOfLine(column()->rows(), 1)->state, QStringLiteral("unbekannt"));
    QCOMPARE(column()->rowName(0), QStringLiteral("Zeile 1: 10001, K\u00e4se Gouda jung 250 g, 8,99 \u20ac, "
                                                  "1 kg = 35,96 \u20ac, Regal A-01-1, aktiv"));
    // A screen reader sees the rows as the items of a list, with these names.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(column());
    QVERIFY(list);
    QCOMPARE(list->childCount(), column()->rows().size());
    QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("Zeile 2: 99999, Artikel unbekannt"));

    QGuiApplication::clipboard()->setText(QStringLiteral("10003;1\n10004;1\n10005;1\n"));
    QTextCursor top(text->document());
    text->setTextCursor(top);
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(text->document()->blockCount(), 7);
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));

    // The two first lines deleted: the rows move up with the text.
    QTextCursor two(text->document());
    two.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
    text->setTextCursor(two);
    QTest::keyClick(text, Qt::Key_Delete);
    QCOMPARE(text->document()->firstBlock().text(), QStringLiteral("10005;1"));
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));

    QByteArray file;
    for (int i = 0; i < 200; ++i)
        file += QByteArray::number(10001 + i % 50) + ";1\r\n";
    loadFile(file);
    QCOMPARE(text->document()->blockCount(), 201);
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum() / 2);
    QVERIFY(column()->rows().value(0).line > 50);
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));
    // Lines typed at the end scroll the text; the column moves its pixels along and
    // paints only what comes into view, which must look as a full paint would.
    QTRY_VERIFY(rowOfLine(column()->rows(), 200) && rowOfLine(column()->rows(), 199)->info);
    text->moveCursor(QTextCursor::End);
    for (const char *line : {"10001;1", "99999", "10002;2", "10003"}) {
        QTest::keyClicks(text, QString::fromLatin1(line));
        QTest::keyClick(text, Qt::Key_Return);
        QVERIFY2(staleOnScreen().isEmpty(), qPrintable(staleOnScreen()));
    }
    QTRY_VERIFY(rowOfLine(column()->rows(), 201) && rowOfLine(column()->rows(), 201)->info);
    QVERIFY2(staleOnScreen().isEmpty(), qPrintable(staleOnScreen()));
    // A line that turns questionable while typed, and good again: its row alone changes.
    QTest::keyClicks(text, QStringLiteral("10004;x"));
    QCOMPARE(rowOfLine(column()->rows(), 204)->state, QStringLiteral("fraglich"));
    QVERIFY2(staleOnScreen().isEmpty(), qPrintable(staleOnScreen()));
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_1);
    QCOMPARE(rowOfLine(column()->rows(), 204)->state, QStringLiteral("aktiv"));
    QVERIFY2(staleOnScreen().isEmpty(), qPrintable(staleOnScreen()));
    // Two lines replaced by two others: no line moves, both rows change.
    QTextCursor pair(text->document()->findBlockByNumber(200));
    pair.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor);
    pair.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    text->setTextCursor(pair);
    QGuiApplication::clipboard()->setText(QStringLiteral("1000x;1\n10002;y"));
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(rowOfLine(column()->rows(), 201)->state, QStringLiteral("fraglich"));
    QVERIFY2(staleOnScreen().isEmpty(), qPrintable(staleOnScreen()));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->value() - 7);
    QVERIFY2(staleOnScreen().isEmpty(), qPrintable(staleOnScreen()));
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));

    // A device read replaces the text; its articles are asked at once.
    const QString transfer = m_env->path(QStringLiteral("DATEN.TXT"));
    const QString scans = m_env->path(QStringLiteral("scans.csv"));
    QVERIFY(TextFile::writeAll(scans, "10010;1\r\n10011;2\r\n"));
    DeviceTransfer::writeSettings({QLatin1Char('"') + builtProgram("mde-transfer") +
                                       QStringLiteral("\" --delay 100 --scans \"") + scans +
                                       QStringLiteral("\" \"") + transfer + QLatin1Char('"'),
                                   transfer});
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVL MDE-Ger\u00e4t"));
    QTest::mouseClick(ui(*m_window).BULesen, Qt::LeftButton);
    QTRY_COMPARE(m_window->captureText(), QStringLiteral("10010;1\r\n10011;2\r\n"));
    QVERIFY2(misaligned().isEmpty(), qPrintable(misaligned()));
    QTRY_VERIFY(rowOfLine(column()->rows(), 1) && rowOfLine(column()->rows(), 1)->info);
    QCOMPARE(rowOfLine(column()->rows(), 1)->info->article, QStringLiteral("10011"));
    QVERIFY(m_dialogs->messages.size() == 1);
}

// A file of 1,000 new articles is one call; lines of articles already known ask
// nothing more. The audit counts the keys.
void TestArticleColumn::oneCallForManyNewLinesNoneForKnownOnes()
{
    QByteArray file;
    for (int i = 0; i < 1000; ++i)
        file += QByteArray::number(10001 + i) + ";1\r\n";
    loadFile(file);
    QCOMPARE(ui(*m_window).Text1->document()->blockCount(), 1001);
    QTRY_COMPARE(lookups().size(), 1);
    QCOMPARE(lookups().at(0).arguments.value(1), QStringLiteral("1000 Schl\u00fcssel"));
    QTRY_VERIFY(column()->rows().value(0).info);

    QPlainTextEdit *text = ui(*m_window).Text1;
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral("10007;5"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("10900;1"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::qWait(400);
    QCOMPARE(lookups().size(), 1);
    const QList<ArticleColumn::Row> rows = column()->rows();
    QVERIFY(rowOfLine(rows, 1001) && rowOfLine(rows, 1001)->info);
    QCOMPARE(rowOfLine(rows, 1001)->state, QStringLiteral("unbekannt"));
    QCOMPARE(column()->rowName(1001), QStringLiteral("Zeile 1002: 10900, Artikel unbekannt"));
}

// The menu entry and its keys hide and show the column; the choice is kept for the
// next start. Hidden, it asks nothing.
void TestArticleColumn::shownAndHiddenFromTheMenuAndKept()
{
    QCOMPARE(menuEntry()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    ui(*m_window).Text1->setFocus();
    QTest::keyClick(ui(*m_window).Text1, Qt::Key_I, Qt::ControlModifier);
    QVERIFY(!column()->isShown());
    QVERIFY(!column()->isVisible() && !header()->isVisible());
    QVERIFY(column()->rows().isEmpty());
    QCOMPARE(ui(*m_window).Text1->toPlainText(), QString()); // the keys typed nothing
    QTest::keyClicks(ui(*m_window).Text1, QStringLiteral("10001;1"));
    QTest::qWait(300);
    QCOMPARE(lookups().size(), 0);

    m_window.reset();
    m_window = std::make_unique<FMStart>();
    m_window->show();
    QVERIFY(!column()->isShown());
    menuEntry()->trigger();
    QVERIFY(column()->isShown() && column()->isVisible());
    m_window.reset();
    m_window = std::make_unique<FMStart>();
    QVERIFY(column()->isShown());
}

// No box, ever: the header says once that the server cannot be reached, and the
// column fills in when it is back.
void TestArticleColumn::unreachableServerIsSaidOnceInTheHeader()
{
    const QString normal = header()->text();
    m_server->kill();
    QTest::keyClicks(ui(*m_window).Text1, QStringLiteral("10002;1"));
    QTRY_VERIFY(header()->text() != normal);
    QVERIFY2(header()->text().contains(QStringLiteral("nicht erreichbar")), qPrintable(header()->text()));
    QTest::qWait(500); // several retries meanwhile
    QCOMPARE(m_dialogs->messages.size(), 0);
    QCOMPARE(session().BusyCount, 0);
    QVERIFY(!column()->rows().value(0).info);

    QVERIFY(m_server->restart());
    QTRY_COMPARE_WITH_TIMEOUT(header()->text(), normal, 10000);
    QTRY_VERIFY(column()->rows().value(0).info);
    QCOMPARE(column()->rows().value(0).info->article, QStringLiteral("10002"));
    QCOMPARE(m_dialogs->messages.size(), 0);
}

// A lookup due while "Artikel aktivieren" waits for the server goes after it; then the
// capture's articles are asked again and show their new state.
void TestArticleColumn::waitsForAnArticleActionAndAsksItsArticlesAgain()
{
    m_server->sql(
        QStringLiteral("UPDATE artikel SET aktiv = 'N' WHERE firma = '1' AND nummer IN ('10017', '10018')"));
    QPlainTextEdit *text = ui(*m_window).Text1;
    QTest::keyClicks(text, QStringLiteral("10017;1"));
    QTest::keyClick(text, Qt::Key_Return);
    QTRY_VERIFY(column()->rows().value(0).info);
    QCOMPARE(column()->rows().value(0).state, QStringLiteral("inaktiv"));
    const int before = int(lookups().size());

    QVERIFY(m_server->setFault(
        FaultSpec::delay(QStringLiteral("Tarvok.Main"), QStringLiteral("ArtikelAktivieren"), 3000)));
    QTest::keyClicks(text, QStringLiteral("10018;1"));
    int duringAction = -1;
    QTimer::singleShot(1000, this, [&] { duringAction = int(lookups().size()); });
    m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Ger\u00e4t"));
    QTest::keyClick(text, Qt::Key_F9);
    QTRY_VERIFY(duringAction >= 0);
    QCOMPARE(duringAction, before);

    QTRY_COMPARE(column()->rows().value(0).state, QStringLiteral("aktiv"));
    QTRY_VERIFY(column()->rows().value(1).info);
    QCOMPARE(column()->rows().value(1).state, QStringLiteral("aktiv"));
    QCOMPARE(m_dialogs->messages.size(), 1);
}

// What one company's articles are never shows for another's: after a login to company
// 2 the same article number is asked again and answered with company 2's article.
void TestArticleColumn::loginToAnotherCompanyStartsAfresh()
{
    m_server->sql(
        QStringLiteral("INSERT INTO artikel (firma, nummer, ean, name, aktiv, acod, regal, etikett, "
                       "vkpreis) VALUES ('2', '10001', '', 'Artikel der Firma 2', 'J', '', 'Regal Z', '', "
                       "100)"));
    QVERIFY(m_server->addUser(QStringLiteral("ZWE"), QStringLiteral("zwei"), QStringLiteral("2")));
    QTest::keyClicks(ui(*m_window).Text1, QStringLiteral("10001;1"));
    QTRY_VERIFY(column()->rows().value(0).info);
    QCOMPARE(column()->rows().value(0).info->name, QStringLiteral("K\u00e4se Gouda jung 250 g"));

    {
        CacheFactory other;
        QVERIFY(other.Connect(m_server->connectionString()));
        QCOMPARE(logInTo(other, QStringLiteral("zwei"), QStringLiteral("2")), QStringLiteral("ZWE"));
    }
    SessionValues &s = session();
    s.SessionCompany = QStringLiteral("2");
    s.SessionUser = QStringLiteral("ZWE");
    s.SessionUserDisplay = QStringLiteral("ZWE|Zweite Firma");
    const auto shownName = [this] {
        const ArticleInfo *info = column()->rows().value(0).info;
        return info ? info->name : QString();
    };
    QTRY_COMPARE(shownName(), QStringLiteral("Artikel der Firma 2"));
    QCOMPARE(lookups().last().company, QStringLiteral("2"));
    QCOMPARE(m_dialogs->messages.size(), 0);
    // The tests after this one work as MUS again.
    QVERIFY(logInOnce(m_server->connectionString()));
}

QTEST_MAIN(TestArticleColumn)
#include "TestArticleColumn.moc"
