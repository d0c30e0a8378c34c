// Reads the JSON output of the benchmark programs and prints, per figure, the median
// of each measurement, the median of its baseline and their ratio as a Markdown table.
// Names have the form "figure|measurement"; the measurement "baseline" is the divisor.
//
//   bench_ratios FILE.json...

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace {

QString timeText(double ns)
{
    if (ns >= 1e6)
        return QString::number(ns / 1e6, 'f', 2) + QStringLiteral(" ms");
    if (ns >= 1e3)
        return QString::number(ns / 1e3, 'f', 2) + QStringLiteral(" µs");
    return QString::number(ns, 'f', 0) + QStringLiteral(" ns");
}

double nanoseconds(const QJsonObject &run)
{
    const double time = run.value(QStringLiteral("real_time")).toDouble();
    const QString unit = run.value(QStringLiteral("time_unit")).toString();
    if (unit == QLatin1String("ms"))
        return time * 1e6;
    if (unit == QLatin1String("us"))
        return time * 1e3;
    if (unit == QLatin1String("s"))
        return time * 1e9;
    return time;
}

} // namespace

int main(int argc, char **argv)
{
    // figure -> measurement -> median in ns; figures in the order the programs
    // registered them (the runs themselves come interleaved)
    QList<QPair<int, QString>> figures;
    QMap<QString, QList<std::tuple<int, QString, double>>> medians;
    int fileOffset = 0;
    int repetitions = 0;
    for (int i = 1; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_ratios: %s cannot be read\n", argv[i]);
            return 1;
        }
        const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue &value : document.value(QStringLiteral("benchmarks")).toArray()) {
            const QJsonObject run = value.toObject();
            if (run.value(QStringLiteral("aggregate_name")).toString() != QLatin1String("median"))
                continue;
            repetitions = qMax(repetitions, run.value(QStringLiteral("repetitions")).toInt());
            const QString name = run.value(QStringLiteral("run_name")).toString();
            const QString figure = name.section(QLatin1Char('|'), 0, 0);
            // Runs of fixed iterations or manual time carry it in their name.
            static const QRegularExpression suffix(
                QStringLiteral("/(iterations:\\d+|manual_time|real_time)"));
            const QString measurement = name.section(QLatin1Char('|'), 1).remove(suffix);
            const int order = fileOffset + run.value(QStringLiteral("family_index")).toInt();
            if (!medians.contains(figure))
                figures.append({order, figure});
            medians[figure].append({order, measurement, nanoseconds(run)});
        }
        fileOffset += 1000;
    }
    std::sort(figures.begin(), figures.end());
    std::printf("| Figure | Measurement | median | baseline median | ratio |\n|---|---|---|---|---|\n");
    for (const auto &[order, figure] : figures) {
        QList<std::tuple<int, QString, double>> rows = medians.value(figure);
        std::sort(rows.begin(), rows.end());
        double baseline = 0;
        for (const auto &[index, measurement, ns] : rows) {
            if (measurement == QLatin1String("baseline"))
                baseline = ns;
        }
        for (const auto &[index, measurement, ns] : rows) {
            if (measurement == QLatin1String("baseline"))
                continue;
            std::printf("| %s | %s | %s | %s | %s |\n", qPrintable(figure), qPrintable(measurement),
                        qPrintable(timeText(ns)), qPrintable(timeText(baseline)),
                        baseline > 0 ? qPrintable(QString::number(ns / baseline, 'f', 2)) : "–");
        }
    }
    std::printf("\nMedians of %d repetitions each.\n", repetitions);
    return 0;
}
