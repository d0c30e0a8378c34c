#pragma once

#include <QObject>

#include <vector>

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

// Marks capture lines that cannot be right (a colour, never a change of the text)
// and keeps the status figures up to date. Each line's share of the figures is kept
// in a list parallel to the blocks, so an edit costs only the lines it touches, also
// in a text of 100,000 lines. Lines are marked when they are painted: loading a long
// file checks every line once for the figures but formats only the lines on screen.
class CaptureHighlighter : public QObject
{
    Q_OBJECT

public:
    explicit CaptureHighlighter(QPlainTextEdit *editor);

    int lines() const { return m_lines; }
    double quantity() const { return m_quantity; }
    int marked() const { return m_marked; }

    // Why the line of this block is marked; empty when it is not.
    static QString problemOf(const QTextBlock &block);

Q_SIGNALS:
    void figuresChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Share
    {
        double quantity = 0;
        bool line = false;
        bool marked = false;
        bool formatted = false; // the block's look matches `marked`
    };

    void contentsChanged(int position, int removed, int added);
    void formatVisibleBlocks();
    void figuresTouched();

    QPlainTextEdit *m_editor;
    QTextDocument *m_document;
    std::vector<Share> m_shares; // one per block, in block order
    int m_lines = 0;
    double m_quantity = 0;
    int m_marked = 0;
    bool m_signalQueued = false;
    bool m_formatting = false;
};
