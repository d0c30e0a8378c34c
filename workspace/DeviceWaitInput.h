#pragma once

#include "platform/Waiting.h"

#include <QList>
#include <QPointer>

#include <functional>

class QAction;
class QMenuBar;
class QObject;
class QPlainTextEdit;
class QWidget;

// What the main window lets the user do while it waits for the device's transfer.
// The capture text can be scrolled, selected and copied but not changed, since the
// arriving transfer replaces it; the menus and windows that start no wait of their
// own (the about box, the program log) work; Esc and the wait's "Abbrechen" end the
// wait. Whatever would start a second wait or replace the text (the buttons, the
// function keys, a dropped file, the refused menu entries) stays out until the wait
// is over. Everything is as before when the object goes.
class DeviceWaitInput : public WaitInput
{
public:
    struct Parts
    {
        QPlainTextEdit *text = nullptr;
        QMenuBar *menus = nullptr;
        QList<QObject *> allowed; // actions reached by their keys
        QList<QAction *> refused; // menu entries that are switched off meanwhile
        std::function<bool(const QWidget *window)> windowAllowed; // other windows that take input
    };

    explicit DeviceWaitInput(Parts parts);
    ~DeviceWaitInput() override;

    bool takesInput(const QObject *target) const override;
    bool keepsItsEscape(const QObject *target) const override;

    DeviceWaitInput(const DeviceWaitInput &) = delete;
    DeviceWaitInput &operator=(const DeviceWaitInput &) = delete;

private:
    Parts m_parts;
    QPointer<QPlainTextEdit> m_text;
    QList<QPointer<QAction>> m_switchedOff;
    bool m_wasReadOnly = false;
};
