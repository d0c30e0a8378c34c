/*
 * Keeps the login-dialog and server-list openers in function-local statics, which install replaces
 * and uninstall clears. Each show function calls its opener only when one is set, so before
 * install or after uninstall a request does nothing.
 */
#include "ui/LoginWindowAccess.h"

namespace {

LoginWindowAccess::Opener &loginDialogOpener()
{
    static LoginWindowAccess::Opener opener;
    return opener;
}

LoginWindowAccess::Opener &serverListOpener()
{
    static LoginWindowAccess::Opener opener;
    return opener;
}

} // namespace

namespace LoginWindowAccess {

void install(Opener loginDialog, Opener serverList)
{
    loginDialogOpener() = std::move(loginDialog);
    serverListOpener() = std::move(serverList);
}

void uninstall()
{
    install({}, {});
}

void showLoginDialog(QWidget *owner)
{
    if (const Opener &open = loginDialogOpener())
        open(owner);
}

void showServerList(QWidget *owner)
{
    if (const Opener &open = serverListOpener())
        open(owner);
}

} // namespace LoginWindowAccess
