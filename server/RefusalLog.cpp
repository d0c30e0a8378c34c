#include "server/RefusalLog.h"

#include "server/ServerLog.h"

#include <QElapsedTimer>

#include <optional>

namespace {

constexpr int kLinesPerSecond = 20;

// Whether a refusal gets a line of its own now, and what to add to it: a peer that
// is turned away thousands of times a second must not fill the log.
std::optional<QString> nextLine()
{
    static QElapsedTimer second;
    static int lines = 0;
    static int left = 0;
    if (!second.isValid() || second.elapsed() >= 1000) {
        second.start();
        lines = 0;
    }
    if (lines >= kLinesPerSecond) {
        ++left;
        return std::nullopt;
    }
    ++lines;
    QString note;
    if (left > 0) {
        note = QStringLiteral(" (dazu %1 weitere Abweisungen ohne eigene Zeile)").arg(left);
        left = 0;
    }
    return note;
}

} // namespace

void logRefusal(const QString &peer, const QString &why)
{
    if (const std::optional<QString> note = nextLine())
        ServerLog::connectionRefused(peer, why + *note);
}

void logHandshakeRefusal(const QString &peer, const QString &why)
{
    if (const std::optional<QString> note = nextLine())
        ServerLog::handshakeRefused(peer, why + *note);
}
