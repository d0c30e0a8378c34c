#pragma once

#include <functional>

class QWidget;

// The way to the login area's windows for the windows that do not link it (the main
// window's "&Login") and for the login dialog's "Server". The login area installs the
// openers while its windows exist; without them a request does nothing.
namespace LoginWindowAccess {

using Opener = std::function<void(QWidget *owner)>;

void install(Opener loginDialog, Opener serverList);
void uninstall();

// The login dialog modeless, owned by `owner`.
void showLoginDialog(QWidget *owner);
// The server list modally over `owner`.
void showServerList(QWidget *owner);

} // namespace LoginWindowAccess
