#include "login/LoginWindowsImpl.h"

#include "login/FMPass.h"
#include "login/FMServer.h"
#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "session/Connection.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"

#include <QLineEdit>
#include <QTimer>

namespace {
LoginWindowsImpl *g_current = nullptr;
}

LoginWindowsImpl::LoginWindowsImpl()
{
    g_current = this;
    LoginWindows::install(this);
}

LoginWindowsImpl::~LoginWindowsImpl()
{
    if (g_current == this) {
        g_current = nullptr;
        LoginWindows::install(nullptr);
    }
    delete m_pass.data();
    delete m_server.data();
}

LoginWindowsImpl *LoginWindowsImpl::current()
{
    return g_current;
}

FMPass *LoginWindowsImpl::loginDialog()
{
    if (!m_pass)
        m_pass = new FMPass(nullptr);
    return m_pass;
}

FMServer *LoginWindowsImpl::serverList()
{
    if (!m_server)
        m_server = new FMServer(nullptr);
    return m_server;
}

void LoginWindowsImpl::showServerList(QWidget *owner)
{
    FMServer *list = serverList();
    if (owner && !list->isVisible() && list->parentWidget() != owner) {
        // Owned by the login dialog: placed over it, kept above it, never behind
        // the window it blocks.
        list->setParent(owner, list->windowFlags());
    }
    list->ensureLoaded();
    if (ProcessExit::terminated() || list->isVisible())
        return;
    DialogService::instance().execModal(list);
}

void LoginWindowsImpl::showLoginDialogModeless(QWidget *owner)
{
    FMPass *pass = loginDialog();
    if (owner && pass->parentWidget() != owner) {
        // Owned by the main window: it stays above it and goes with it.
        pass->setParent(owner, pass->windowFlags());
    }
    pass->setMainWindow(owner);
    pass->ensureLoaded();
    if (ProcessExit::terminated())
        return;
    pass->show();
    pass->raise();
    pass->activateWindow();
}

void LoginWindowsImpl::showServerListModal()
{
    // After failed connects: the list shows the data that failed, and what the
    // user corrects there is what the next attempt uses.
    if (serverList()->isVisible()) {
        WriteLog(QStringLiteral("FMServer"), QStringLiteral("Serverliste bereits offen"), QString(), 50);
        return;
    }
    showServerListWithSessionData();
}

bool LoginWindowsImpl::canCorrectConnection()
{
    return !m_server || !m_server->isVisible();
}

bool LoginWindowsImpl::showServerListForCorrection()
{
    return canCorrectConnection() && showServerListWithSessionData();
}

bool LoginWindowsImpl::showServerListWithSessionData()
{
    FMServer *list = serverList();
    SessionValues &s = session();
    ServerFields &f = s.serverFields;
    f.BFIRMA = s.SessionCompany;
    f.BFIL = s.SessionBranch;
    f.BSERVERIP = s.SessionServerAddress;
    f.BPORT = s.SessionPort;
    f.BNAMESPACE = s.SessionNamespace;
    list->showFields();
    // Not loaded here: reading the entries needs the connection that just failed.
    // The list is read at the next show from the login dialog.
    list->setResult(QDialog::Rejected);
    DialogService::instance().execModal(list);
    if (ProcessExit::terminated())
        return false;
    s.SessionCompany = f.BFIRMA;
    s.SessionBranch = f.BFIL;
    s.SessionServerAddress = f.BSERVERIP;
    s.SessionPort = f.BPORT;
    s.SessionNamespace = f.BNAMESPACE;
    s.buildConnectionString();
    // "Zurück" accepts; the close box and Esc reject.
    return list->result() == QDialog::Accepted;
}

void LoginWindowsImpl::hideServerList()
{
    if (m_server)
        m_server->hide();
}

void LoginWindowsImpl::serverFieldsChanged()
{
    if (m_server)
        m_server->showFields();
}

bool LoginWindowsImpl::loginDialogVisible()
{
    return m_pass && m_pass->isVisible();
}

void LoginWindowsImpl::showLoginDialogModal()
{
    FMPass *pass = loginDialog();
    pass->ensureLoaded();
    if (ProcessExit::terminated())
        return;
    DialogService::instance().execModal(pass);
}

void LoginWindowsImpl::hideLoginWindows()
{
    if (m_pass)
        m_pass->hide();
    if (m_server)
        m_server->hide();
}

void LoginWindowsImpl::selectPassword()
{
    if (m_pass)
        m_pass->selectPassword();
}

QString LoginWindowsImpl::passwordText()
{
    return m_pass ? m_pass->passwordText() : QString();
}

void LoginWindowsImpl::setUserField(const QString &user)
{
    // Written once the connection data are in place: the dialog reads its
    // locations now, so also a login from the command line knows where it works.
    FMPass *pass = loginDialog();
    pass->ensureLoaded();
    pass->setUserField(user);
}

void LoginWindowsImpl::setKeinDefaultEintrag(bool value)
{
    loginDialog()->KeinDefaultEintrag = value;
}

void LoginWindowsImpl::loginExit()
{
    loginDialog()->BUAusst_Click();
}

void LoginWindowsImpl::unloadAllWindows()
{
    if (m_unloading)
        return;
    m_unloading = true;
    // Last loaded first: the server list, then the login dialog.
    if (m_server)
        m_server->hide();
    if (m_pass) {
        m_pass->unloadForEnd();
        m_pass->hide();
    }
    Disconnect();
}
