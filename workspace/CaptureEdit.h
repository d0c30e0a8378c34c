#pragma once

#include <QPlainTextEdit>

// The editor of the capture text. A capture line ends with a paragraph break and
// nothing else: Shift+Enter works as Enter, and line separators (U+2028) in pasted or
// dropped text become line breaks, so the lines the user sees are the lines that are
// sent, completed, marked, counted and saved.
class CaptureEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CaptureEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
};
