#include "session/ProgramLog.h"

ProgramLog &ProgramLog::instance()
{
    static ProgramLog log;
    return log;
}

void ProgramLog::write(const QString &source, const QString &text, const QString &parameter, int level)
{
    // The level is an unsigned byte; 255 means "trace nothing" but the list is still trimmed.
    const int byteLevel = level & 0xFF;
    if (byteLevel <= 254) {
        const QString line = source + QLatin1Char(';') + text + QLatin1Char(';') + parameter;
        m_rows.push_front(line.split(QLatin1Char(';')));
    }
    while (m_rows.size() > static_cast<size_t>(kMaxRows))
        m_rows.pop_back();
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
