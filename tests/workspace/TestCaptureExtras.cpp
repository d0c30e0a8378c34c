/*
 * Tests the capture window FMStart and its helpers under QTest: line checks and status figures
 * from CaptureCheck, on-screen marking by CaptureHighlighter, file encodings, recovery copies left
 * by a killed helper process, function keys, drag-and-drop loading and the refusal of oversized
 * files. Each test function gets a fresh TestEnvironment and ScriptedDialogs from init, and
 * cleanup fails the test if any scripted dialog is still pending. Data-driven tests pair a _data
 * function that fills named columns with a body that fetches them. Tests comparing formatted
 * numbers switch the default locale to German and set it back to C at the end.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "WindowControls.h"

#include "platform/TextFile.h"
#include "session/Capture.h"
#include "session/CaptureCheck.h"
#include "session/RecoveryFile.h"
#include "workspace/CaptureHighlighter.h"
#include "workspace/FMStart.h"
#include "workspace/frmFrage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

class TestCaptureExtras : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void lineMarks_data();
    void lineMarks();
    void statusFigures_data();
    void statusFigures();
    void statusLineFollowsTheText();
    void figuresFollowEdits_data();
    void figuresFollowEdits();
    void linesOnScreenAreMarked();
    void fileEncoding_data();
    void fileEncoding();
    void recoveryAfterAKill();
    void recoveryWithSeveralClients();
    void functionKeysFollowTheEnablingRule();
    void droppedFileIsLoaded();
    void hugeFileIsRefused_data();
    void hugeFileIsRefused();

private:
    // Recreated for every test function by init; tests get their file paths from it through
    // path().
    std::unique_ptr<TestEnvironment> m_env;
    // Scripted answers for the window's dialogs, plus records of what was asked and shown
    // (fileRequests, messages, wait-cursor depths).
    std::unique_ptr<ScriptedDialogs> m_dialogs;
};

void TestCaptureExtras::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_dialogs = std::make_unique<ScriptedDialogs>();
}

void TestCaptureExtras::cleanup()
{
    // Checked before the reset, so a test that scripted a dialog the window never opened fails
    // here instead of passing silently.
    QCOMPARE(m_dialogs->pending(), 0);
    m_dialogs.reset();
    m_env.reset();
}

void TestCaptureExtras::lineMarks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("problem"); // a word of the reason; empty: not marked
    // Rows with an empty problem expect no reason at all; the others expect the reason to contain
    // the given word.
    QTest::addRow("valid EAN-13") << "4006381333931;1"
                                  << "";
    QTest::addRow("valid EAN-8") << "96385074;2"
                                 << "";
    QTest::addRow("EAN-13 wrong check digit") << "4006381333932;1"
                                              << "Prüfziffer";
    QTest::addRow("EAN-8 wrong check digit") << "96385075;1"
                                             << "Prüfziffer";
    // A short article number is accepted as it is, with no check digit test applied.
    QTest::addRow("article number, not an EAN") << "4711;3"
                                                << "";
    // A decimal comma and a negative quantity are both valid and leave the line unmarked.
    QTest::addRow("decimal comma") << "4711;2,5"
                                   << "";
    QTest::addRow("negative quantity") << "4711;-1"
                                       << "";
    QTest::addRow("no semicolon") << "4711"
                                  << "„;“";
    QTest::addRow("quantity with unit") << "4711;3 Stk"
                                        << "keine Zahl";
    QTest::addRow("empty quantity") << "4711;"
                                    << "keine Zahl";
    QTest::addRow("blank line") << "   "
                                << "";
    // A third field after the quantity is accepted, so remarks do not mark a line.
    QTest::addRow("reply remark after the quantity") << "4006381333931;1;Regal A-03"
                                                     << "";
}

void TestCaptureExtras::lineMarks()
{
    QFETCH(QString, line);
    QFETCH(QString, problem);
    // The reason is matched by substring, so fuller wording of a reason does not break these rows.
    const CaptureCheck::Line result = CaptureCheck::check(line);
    if (problem.isEmpty())
        QVERIFY2(result.problem.isEmpty(), qPrintable(result.problem));
    else
        QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
}

void TestCaptureExtras::statusFigures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("quantity");
    QTest::addColumn<int>("marked");
    QTest::addRow("empty") << "" << 0 << 0.0 << 0;
    // Trace: 3 + 1 gives 4.0 over two counted lines.
    QTest::addRow("two lines") << "4711;3\r\n4006381333931;1\r\n" << 2 << 4.0 << 0;
    // Trace: 2,5 − 1 + 0.5 = 2.0, so the comma and the dot are both read as a decimal separator.
    QTest::addRow("decimal and negative") << "1;2,5\r\n2;-1\r\n3;0.5" << 3 << 2.0 << 0;
    QTest::addRow("blank lines not counted") << "\r\n4711;1\r\n\r\n" << 1 << 1.0 << 0;
    // The "x" line counts as a line and as marked but adds nothing, so the sum is 2.0 from the
    // second line alone.
    QTest::addRow("unreadable quantity counted, not summed") << "4711;x\r\n4712;2\r\n" << 2 << 2.0 << 1;
}

void TestCaptureExtras::statusFigures()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(double, quantity);
    QFETCH(int, marked);
    const CaptureCheck::Figures f = CaptureCheck::figures(text);
    QCOMPARE(f.lines, lines);
    // QCOMPARE on doubles uses a fuzzy compare, so sums like 2,5 − 1 + 0.5 match despite rounding.
    QCOMPARE(f.quantity, quantity);
    QCOMPARE(f.marked, marked);

    // The window shows the same figures, and marks without changing the text.
    FMStart window;
    window.setCaptureText(text);
    // QTRY_COMPARE polls, because the label may update only after events are processed.
    QTRY_COMPARE(window.findChild<QLabel *>(QStringLiteral("laZeilen"))->text(), window.statusLinesText());
    // Only the leading count is checked, since the rest of the text depends on the locale and the
    // marked count.
    QVERIFY(window.statusLinesText().startsWith(QString::number(lines) + QLatin1Char(' ')));
    QCOMPARE(window.captureText(), text);
}

void TestCaptureExtras::statusLineFollowsTheText()
{
    // The German locale makes the sum show with a decimal comma, as in "3,5" below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FMStart window;
    window.show();
    auto *lines = window.findChild<QLabel *>(QStringLiteral("laZeilen"));
    auto *sum = window.findChild<QLabel *>(QStringLiteral("laMenge"));
    auto *server = window.findChild<QLabel *>(QStringLiteral("laServer"));
    QCOMPARE(server->text(), QStringLiteral("nicht verbunden"));

    window.setCaptureText(QStringLiteral("4711;2\r\n4712;1,5\r\n"));
    // Trace: 2 + 1,5 = 3,5 over two lines.
    QTRY_COMPARE(lines->text(), QStringLiteral("2 Zeilen"));
    QCOMPARE(sum->text(), QStringLiteral("Menge: 3,5"));
    ui(window).Text1->moveCursor(QTextCursor::End);

    // A code without a semicolon and with a wrong check digit is typed as a third line. The sum
    // rising from 3,5 to 4,5 shows it is counted with quantity 1 and also marked.
    QTest::keyClicks(ui(window).Text1, QStringLiteral("4006381333932"));
    QTest::keyClick(ui(window).Text1, Qt::Key_Return);
    QTRY_COMPARE(lines->text(), QStringLiteral("3 Zeilen, 1 fraglich"));
    QCOMPARE(sum->text(), QStringLiteral("Menge: 4,5"));

    // Clearing the text must reset both labels, down to "0 Zeilen" and a plain "0".
    window.setCaptureText(QString());
    QTRY_COMPARE(lines->text(), QStringLiteral("0 Zeilen"));
    QCOMPARE(sum->text(), QStringLiteral("Menge: 0"));
    QLocale::setDefault(QLocale::c());
}

namespace {

// The figures a window shows for its text when it counts the whole text afresh.
QString freshFigures(const QString &text)
{
    // A new window counts the whole text from scratch and serves as the reference for the
    // incrementally updated window.
    FMStart fresh;
    fresh.setCaptureText(text);
    // Lets any deferred recount run before the labels are read.
    QCoreApplication::processEvents();
    return fresh.statusLinesText() + QLatin1Char('|') + fresh.statusQuantityText();
}

QTextCursor cursorAt(QTextDocument *document, int block, int column)
{
    // Block numbers start at 0, and the column is counted in characters from the start of the
    // block.
    QTextCursor cursor(document->findBlockByNumber(block));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
    return cursor;
}

bool markedOnScreen(const QTextBlock &block)
{
    // The layout's format ranges are what the highlighter applied. A marked line must have exactly
    // one wave-underlined range covering the whole line without the block separator that
    // block.length() includes; for "4711" (length 5) that is start 0, length 4.
    const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
    return ranges.size() == 1 && ranges[0].start == 0 && ranges[0].length == block.length() - 1 &&
           ranges[0].format.underlineStyle() == QTextCharFormat::WaveUnderline;
}

} // namespace

void TestCaptureExtras::figuresFollowEdits_data()
{
    // An edit replaces the text from (block, column) to (block, column) with `insert`.
    QTest::addColumn<int>("fromBlock");
    QTest::addColumn<int>("fromColumn");
    QTest::addColumn<int>("toBlock");
    QTest::addColumn<int>("toColumn");
    QTest::addColumn<QString>("insert");
    // 150 lines numbered 4000 to 4149, where each i divisible by 4 gets quantity "x": 38
    // unreadable lines that must stay counted and marked after the paste.
    QString many;
    for (int i = 0; i < 150; ++i)
        many += QStringLiteral("%1;%2\n").arg(4000 + i).arg(i % 4 == 0 ? QStringLiteral("x")
                                                                       : QString::number(i));
    // In block 3, "4712;2,5", columns 5 to 8 select "2,5", which is replaced by an unreadable "x".
    QTest::addRow("quantity typed over") << 3 << 5 << 3 << 8 << "x";
    // An empty selection at column 4 of "4711;1" splits it into "4711" and ";1".
    QTest::addRow("line broken in two") << 0 << 4 << 0 << 4 << "\n";
    // Column 6 is the end of "4711;1", so deleting up to block 1 column 0 removes only the line
    // break.
    QTest::addRow("two lines joined") << 0 << 6 << 1 << 0 << "";
    QTest::addRow("lines deleted across") << 1 << 2 << 4 << 1 << "";
    QTest::addRow("many lines pasted in the middle") << 2 << 0 << 2 << 0 << many;
    QTest::addRow("many lines pasted over several") << 1 << 3 << 5 << 2 << many;
    QTest::addRow("everything removed") << 0 << 0 << 6 << 0 << "";
}

void TestCaptureExtras::figuresFollowEdits()
{
    QFETCH(int, fromBlock);
    QFETCH(int, fromColumn);
    QFETCH(int, toBlock);
    QFETCH(int, toColumn);
    QFETCH(QString, insert);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FMStart window;
    window.show();
    const QString before = QStringLiteral("4711;1\r\n4006381333932;2\r\n\r\n4712;2,5\r\nabc\r\n4713;3\r\n");
    window.setCaptureText(before);
    QTextDocument *document = ui(window).Text1->document();
    QTextCursor edit = cursorAt(document, fromBlock, fromColumn);
    // The anchor stays at the start and the position moves to the end, so insertText replaces the
    // selection, or just inserts when both points are equal.
    edit.setPosition(cursorAt(document, toBlock, toColumn).position(), QTextCursor::KeepAnchor);
    edit.insertText(insert);
    // Each edit is compared with a fresh full count of the resulting text, so the rows need no
    // hand-computed figures.
    QTRY_COMPARE(window.statusLinesText() + QLatin1Char('|') + window.statusQuantityText(),
                 freshFigures(window.captureText()));

    // Undone, the figures are those of the text before.
    document->undo();
    QCOMPARE(window.captureText(), before);
    // Trace for the text before: five non-blank lines, with the wrong check digit and "abc"
    // marked; the sum is 1 + 2 + 2,5 + 3 = 8,5, with "abc" adding nothing.
    QTRY_COMPARE(window.statusLinesText() + QLatin1Char('|') + window.statusQuantityText(),
                 QStringLiteral("5 Zeilen, 2 fraglich|Menge: 8,5"));
    QLocale::setDefault(QLocale::c());
}

void TestCaptureExtras::linesOnScreenAreMarked()
{
    FMStart window;
    window.show();
    // The test is about lines on screen, so it waits until the window is actually exposed before
    // checking any marks.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QString text = QStringLiteral("4006381333932;1\r\n");
    // 400 lines in all: block 0 has a wrong check digit and block 300 lacks the semicolon, so both
    // should be marked.
    for (int i = 1; i < 400; ++i)
        text += i == 300 ? QStringLiteral("4711\r\n") : QStringLiteral("4711;%1\r\n").arg(i);
    window.setCaptureText(text);
    QTextDocument *document = ui(window).Text1->document();
    // Block 0 is visible at the top and is marked; block 1 is valid and must have no format at
    // all.
    QTRY_VERIFY(markedOnScreen(document->findBlockByNumber(0)));
    QVERIFY(!markedOnScreen(document->findBlockByNumber(1)));
    // Why a line is marked is known also for a line not yet on screen.
    QVERIFY(CaptureHighlighter::problemOf(document->findBlockByNumber(300)).contains(QStringLiteral("„;“")));
    QVERIFY(CaptureHighlighter::problemOf(document->findBlockByNumber(1)).isEmpty());

    // A line scrolled into view is marked; a marked line corrected loses its mark.
    ui(window).Text1->setTextCursor(QTextCursor(document->findBlockByNumber(300)));
    ui(window).Text1->ensureCursorVisible();
    QTRY_VERIFY(markedOnScreen(document->findBlockByNumber(300)));
    QVERIFY(!markedOnScreen(document->findBlockByNumber(301)));
    ui(window).Text1->moveCursor(QTextCursor::EndOfBlock);
    // Appending ";2" turns block 300 into a valid line, after which all of its format ranges must
    // go.
    QTest::keyClicks(ui(window).Text1, QStringLiteral(";2"));
    QTRY_VERIFY(document->findBlockByNumber(300).layout()->formats().isEmpty());
    QCOMPARE(window.captureText(),
             QString(text).replace(QStringLiteral("4711\r\n"), QStringLiteral("4711;2\r\n")));
}

void TestCaptureExtras::fileEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addRow("ascii") << QByteArray("4711;1\r\n") << "4711;1\r\n";
    // Each row pairs raw file bytes with the text the window must show. Rows whose bytes lack a
    // final line break still expect one appended.
    QTest::addRow("Windows-1252 umlauts") << QByteArray("K\xE4se;1\r\n") << "Käse;1\r\n";
    QTest::addRow("UTF-8 umlauts") << QByteArray("K\xC3\xA4se;1\r\n") << "Käse;1\r\n";
    QTest::addRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF"
                                                   "4711;1\r\n")
                                     << "4711;1\r\n";
    QTest::addRow("UTF-8 euro") << QByteArray("\xE2\x82\xAC;1") << "€;1\r\n";
    QTest::addRow("Windows-1252 euro") << QByteArray("\x80;1") << "€;1\r\n";
    QTest::addRow("broken UTF-8 read as Windows-1252") << QByteArray("\xC3(;1") << "Ã(;1\r\n";
}

void TestCaptureExtras::fileEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = m_env->path(QStringLiteral("datei.csv"));
    // The bytes are written unchanged, so the window's loader alone decides how to decode them.
    QVERIFY(TextFile::writeAll(path, bytes));
    FMStart window;
    QVERIFY(window.loadCaptureFile(path));
    QCOMPARE(window.captureText(), text);
}

namespace {

// A running client that has typed `text` and kept it in its recovery copy.
std::unique_ptr<QProcess> startTypingClient(const QString &text)
{
    // Starts the RecoveryHarness program from the test binary's folder with the text as its only
    // argument.
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the helper run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program->setProcessEnvironment(environment);
    program->start(QCoreApplication::applicationDirPath() + QStringLiteral("/RecoveryHarness"), {text});
    // The caller's QVERIFY on the result turns a failed start into a test failure.
    if (!program->waitForStarted())
        return nullptr;
    QByteArray output;
    // Polls in 50 ms steps, up to 400 times (about 20 seconds), collecting output because "bereit"
    // may arrive split across reads.
    for (int i = 0; i < 400 && !output.contains("bereit"); ++i) {
        program->waitForReadyRead(50);
        output += program->readAllStandardOutput();
    }
    if (!output.contains("bereit")) {
        // On timeout, prints both the standard output and the standard error so the failure can be
        // diagnosed.
        qWarning("%s", QByteArray(output + program->readAllStandardError()).constData());
        return nullptr;
    }
    return program;
}

void killClient(QProcess *program)
{
    program->kill(); // SIGKILL: no exit path runs
    // Waits for the process to die so its copy is truly left behind before anything inspects it.
    program->waitForFinished();
}

QStringList textsOf(const QList<RecoveryFile::Copy> &copies)
{
    // Keeps the order of leftBehind(), which the callers compare against.
    QStringList texts;
    for (const RecoveryFile::Copy &copy : copies)
        texts.append(copy.text);
    return texts;
}

} // namespace

void TestCaptureExtras::recoveryAfterAKill()
{
    const std::unique_ptr<QProcess> client =
        startTypingClient(QStringLiteral("4006381333931\n4711;3\nKäse\n"));
    QVERIFY(client);
    killClient(client.get());
    // What was typed is the user's alone: the copies and their folder.
    const QList<RecoveryFile::Copy> left = RecoveryFile::leftBehind();
    QCOMPARE(left.size(), 1);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The User bits describe the current user and repeat the owner bits for the user's own file,
    // so they are masked out. What remains must be exactly owner read and write.
    QCOMPARE(QFile::permissions(left[0].path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    // The folder also needs owner execute, without which the directory cannot be entered.
    QCOMPARE(QFile::permissions(RecoveryFile::folder()) &
                 ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             ownerOnly | QFileDevice::ExeOwner);

    FMStart window; // the next start
    // A new window offers the left-behind copy through this action but does not load it yet.
    QVERIFY(ui(window).mWiederherstellen->isVisible());
    QVERIFY(window.captureText().isEmpty()); // nothing restored until asked
    ui(window).mWiederherstellen->trigger();
    const QString restored = QStringLiteral("4006381333931;1\r\n4711;3\r\nKäse;1\r\n");
    QCOMPARE(window.captureText(), restored);

    // Taken over: it is this client's copy now, and nothing is offered any more.
    QCOMPARE(QString::fromUtf8(*TextFile::readAll(RecoveryFile::currentPath())), restored);
    QCOMPARE(QFile::permissions(RecoveryFile::currentPath()) &
                 ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             ownerOnly);
    QVERIFY(RecoveryFile::leftBehind().isEmpty());
    QVERIFY(!ui(window).mWiederherstellen->isVisible());
    FMStart fresh;
    // Another new window sees nothing left to offer.
    QVERIFY(!ui(fresh).mWiederherstellen->isVisible());
}

void TestCaptureExtras::recoveryWithSeveralClients()
{
    // Two clients run at once: each keeps its own copy, neither touches the other's.
    const std::unique_ptr<QProcess> first = startTypingClient(QStringLiteral("1111;1\n"));
    QVERIFY(first);
    const std::unique_ptr<QProcess> second = startTypingClient(QStringLiteral("2222;2\n"));
    QVERIFY(second);
    QStringList kept;
    // Reads every copy in the folder and sorts them, since directory order says nothing about
    // start order.
    for (const QFileInfo &file :
         QDir(RecoveryFile::folder()).entryInfoList({QStringLiteral("erfassung*.txt")}))
        kept.append(QString::fromUtf8(*TextFile::readAll(file.absoluteFilePath())));
    kept.sort();
    QCOMPARE(kept, (QStringList{"1111;1\r\n", "2222;2\r\n"}));
    {
        // Scoped, so this third window is destroyed before the clients are killed.
        FMStart window; // a third client: the copies of running clients are not offered
        QVERIFY(!ui(window).mWiederherstellen->isVisible());
    }

    killClient(first.get());
    QCOMPARE(textsOf(RecoveryFile::leftBehind()), QStringList{"1111;1\r\n"});
    killClient(second.get());
    // After the second client is killed, its copy is listed before the first one.
    QCOMPARE(textsOf(RecoveryFile::leftBehind()), (QStringList{"2222;2\r\n", "1111;1\r\n"})); // newest first

    // Both are offered, the newest first; the user picks the older one.
    FMStart window;
    QVERIFY(ui(window).mWiederherstellen->isVisible());
    QStringList offered;
    // The callback records every choice the dialog offers, picks index 1, the older copy since the
    // newest is listed first, and confirms with OK.
    m_dialogs->expectModal(
        [&](QWidget *w) {
            auto *question = static_cast<frmFrage *>(w);
            for (int i = 0; i < questionUi(*question).cmbAntwort->count(); ++i)
                offered.append(questionUi(*question).cmbAntwort->itemText(i));
            questionUi(*question).cmbAntwort->setCurrentIndex(1);
            QTest::mouseClick(questionUi(*question).OKButton, Qt::LeftButton);
        },
        QStringLiteral("frmFrage"));
    ui(window).mWiederherstellen->trigger();
    QCOMPARE(offered.size(), 2);
    // Entries start with their number and end with their line count; the "1: " entry ends in "1
    // Zeile".
    QVERIFY2(offered.at(0).startsWith(QStringLiteral("1: ")) &&
                 offered.at(0).endsWith(QStringLiteral("1 Zeile")),
             qPrintable(offered.at(0)));
    QCOMPARE(window.captureText(), QStringLiteral("1111;1\r\n"));
    QCOMPARE(textsOf(RecoveryFile::leftBehind()), QStringList{"2222;2\r\n"});
    // The action stays visible because the other copy is still on offer.
    QVERIFY(ui(window).mWiederherstellen->isVisible());
}

void TestCaptureExtras::functionKeysFollowTheEnablingRule()
{
    FMStart window;
    window.show();
    // The window must be active for the function keys to reach it.
    QApplication::setActiveWindow(&window);
    QVERIFY(ui(window).BUArtikel->toolTip().endsWith(QStringLiteral("(F5)")));
    QCOMPARE(ui(window).BUArtikel->text(), QStringLiteral("Artikeletiketten"));
    QVERIFY(ui(window).BUTest->toolTip().contains(QStringLiteral("F7")));

    // F4 saves (always enabled); F5 does nothing while the text is empty.
    m_dialogs->expectSaveFile(std::nullopt);
    QTest::keyClick(ui(window).Text1, Qt::Key_F4);
    QTest::keyClick(ui(window).Text1, Qt::Key_F5);
    // Exactly one file request came from F4, and F5 showed nothing, since the text is empty.
    QCOMPARE(m_dialogs->fileRequests.size(), 1);
    QCOMPARE(m_dialogs->messages.size(), 0);
    QCOMPARE(ui(window).Text1->accessibleName(), QStringLiteral("Erfassung"));
}

void TestCaptureExtras::droppedFileIsLoaded()
{
    const QString path = m_env->path(QStringLiteral("scan.csv"));
    QVERIFY(TextFile::writeAll(path, "4711;2\r\n"));
    FMStart window;
    window.show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the editor's viewport, where the text edit receives them.
    QApplication::sendEvent(ui(window).Text1->viewport(), &enter);
    // The drag enter must be accepted, or a real drop would never reach the widget.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ui(window).Text1->viewport(), &drop);
    QCOMPARE(window.captureText(), QStringLiteral("4711;2\r\n"));

    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(m_env->path(QStringLiteral("bild.png")))});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    // A non-text file is refused before any loading, so the file need not even exist.
    QApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());
}

void TestCaptureExtras::hugeFileIsRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("refused");
    // 64 MiB is 67,108,864 bytes; the rows test one byte beyond it and 1 GiB, 1,073,741,824 bytes.
    const qint64 limit = 64 * 1024 * 1024;
    QTest::addRow("small file, open dialog") << qint64(8) << false << false;
    QTest::addRow("beyond the limit, open dialog") << limit + 1 << false << true;
    QTest::addRow("beyond the limit, dropped") << limit + 1 << true << true;
    QTest::addRow("a gigabyte, dropped") << qint64(1024) * 1024 * 1024 << true << true;
}

void TestCaptureExtras::hugeFileIsRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, dropped);
    QFETCH(bool, refused);
    const QString path = m_env->path(QStringLiteral("gross.csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("4712;5\r\n") == 8);
        QVERIFY(file.resize(size)); // sparse: no time or disk spent on the test's side
    }
    FMStart window;
    window.show();
    // Text set beforehand shows that a refused file leaves the capture unchanged.
    window.setCaptureText(QStringLiteral("4711;1\r\n"));
    if (!dropped)
        m_dialogs->expectOpenFile(path);
    if (refused)
        m_dialogs->expectMessage(MessageResult::Ok, QStringLiteral("KORVEL MDE-Gerät"));
    if (dropped) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui(window).Text1->viewport(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui(window).Text1->viewport(), &drop);
    } else {
        QTest::mouseClick(ui(window).BUDatei, Qt::LeftButton);
    }

    // Both paths show the wait cursor exactly once, unnested, and take it down again whether or
    // not the file is refused.
    QCOMPARE(m_dialogs->maxWaitCursorDepth, 1);
    QCOMPARE(m_dialogs->waitCursorDepth, 0);
    if (!refused) {
        QCOMPARE(window.captureText(), QStringLiteral("4712;5\r\n"));
        return;
    }
    QCOMPARE(window.captureText(), QStringLiteral("4711;1\r\n"));
    // value(0) gives a default Shown if no message was recorded, so the checks below fail instead
    // of indexing out of range.
    const ScriptedDialogs::Shown box = m_dialogs->messages.value(0);
    QCOMPARE(box.icon, MessageIcon::Critical);
    // The message names the file with the platform's native separators.
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(path)), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("MiB")) || box.text.contains(QStringLiteral("GiB")),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Die Erfassung bleibt unverändert.")), qPrintable(box.text));
}

QTEST_MAIN(TestCaptureExtras)
#include "TestCaptureExtras.moc"
