// The main window with a 100,000-line capture: loading a file into Text1, saving it
// back, and Enter completion at the end of the text. Each figure has its baseline
// under the same name with "|baseline"; bench_ratios divides the medians.

#include "BenchSupport.h"

#include "platform/TextFile.h"
#include "session/Capture.h"
#include "session/SessionValues.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

namespace {

constexpr int Lines = 100000;

struct Files
{
    QTemporaryDir dir;
    QString capture = dir.filePath(QStringLiteral("erfassung.csv"));
    QString saved = dir.filePath(QStringLiteral("gespeichert.csv"));
    Files() { TextFile::writeAll(capture, Bench::captureFile(Lines)); }
};

Files &files()
{
    static Files f;
    return f;
}

// A shown main window, as the user has it.
std::unique_ptr<FMStart> openWindow()
{
    auto window = std::make_unique<FMStart>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not shown");
    return window;
}

void settle()
{
    QCoreApplication::processEvents();
}

// --- loading

void load(benchmark::State &state)
{
    std::unique_ptr<FMStart> window = openWindow();
    for (auto _ : state) {
        window->loadCaptureFile(files().capture);
        settle();
    }
    if (window->findChild<QPlainTextEdit *>(QStringLiteral("Text1"))->document()->blockCount() < Lines)
        state.SkipWithError("not loaded");
}

// The part of loading before the editor: read, decode, line ends.
void loadDecodeOnly(benchmark::State &state)
{
    for (auto _ : state) {
        const QByteArray bytes = *TextFile::readAll(files().capture);
        benchmark::DoNotOptimize(
            Capture::toEditorText(Capture::fromLoadedFile(Capture::decodeLoadedFile(bytes))));
    }
}

// Qt's editor alone, without the window's line marks and figures: what any program
// pays to show the same text.
void loadBareEditor(benchmark::State &state)
{
    QPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        qWarning("window not shown");
    const QString text = Capture::toEditorText(
        Capture::fromLoadedFile(Capture::decodeLoadedFile(*TextFile::readAll(files().capture))));
    for (auto _ : state) {
        editor.setPlainText(text);
        settle();
    }
}

void loadBaseline(benchmark::State &state)
{
    const std::string path = files().capture.toStdString();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(
            Bench::decode1252Table(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
    }
}

// --- saving

void save(benchmark::State &state)
{
    std::unique_ptr<FMStart> window = openWindow();
    window->loadCaptureFile(files().capture);
    settle();
    for (auto _ : state) {
        // What BUSpeich does after the file dialog.
        QByteArray bytes;
        Capture::SaveProblem problem;
        if (!Capture::toSavedFile(window->captureText(), &bytes, &problem) ||
            !TextFile::writeAll(files().saved, bytes))
            state.SkipWithError("not saved");
    }
}

void saveBaseline(benchmark::State &state)
{
    std::unique_ptr<FMStart> window = openWindow();
    window->loadCaptureFile(files().capture);
    const QString text = window->captureText();
    const std::string path = files().saved.toStdString();
    for (auto _ : state) {
        const QByteArray bytes = Bench::encode1252Table(text);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.constData(), bytes.size());
        out.write("\r\n", 2);
    }
}

// --- Enter completion: type a scan and Enter at the end, then take the line away again
// (untimed), so every round starts from the same text.

// With `shortLines` every line before is an article number, so each typed EAN is the
// widest line of the text; otherwise the lines are as a device leaves them, EANs among them.
void enterAtTheEnd(benchmark::State &state, int lines, bool shortLines)
{
    std::unique_ptr<FMStart> window = openWindow();
    QString text;
    if (shortLines) {
        for (int i = 0; i < lines; ++i)
            text += QStringLiteral("%1;%2\r\n").arg(10001 + i % 300).arg(i % 7 + 1);
    } else {
        text = Capture::fromLoadedFile(Capture::decodeLoadedFile(Bench::captureFile(lines)));
    }
    window->setCaptureText(text);
    QPlainTextEdit *editor = window->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    editor->setFocus();
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
    settle();
    for (auto _ : state) {
        QTest::keyClicks(editor, QStringLiteral("4006381000017"));
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
        state.PauseTiming();
        QTextCursor line(editor->document()->lastBlock().previous());
        line.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        line.removeSelectedText();
        settle();
        state.ResumeTiming();
    }
    if (window->captureText() != text)
        state.SkipWithError("text changed");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    resetSession();
    benchmark::RegisterBenchmark("load 100,000-line file|FMStart::loadCaptureFile", load)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load 100,000-line file|decode and line ends only", loadDecodeOnly)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load 100,000-line file|QPlainTextEdit::setPlainText alone", loadBareEditor)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load 100,000-line file|baseline", loadBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save 100,000 lines|captureText+toSavedFile+writeAll", save)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("save 100,000 lines|baseline", saveBaseline)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Enter completion|at the end of 100,000 lines", enterAtTheEnd, Lines, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Enter completion|at the end of 100,000 lines, the new line the widest",
                                 enterAtTheEnd, Lines, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Enter completion|baseline", enterAtTheEnd, 1, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
