#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

// The program log: the most recent rows of trace and failure entries, in memory
// only. A row is the entry's "source;text;parameter" split at ";" into the columns
// "Programmteil", "Text" and "Parameter" (a text holding ";" spreads over the
// following columns). Newest row first; at most kMaxRows rows.
class ProgramLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRows = 100;

    static ProgramLog &instance();

    void write(const QString &source, const QString &text, const QString &parameter, int level);

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // Row 0 is the newest.
    const QStringList &row(int index) const { return m_rows.at(static_cast<size_t>(index)); }
    QStringList rowTexts() const; // each row joined with ";" again (for tests and copying)
    void clear();

Q_SIGNALS:
    // Either one row was added at the top (position 0) and rows beyond kMaxRows
    // dropped, or clear() emptied the list. Not emitted when nothing changed.
    void changed();

private:
    ProgramLog() = default;
    std::deque<QStringList> m_rows;
};

// Writes one entry. Level 255 (and above) adds no row; every level 0..254 does. Never fails.
void WriteLog(const QString &source, const QString &text, const QString &parameter = QString(),
              int level = 40);
