#include "server/RefusalLog.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int kLinesPerSecond = 20;

} // namespace

void logRefusal(const QString &peer, const QString &why)
{
    // A peer that is turned away thousands of times a second must not fill the log.
    static QElapsedTimer second;
    static int lines = 0;
    static int left = 0;
    if (!second.isValid() || second.elapsed() >= 1000) {
        second.start();
        lines = 0;
    }
    if (lines >= kLinesPerSecond) {
        ++left;
        return;
    }
    ++lines;
    QString line = QStringLiteral("korvel-server: abgewiesen: %1: %2").arg(peer, why);
    if (left > 0) {
        line += QStringLiteral(" (dazu %1 weitere Abweisungen ohne eigene Zeile)").arg(left);
        left = 0;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}
