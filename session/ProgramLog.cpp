#include "session/ProgramLog.h"

#include <algorithm>

ProgramLog &ProgramLog::instance()
{
    static ProgramLog log;
    return log;
}

void ProgramLog::write(const QString &source, const QString &text, const QString &parameter, int level)
{
    // The level is an unsigned byte; 255 means "trace nothing" but the list is still
    // trimmed. Out-of-range values land on the nearest end instead of wrapping, so a
    // 256 is not logged as a failure (0) and a -1 is not silently dropped (255).
    const int byteLevel = std::clamp(level, 0, 255);
    bool touched = false;
    if (byteLevel <= 254) {
        const QString line = source + QLatin1Char(';') + text + QLatin1Char(';') + parameter;
        m_rows.push_front(line.split(QLatin1Char(';')));
        touched = true;
    }
    while (m_rows.size() > static_cast<size_t>(kMaxRows)) {
        m_rows.pop_back();
        touched = true;
    }
    // Views mirror the rows step by step, so a call that changed nothing must not
    // look like a new top row.
    if (touched)
        Q_EMIT changed();
}

QStringList ProgramLog::rowTexts() const
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(m_rows.size()));
    for (const QStringList &r : m_rows)
        out.append(r.join(QLatin1Char(';')));
    return out;
}

void ProgramLog::clear()
{
    if (m_rows.empty())
        return;
    m_rows.clear();
    Q_EMIT changed();
}

void WriteLog(const QString &source, const QString &text, const QString &parameter, int level)
{
    try {
        ProgramLog::instance().write(source, text, parameter, level);
    } catch (...) {
        // Logging never disturbs the caller.
    }
}
