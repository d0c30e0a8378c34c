#pragma once

#include <QString>

#include <optional>

class QWidget;

enum class MessageIcon { None, Information, Exclamation, Critical, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageResult { Ok, Cancel, Yes, No };

struct MessageRequest
{
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
};

struct FileRequest
{
    QString title;
    QString fileName;      // proposed name (with folder)
    QString filter;        // Qt filter string: "*.csv (*.csv);;*.txt (*.txt);;*.* (*)"
    QString defaultSuffix; // added by the save dialog to a name typed without one
};

// Every message box, file dialog and modal show of a window goes through here, so
// tests can answer them from a script and see exactly what the user would have seen.
// The mouse pointer and the system beep belong to the same user-facing surface.
class DialogService
{
public:
    virtual ~DialogService() = default;

    virtual MessageResult message(QWidget *parent, const MessageRequest &request) = 0;
    virtual std::optional<QString> openFile(QWidget *parent, const FileRequest &request) = 0;
    virtual std::optional<QString> saveFile(QWidget *parent, const FileRequest &request) = 0;

    // Shows the window modally and returns once it has been hidden or closed.
    virtual void execModal(QWidget *window) = 0;

    // Nested: every setWaitCursor(true) is undone by one setWaitCursor(false).
    virtual void setWaitCursor(bool on) = 0;
    // Drops every wait cursor at once (the pointer "back to the default").
    virtual void resetCursor() = 0;

    virtual void beep() = 0;

    static DialogService &instance();
    // The service lives as long as the program; tests install their own.
    static void install(DialogService *service);
};

// Shorthands used by the windows.
MessageResult showMessage(QWidget *parent, const QString &title, const QString &text,
                          MessageIcon icon = MessageIcon::None, MessageButtons buttons = MessageButtons::Ok);
