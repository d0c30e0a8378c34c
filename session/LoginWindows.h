#pragma once

#include <QString>

class QWidget;

// The one way to the login dialog and the server list: for the session, so it can run
// without widgets, and for the windows of other areas (the main window's "&Login").
// The login area installs the real windows; without them the session works on its own
// values only and a request to show a window does nothing.
class LoginWindows
{
public:
    virtual ~LoginWindows() = default;

    // Server list.
    // "Server" in the login dialog: the list modally over owner, its fields as they are.
    virtual void showServerList(QWidget *owner) {}
    // After failed connects: the list modally with the connection data that failed.
    virtual void showServerListModal() {}
    // Connection data that no further attempt can mend: whether the server list can
    // be offered for them now (not when the user is in it already).
    virtual bool canCorrectConnection() { return false; }
    // The server list modally with the session's connection data, which the user may
    // correct there. True when the user left it with "Zurück" (the session then holds
    // the data shown), false when the user closed it.
    virtual bool showServerListForCorrection() { return false; }
    virtual void hideServerList() {}
    // session().serverFields were written; show them.
    virtual void serverFieldsChanged() {}

    // Login dialog.
    // "&Login" of the main window: the dialog modeless, owned by owner.
    virtual void showLoginDialogModeless(QWidget *owner) {}
    virtual bool loginDialogVisible() { return false; }
    virtual void showLoginDialogModal() {}
    virtual void hideLoginWindows() {}
    virtual void selectPassword() {}
    virtual QString passwordText() { return QString(); }
    virtual void setUserField(const QString &) {}
    virtual void setKeinDefaultEintrag(bool) {}
    // The login dialog's "Abbruch": leaves the program.
    virtual void loginExit();

    // Unloads every window, last loaded first (the program is ending).
    virtual void unloadAllWindows() {}

    static LoginWindows &instance();
    static void install(LoginWindows *windows);
};
