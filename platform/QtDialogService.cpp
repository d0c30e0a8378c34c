/*
 * Implements the dialog service with Qt: plain-text message boxes with mapped icons and buttons,
 * file dialogs for opening and saving, modal runs of any window, and the override cursor.
 * execModal runs a QDialog through exec(). Any other widget is made application modal and shown
 * while a local event loop runs, and a HideWatcher ends that loop when the window hides or closes.
 * message() and the cursor methods share Qt's override cursor stack.
 */
#include "platform/QtDialogService.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace {

QMessageBox::Icon toIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Exclamation:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    // None, and any value not listed, falls through to NoIcon.
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Ends a local event loop when the watched window is hidden, which is how the old
// client's modal windows returned to their caller.
class HideWatcher : public QObject
{
public:
    HideWatcher(QWidget *window, QEventLoop *loop) : m_loop(loop) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop *m_loop;
};

} // namespace

MessageResult QtDialogService::message(QWidget *parent, const MessageRequest &request)
{
    // NoButton here, so the only buttons are the ones the switch below sets.
    QMessageBox box(toIcon(request.icon), request.title, request.text, QMessageBox::NoButton, parent);
    // Server replies, error texts and file names come from outside: a first line that
    // happens to look like markup must be shown as it is, never formatted or hidden.
    box.setTextFormat(Qt::PlainText);
    switch (request.buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MessageButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // A message must be readable with the normal pointer even inside a busy bracket.
    const bool busy = QApplication::overrideCursor() != nullptr;
    // Pushes one arrow cursor and later pops exactly that one, so the caller's wait cursor is back
    // after the box closes.
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
    switch (answer) {
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    case QMessageBox::Cancel:
        return MessageResult::Cancel;
    default:
        // Any other result, QMessageBox::Ok included, becomes Ok, except in a Yes/No box, where it
        // counts as No.
        return request.buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
    }
}

std::optional<QString> QtDialogService::openFile(QWidget *parent, const FileRequest &request)
{
    // The file name also serves as the dialog's starting directory argument; selectFile below
    // preselects it.
    QFileDialog dialog(parent, request.title, request.fileName, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // A cancelled dialog, or one with no selection, gives nullopt; in ExistingFile mode the first
    // entry is the single chosen path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtDialogService::saveFile(QWidget *parent, const FileRequest &request)
{
    QFileDialog dialog(parent, request.title, request.fileName, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Replacing an existing file is asked first: one slip in the dialog would lose it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Added to a typed name that has no suffix of its own.
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void QtDialogService::execModal(QWidget *window)
{
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->exec();
        return;
    }
    // The guard turns null if the window is deleted while it is shown or while the loop runs, so
    // the window is not touched after that.
    QPointer<QWidget> guard(window);
    QEventLoop loop;
    HideWatcher watcher(window, &loop);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    // A window that hid itself during show() skips the loop, which would otherwise wait for a hide
    // that never comes.
    if (guard && guard->isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (guard)
        guard->setWindowModality(Qt::NonModal);
}

void QtDialogService::setWaitCursor(bool on)
{
    // Each "on" pushes one level. An "off" pops one level only while the stack has one, so an
    // extra "off" does nothing.
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void QtDialogService::resetCursor()
{
    // Pops every level, for example all three after three nested waits.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void QtDialogService::beep()
{
    QApplication::beep();
}
