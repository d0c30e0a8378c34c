#pragma once

#include "session/LoginWindows.h"

#include <QPointer>

class FMPass;
class FMServer;
class QWidget;

// The session's way to the real login dialog and server list. Both are created on
// first use and live for the whole run; constructing this object installs it for
// the session, destroying it uninstalls it.
class LoginWindowsImpl : public LoginWindows
{
public:
    LoginWindowsImpl();
    ~LoginWindowsImpl() override;

    // The installed instance, or nullptr.
    static LoginWindowsImpl *current();

    // Created on first use; the locations and the list are read at the first show.
    FMPass *loginDialog();
    FMServer *serverList();
    bool hasLoginDialog() const { return !m_pass.isNull(); }
    bool hasServerList() const { return !m_server.isNull(); }

    void showServerList(QWidget *owner) override;
    void showServerListModal() override;
    bool canCorrectConnection() override;
    bool showServerListForCorrection() override;
    void hideServerList() override;
    void serverFieldsChanged() override;
    void showLoginDialogModeless(QWidget *owner) override;
    bool loginDialogVisible() override;
    void showLoginDialogModal() override;
    void hideLoginWindows() override;
    void selectPassword() override;
    QString passwordText() override;
    void setUserField(const QString &user) override;
    void setKeinDefaultEintrag(bool value) override;
    void loginExit() override;
    void unloadAllWindows() override;

    LoginWindowsImpl(const LoginWindowsImpl &) = delete;
    LoginWindowsImpl &operator=(const LoginWindowsImpl &) = delete;

private:
    // The list modally with the session's connection data, which the session takes
    // back afterwards; true when the user left it with "Zurück".
    bool showServerListWithSessionData();

    QPointer<FMPass> m_pass;
    QPointer<FMServer> m_server;
    bool m_unloading = false;
};
