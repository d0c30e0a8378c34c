#pragma once

#include "platform/DialogService.h"

#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QWidget;

// The dialog service of the tests: every box and dialog must have been expected.
// Each expectation answers one request in order; a request nobody expected fails
// the running test and gets a harmless answer (Ok / No / cancel / window hidden).
class ScriptedDialogs : public DialogService
{
public:
    struct Shown
    {
        QString title;
        QString text;
        MessageIcon icon = MessageIcon::None;
        MessageButtons buttons = MessageButtons::Ok;
    };
    using WindowScript = std::function<void(QWidget *)>;

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers the next message box. With a title given, the box must carry it.
    ScriptedDialogs &expectMessage(MessageResult answer = MessageResult::Ok,
                                   const QString &title = QString());
    // std::nullopt answers as if the user cancelled the file dialog.
    ScriptedDialogs &expectOpenFile(std::optional<QString> path);
    ScriptedDialogs &expectSaveFile(std::optional<QString> path);
    // The script runs while the window is shown "modally" and must hide or close it.
    ScriptedDialogs &expectModal(WindowScript script, const QString &objectName = QString());

    QList<Shown> messages; // every box shown, in order
    QList<FileRequest> fileRequests;
    QStringList modalWindows; // objectName of every window shown modally
    int beeps = 0;
    int waitCursorDepth = 0; // open setWaitCursor(true) calls
    int maxWaitCursorDepth = 0;

    // Expectations that were never used; a test ends with this empty.
    int pending() const { return static_cast<int>(m_queue.size()); }
    void clear();

    MessageResult message(QWidget *parent, const MessageRequest &request) override;
    std::optional<QString> openFile(QWidget *parent, const FileRequest &request) override;
    std::optional<QString> saveFile(QWidget *parent, const FileRequest &request) override;
    void execModal(QWidget *window) override;
    void setWaitCursor(bool on) override;
    void resetCursor() override;
    void beep() override;

private:
    enum class Kind { Message, OpenFile, SaveFile, Modal };
    struct Expectation
    {
        Kind kind;
        MessageResult answer = MessageResult::Ok;
        QString title;
        std::optional<QString> path;
        WindowScript script;
    };
    std::optional<Expectation> take(Kind kind, const QString &what);

    std::deque<Expectation> m_queue;
    DialogService *m_previous = nullptr;
};
