#pragma once

#include "platform/Waiting.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class InputGate;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Shows a running wait in a line at the bottom of the active window (in its status
// line where it has one), with the seconds passing and "Abbrechen"; meanwhile only
// that button (and Esc), a box that opens meanwhile and what the wait's WaitInput
// names reach the program. A short server wait shows nothing: its line appears after
// a moment.
class QtWaitDisplay : public QObject, public WaitDisplay
{
public:
    QtWaitDisplay();
    ~QtWaitDisplay() override;

    void waitStarted(const QString &text, const WaitInput *input) override;
    void waitProgress(const QString &text, int seconds) override;
    void waitFinished() override;

    // The line while it is shown (tests), else nullptr.
    QWidget *panel() const;
    QString text() const;
    // Shows the line at once instead of after a moment (tests).
    void setShowDelayMs(int ms) { m_showTimer.setInterval(ms); }

private:
    void showPanel();
    void placePanel(QWidget *host);
    void updateText();
    bool takesInput(const QObject *target) const;
    bool keepsItsEscape(const QObject *target) const;
    bool inNewModal(const QObject *target) const;

    std::unique_ptr<InputGate> m_gate;
    const WaitInput *m_input = nullptr;
    QTimer m_showTimer;
    QPointer<QFrame> m_panel;
    QPointer<QLabel> m_label;
    QPointer<QPushButton> m_cancel;
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_modalAtStart;
    QString m_text;
    int m_seconds = 0;
};
