#pragma once

#include <QString>

// What the session needs of the login dialog and the server list (and of the
// windows as a whole), so it can run without widgets. The login area installs the
// real windows; without them the session works on its own values only.
class LoginWindows
{
public:
    virtual ~LoginWindows() = default;

    // Server list.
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
