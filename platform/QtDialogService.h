/*
 * Each override works only on Qt's objects and on application-wide state such as the cursor stack;
 * the class has no data members of its own.
 */
#pragma once

#include "platform/DialogService.h"

// The production dialog service: QMessageBox, QFileDialog, the override cursor.
class QtDialogService : public DialogService
{
public:
    MessageResult message(QWidget *parent, const MessageRequest &request) override;
    std::optional<QString> openFile(QWidget *parent, const FileRequest &request) override;
    std::optional<QString> saveFile(QWidget *parent, const FileRequest &request) override;
    void execModal(QWidget *window) override;
    void setWaitCursor(bool on) override;
    void resetCursor() override;
    void beep() override;
};
