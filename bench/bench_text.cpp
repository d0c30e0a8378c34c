// Text work without a window: the separator helpers and the conversion on 100 KB of
// server text, and reading the device's transfer file. Each figure has its baseline
// under the same name with "|baseline"; bench_ratios divides the medians.

#include "BenchSupport.h"

#include "platform/CodePage.h"
#include "platform/TextFile.h"
#include "session/DeviceTransfer.h"
#include "session/TextConversion.h"
#include "session/TextHelpers.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The backtick separates the items of the server's list text; every helper and every baseline here
// splits on it, so both sides of each pair cut the same pieces.
const QString kItem = QStringLiteral("`");
constexpr int TransferLines = 100000;

// Built once on first use as a function-local static, so the 100 KB are generated outside every
// timed loop and all benchmarks read the same text.
const QString &listText()
{
    static const QString text = Bench::serverListText(100 * 1024);
    return text;
}

// --- StrPiece, PieceCount, ConvertText on 100 KB

void strPieceLast(benchmark::State &state)
{
    const QString &text = listText();
    // Pieces are numbered from 1 up to PieceCount, as strPieceEveryItem's loop shows, so this is
    // the index of the last one; it is computed outside the loop so that only StrPiece is timed.
    const qsizetype last = PieceCount(text, kItem);
    for (auto _ : state)
        benchmark::DoNotOptimize(StrPiece(text, kItem, last));
}

// Qt's way to the same last item: split the whole text, then take the final element.
void strPieceLastBaseline(benchmark::State &state)
{
    const QString &text = listText();
    for (auto _ : state)
        benchmark::DoNotOptimize(text.split(kItem).constLast());
}

// As a list is filled: PieceCount, then StrPiece for every item in turn.
void strPieceEveryItem(benchmark::State &state)
{
    const QString &text = listText();
    for (auto _ : state) {
        const qsizetype count = PieceCount(text, kItem);
        // Runs from 1 to count inclusive, so every piece is fetched exactly once per iteration.
        for (qsizetype i = 1; i <= count; ++i)
            benchmark::DoNotOptimize(StrPiece(text, kItem, i));
    }
}

void pieceCount(benchmark::State &state)
{
    const QString &text = listText();
    for (auto _ : state)
        benchmark::DoNotOptimize(PieceCount(text, kItem));
}

// Serves as the baseline for two figures: every item, and PieceCount. It is registered under both
// names in main.
void splitBaseline(benchmark::State &state)
{
    const QString &text = listText();
    for (auto _ : state)
        benchmark::DoNotOptimize(text.split(kItem));
}

// The mode arrives as the extra argument given to RegisterBenchmark, and is turned into a QString
// once, before the timed loop.
void convertText(benchmark::State &state, const char *mode)
{
    const QString &text = listText();
    const QString m = QString::fromLatin1(mode);
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertText(text, m, false));
}

void convertBaseline(benchmark::State &state)
{
    const QString &text = listText();
    for (auto _ : state) {
        // A fresh copy each round, because replace works in place and listText is const; without
        // it, later rounds would find nothing left to replace.
        QString copy = text;
        benchmark::DoNotOptimize(copy.replace(QLatin1Char('{'), QChar(0xE4)));
    }
}

// --- the device's transfer file

struct TransferFixture
{
    QTemporaryDir dir;
    DeviceTransfer::Settings settings;
    TransferFixture()
    {
        // readCapture finds the file through settings.dataFile; dir must outlive the file, and
        // both live in the same fixture.
        settings.dataFile = dir.filePath(QStringLiteral("DATEN.TXT"));
        TextFile::writeAll(settings.dataFile, Bench::transferFile(TransferLines));
    }
};

TransferFixture &transfer()
{
    // A static fixture, so the file is written once and both transfer benchmarks read the same
    // 100,000 lines.
    static TransferFixture fixture;
    return fixture;
}

void deviceTransfer(benchmark::State &state)
{
    // German locale, so numbers use a decimal comma; the baseline formats with the same locale so
    // the two produce comparable output.
    const QLocale locale(QLocale::German, QLocale::Germany);
    for (auto _ : state)
        benchmark::DoNotOptimize(DeviceTransfer::readCapture(transfer().settings, locale));
}

// The same parse as the simplest loop over the lines.
void deviceTransferBaseline(benchmark::State &state)
{
    const QLocale locale(QLocale::German, QLocale::Germany);
    for (auto _ : state) {
        const QString text = CodePage::decode1252(*TextFile::readAll(transfer().settings.dataFile));
        QString out;
        // The line is taken by value so that chop can change it; a CRLF file leaves a trailing
        // '\r', which is removed first.
        for (QString line : text.split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (line.isEmpty())
                continue;
            const QStringList fields = line.split(QLatin1Char(';'));
            // QStringList::value returns an empty string for a missing field, so short lines yield
            // an empty code and 0 rather than failing. Field 3 loses its spaces, and field 4 is
            // written back with 15 significant digits.
            out += QString(fields.value(3)).remove(QLatin1Char(' ')) + QLatin1Char(';') +
                   locale.toString(fields.value(4).toDouble(), 'g', 15) + QStringLiteral("\r\n");
        }
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("StrPiece, last of 100 KB|StrPiece", strPieceLast);
    benchmark::RegisterBenchmark("StrPiece, last of 100 KB|baseline", strPieceLastBaseline);
    benchmark::RegisterBenchmark("StrPiece, every item of 100 KB|PieceCount+StrPiece", strPieceEveryItem)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StrPiece, every item of 100 KB|baseline", splitBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PieceCount of 100 KB|PieceCount", pieceCount);
    benchmark::RegisterBenchmark("PieceCount of 100 KB|baseline", splitBaseline);
    benchmark::RegisterBenchmark("ConvertText KORVEL, 100 KB|ConvertText", convertText, "KORVEL");
    benchmark::RegisterBenchmark("ConvertText KORVEL, 100 KB|baseline", convertBaseline);
    benchmark::RegisterBenchmark("ConvertText GUIKORVEL, 100 KB|ConvertText", convertText, "GUIKORVEL");
    benchmark::RegisterBenchmark("ConvertText GUIKORVEL, 100 KB|baseline", convertBaseline);
    benchmark::RegisterBenchmark("device transfer, 100,000 lines|DeviceTransfer::readCapture", deviceTransfer)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("device transfer, 100,000 lines|baseline", deviceTransferBaseline)
        ->Unit(benchmark::kMillisecond);
    // Registration comes before Initialize here; any argument that benchmark does not recognise
    // then ends the program with exit code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
