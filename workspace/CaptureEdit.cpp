#include "workspace/CaptureEdit.h"

#include "session/Capture.h"
#include "workspace/CaptureFiles.h"
#include "workspace/CaptureHighlighter.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>

CaptureEdit::CaptureEdit(QWidget *parent) : QPlainTextEdit(parent), m_marks(new CaptureHighlighter(this)) {}

void CaptureEdit::completeEndedLine()
{
    // Read-only while the device's transfer is awaited: nothing is completed then.
    if (isReadOnly())
        return;
    // The text ends with a line end exactly when its last block is empty and not the
    // only one.
    QTextDocument *text = document();
    const QTextBlock last = text->lastBlock();
    if (!last.isValid() || last.length() > 1 || text->blockCount() < 2)
        return;
    const QTextBlock line = last.previous();
    if (line.text().contains(QLatin1Char(';')))
        return;
    QTextCursor cursor(line);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(";1"));
    QTextCursor end(text);
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
}

QList<CaptureEdit::ShownLine> CaptureEdit::shownLines() const
{
    QList<ShownLine> lines;
    const qreal bottom = viewport()->height();
    // Line by line down from the first one shown, as the editor paints them: asked for
    // each line alone, its place would be counted from the top again.
    QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF rect = blockBoundingRect(block).translated(offset);
        if (rect.top() >= bottom)
            break;
        if (block.isVisible())
            lines.append({block, rect});
        offset.ry() += rect.height();
    }
    return lines;
}

QRectF CaptureEdit::lineRect(const QTextBlock &block) const
{
    return blockBoundingGeometry(block).translated(contentOffset());
}

void CaptureEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent enter(event->type(), Qt::Key_Return, event->modifiers() & ~Qt::ShiftModifier,
                        QStringLiteral("\r"), event->isAutoRepeat(), event->count());
        QPlainTextEdit::keyPressEvent(&enter);
        event->setAccepted(enter.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CaptureEdit::keyReleaseEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat())
        Q_EMIT keyReleased(event->key());
    QPlainTextEdit::keyReleaseEvent(event);
}

void CaptureEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QMimeData plain;
    plain.setText(Capture::withLineBreaks(source->text()));
    QPlainTextEdit::insertFromMimeData(&plain);
}

bool CaptureEdit::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QPlainTextEdit::viewportEvent(event);
    // A marked line tells why it is marked.
    auto *help = static_cast<QHelpEvent *>(event);
    const QString problem = CaptureHighlighter::problemOf(cursorForPosition(help->pos()).block());
    if (problem.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), problem, viewport());
    return true;
}

QString CaptureEdit::droppedFile(const QMimeData *mime) const
{
    // The arriving transfer will replace a read-only text: no file replaces it first.
    return isReadOnly() ? QString() : CaptureFiles::droppedFile(mime);
}

void CaptureEdit::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        QPlainTextEdit::dragEnterEvent(event);
    else
        event->acceptProposedAction();
}

void CaptureEdit::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        QPlainTextEdit::dragMoveEvent(event);
    else
        event->acceptProposedAction();
}

void CaptureEdit::dropEvent(QDropEvent *event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    Q_EMIT fileDropped(path);
}
