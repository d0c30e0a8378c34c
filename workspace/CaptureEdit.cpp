#include "workspace/CaptureEdit.h"

#include "session/Capture.h"

#include <QKeyEvent>
#include <QMimeData>

CaptureEdit::CaptureEdit(QWidget *parent) : QPlainTextEdit(parent) {}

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
