#pragma once

#include <QObject>
#include <QString>

class CaptureHighlighter;
class QLabel;
class QStatusBar;
class QTimer;

// The figures at the right of the main window's status line: the capture lines (and
// how many of them are marked), the sum of their quantities, and the server the
// session is connected to, looked at every two seconds and after each server action.
class CaptureStatus : public QObject
{
    Q_OBJECT

public:
    CaptureStatus(QStatusBar *bar, const CaptureHighlighter &marks);

    // The figures as shown.
    QString linesText() const;
    QString quantityText() const;
    static QString serverText();
    void refreshServer();

private:
    void showFigures();

    QStatusBar *m_bar;
    const CaptureHighlighter &m_marks;
    QLabel *m_lineCount;
    QLabel *m_quantitySum;
    QLabel *m_serverState;
    QTimer *m_serverTimer;
};
