/*
 * Keeps the one installed DialogService and otherwise falls back to a service that only writes
 * messages to stderr, so instance() always answers a usable service.
 */
#include "platform/DialogService.h"

#include <cstdio>

namespace {

// Without a user interface (server-side tools, early start-up) nothing is shown; the
// text goes to stderr so it is not lost.
class NullDialogService : public DialogService
{
public:
    MessageResult message(QWidget *, const MessageRequest &request) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(request.title), qPrintable(request.text));
        // A question asked without a user is declined: yes/no boxes answer No, and every other
        // kind answers Ok.
        return request.buttons == MessageButtons::YesNo || request.buttons == MessageButtons::YesNoCancel
                   ? MessageResult::No
                   : MessageResult::Ok;
    }
    // File dialogs behave as if the user had cancelled them.
    std::optional<QString> openFile(QWidget *, const FileRequest &) override { return std::nullopt; }
    std::optional<QString> saveFile(QWidget *, const FileRequest &) override { return std::nullopt; }
    void execModal(QWidget *) override {}
    void setWaitCursor(bool) override {}
    void resetCursor() override {}
    void beep() override {}
};

// Stays null until install is called; installing nullptr returns to the fallback.
DialogService *g_service = nullptr;

} // namespace

DialogService &DialogService::instance()
{
    static NullDialogService fallback;
    return g_service ? *g_service : fallback;
}

void DialogService::install(DialogService *service)
{
    g_service = service;
}

MessageResult showMessage(QWidget *parent, const QString &title, const QString &text, MessageIcon icon,
                          MessageButtons buttons)
{
    return DialogService::instance().message(parent, MessageRequest{title, text, icon, buttons});
}
