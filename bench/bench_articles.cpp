// The article column beside the capture text: Enter completion at the end of a
// 100,000-line capture with the column shown (its articles known) against the same with
// it hidden, and one ArtikelInfo call for 1,000 keys against the same SQL run directly
// on the namespace. Each figure has its baseline under the same name with "|baseline";
// bench_ratios divides the medians.

#include "BenchLookup.h"
#include "BenchSupport.h"

#include "platform/CacheFactory.h"
#include "session/ArticleInfo.h"
#include "session/ArticleLookup.h"
#include "session/SessionValues.h"
#include "workspace/ArticleColumn.h"
#include "workspace/FMStart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTextBlock>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int Lines = 100000;
Bench::Server *g_server = nullptr;

void settle()
{
    QCoreApplication::processEvents();
}

// Types an EAN and Enter at the end of 100,000 lines, then takes the line away again
// (untimed). Shown, the column's lookups have answered every article before the loop.
void enterAtTheEnd(benchmark::State &state, bool shown)
{
    ArticleColumn::storeShown(shown);
    auto window = std::make_unique<FMStart>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not shown");
    QString text;
    for (int i = 0; i < Lines; ++i)
        text += QStringLiteral("%1;%2\r\n").arg(10001 + i % 400).arg(i % 7 + 1);
    window->setCaptureText(text);
    auto *column = window->findChild<ArticleColumn *>(QStringLiteral("Artikelspalte"));
    if (shown) {
        QElapsedTimer waited;
        waited.start();
        while (!column->lookup().find(QStringLiteral("10400")) && waited.elapsed() < 30000)
            QTest::qWait(20);
        if (!column->lookup().find(QStringLiteral("10400"))) {
            state.SkipWithError("lookups not answered");
            return;
        }
    }
    QPlainTextEdit *editor = window->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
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

// The server's statements (500 keys each) on the namespace file, rows read.
void lookupBaseline(benchmark::State &state)
{
    Bench::onNamespaceFile(*g_server,
                           [&state](const Bench::RunStatement &run) { Bench::lookupStatements(state, run); });
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench::Server server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_server = &server;
    {
        // The window's lookups and the calls below work as MUS: this login's ticket
        // serves their connects.
        CacheFactory first;
        if (!first.Connect(server.connectionString()) || !Bench::logIn(first)) {
            std::fprintf(stderr, "bench_articles: demo login failed\n");
            return 1;
        }
    }
    resetSession();
    SessionValues &s = session();
    s.SessionServerAddress = QStringLiteral("127.0.0.1");
    s.SessionPort = QString::number(server.port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionUserDisplay = QStringLiteral("MUS|Max Mustermann");

    benchmark::RegisterBenchmark("Enter completion, 100,000 lines, article column|shown", enterAtTheEnd, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Enter completion, 100,000 lines, article column|baseline", enterAtTheEnd,
                                 false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ArtikelInfo, 1,000 keys|Tarvok.Main call", [](benchmark::State &s) {
        Bench::lookupCall(s, *g_server);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ArtikelInfo, 1,000 keys|baseline", lookupBaseline)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
