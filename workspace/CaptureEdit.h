#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QRectF>
#include <QTextBlock>

class CaptureHighlighter;

// The editor of the capture text and the home of its keys. A capture line ends with a
// paragraph break and nothing else: Shift+Enter works as Enter, and line separators
// (U+2028) in pasted or dropped text become line breaks, so the lines the user sees
// are the lines that are sent, completed, marked, counted and saved. Lines that
// cannot be right are marked, and their tooltip says why; a capture file dropped on
// the text is handed on to be loaded rather than pasted as its name.
class CaptureEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CaptureEdit(QWidget *parent = nullptr);

    // Enter completion: when the text ends with a line end, the line before it gets
    // ";1" unless it has a ";" already, and the caret goes to the end. Only that line
    // is looked at, wherever the caret stands; a read-only text is left alone.
    void completeEndedLine();

    // The marks and the figures of the lines (count, marked, quantity sum).
    const CaptureHighlighter &marks() const { return *m_marks; }

    // The lines on screen, top to bottom, each with its place in the viewport.
    struct ShownLine
    {
        QTextBlock block;
        QRectF rect;
    };
    QList<ShownLine> shownLines() const;
    // The place of one line in the viewport, shown or not.
    QRectF lineRect(const QTextBlock &block) const;

Q_SIGNALS:
    // A key let go, auto-repeats left out.
    void keyReleased(int key);
    // A capture file (CaptureFiles::droppedFile) dropped on the text while it can change.
    void fileDropped(const QString &path);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool viewportEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString droppedFile(const QMimeData *mime) const;

    CaptureHighlighter *m_marks;
};
