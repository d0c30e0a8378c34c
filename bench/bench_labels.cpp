// Label rendering in korvel-server's label library: 1,000 different labels to PDF (and
// to ZPL for comparison). Baseline: the same number of empty PDF pages of the same
// size written by QPdfWriter, the least any PDF of that many pages costs through Qt;
// the figure is what laying out the texts and barcodes and writing them costs
// against it.

#include "server/labels/Label.h"
#include "server/labels/PdfLabels.h"
#include "server/labels/ZplLabels.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

namespace {

constexpr int Labels = 1000;

// Computes an EAN check digit: digits are weighted 3, 1, 3, … starting from the rightmost one. The
// final % 10 turns a sum that is already a multiple of 10 into 0 rather than 10. For example,
// "400638100001" gives 53, so the digit is 7.
int checkDigit(const QString &digits)
{
    int sum = 0;
    for (qsizetype i = 0; i < digits.size(); ++i)
        sum += digits[digits.size() - 1 - i].digitValue() * (i % 2 == 0 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

// Price labels of 1,000 different articles, one copy each.
std::vector<Labels::LabelRun> priceLabels()
{
    std::vector<Labels::LabelRun> runs;
    const Labels::Layout *layout = Labels::layoutFor(QStringLiteral("5"));
    for (int i = 1; i <= Labels; ++i) {
        // i is zero-padded to five digits, so every body has 12 digits and the check digit makes
        // the barcode 13 digits long; i = 1 gives "4006381000017".
        const QString body = QStringLiteral("4006381%1").arg(i, 5, 10, QLatin1Char('0'));
        Labels::LabelRun run;
        run.layout = layout;
        run.data = {QStringLiteral("K\u00e4se Gouda jung %1 g").arg(i),
                    QString::number(10000 + i),
                    body + QString::number(checkDigit(body)),
                    QStringLiteral("Regal A-01-1"),
                    199 + i,
                    250,
                    QStringLiteral("kg"),
                    QDate(2026, 12, 12)};
        runs.push_back(run);
    }
    return runs;
}

void labelsToPdf(benchmark::State &state)
{
    const std::vector<Labels::LabelRun> runs = priceLabels();
    qint64 bytes = 0;
    for (auto _ : state) {
        QString error;
        // An empty optional means rendering failed, with the reason in error. The run stops at the
        // first failure instead of timing failures.
        const std::optional<QByteArray> pdf = Labels::renderPdf(runs, QStringLiteral("Bench"), &error);
        if (!pdf) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        bytes += pdf->size();
    }
    // The total size is averaged over the iterations, giving the size of one PDF of all 1,000
    // labels.
    state.counters["PDF KiB"] = double(bytes) / 1024 / double(state.iterations());
}

void labelsToZpl(benchmark::State &state)
{
    const std::vector<Labels::LabelRun> runs = priceLabels();
    // DoNotOptimize keeps the unused ZPL result from being optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(Labels::renderZpl(runs));
}

void emptyPages(benchmark::State &state)
{
    const Labels::Layout *layout = Labels::layoutFor(QStringLiteral("5"));
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(600);
        // ExactMatch keeps the layout's own size instead of letting Qt round it to a nearby
        // standard page size.
        writer.setPageSize(QPageSize(layout->mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        QPainter painter(&writer);
        // The painter already opened the first page, so Labels - 1 calls to newPage give 1,000
        // pages.
        for (int i = 1; i < Labels; ++i)
            writer.newPage();
        // end() finishes the document, so the PDF bytes are written into the buffer within the
        // timed iteration.
        painter.end();
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform lets QPdfWriter and QPainter run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::RegisterBenchmark("1,000 labels to PDF|renderPdf, price labels", labelsToPdf)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("1,000 labels to PDF|renderZpl, the same labels", labelsToZpl)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("1,000 labels to PDF|baseline", emptyPages)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
