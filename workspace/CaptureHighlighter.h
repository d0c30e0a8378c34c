#pragma once

#include <QSyntaxHighlighter>

// Marks capture lines that cannot be right (a colour, never a change of the text)
// and keeps the status figures up to date. Each line's share of the figures lives in
// its block's data, so an edit costs only the lines it touches, also in a text of
// 100,000 lines.
class CaptureHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit CaptureHighlighter(QTextDocument *document);

    int lines() const { return m_lines; }
    double quantity() const { return m_quantity; }
    int marked() const { return m_marked; }

    // Why the line of this block is marked; empty when it is not.
    static QString problemOf(const QTextBlock &block);

    // Called by a block's data when it goes, with the block.
    void forget(int lines, double quantity, int marked);

Q_SIGNALS:
    void figuresChanged();

protected:
    void highlightBlock(const QString &text) override;

private:
    void figuresTouched();

    int m_lines = 0;
    double m_quantity = 0;
    int m_marked = 0;
    bool m_signalQueued = false;
};
