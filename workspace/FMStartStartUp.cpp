// FMStart's start-up (login, caption, label lists) and the repeated login.
#include "workspace/FMStart.h"

#include "platform/ProcessExit.h"
#include "session/AppInfo.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/LoginWindows.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "session/TextHelpers.h"
#include "session/UserLogin.h"

#include <QComboBox>

namespace {

const QString kItemSeparator = QStringLiteral("`");
// The lists show at most this many entries.
constexpr int kMaxListItems = 100;

// The items of a server list up to the first empty one.
QStringList listItems(const QString &list)
{
    QStringList items;
    for (int i = 1; i <= kMaxListItems; ++i) {
        const QString item = StrPiece(list, kItemSeparator, i);
        if (item.isEmpty())
            break;
        items.append(item);
    }
    return items;
}

QString startCaption(const QString &company, const QString &branch, const QString &name)
{
    return AppInfo::productName() + QStringLiteral("              Firma: ") + company +
           QStringLiteral("     Filiale: ") + branch + QStringLiteral("     Benutzer: ") + name;
}

} // namespace

void FMStart::Form_Load()
{
    SessionValues &s = session();
    // Until a login succeeds; the login dialog's "Abbruch" ends the program instead.
    while (!user_anmeld()) {
        if (ProcessExit::terminated())
            return;
        // "Abbrechen" while connecting before anybody is logged in: there is nothing to
        // go back to, and another attempt would only wait again. The program ends as
        // when the login dialog is cancelled.
        if (s.connectCancelled) {
            Ende();
            return;
        }
    }
    if (ProcessExit::terminated())
        return;

    setWindowTitle(startCaption(s.SessionCompany, s.SessionBranch,
                                StrPiece(s.SessionUserDisplay, QStringLiteral("|"), 2)));

    li_drucker->clear();
    li_art->clear();
    li_art->addItem(QStringLiteral(" Keine Vorgabe"));
    li_art->setCurrentIndex(0);

    // A failing call is reported; the window opens with what it has. The start-up
    // only makes sure the connection stands; it counts no bracket.
    ServerWork printersWork(QStringLiteral("FMStart.Form_Load Drucker"), ServerWork::Hold::ConnectionOnly);
    try {
        printersWork.begin();
        if (ProcessExit::terminated())
            return;
        std::unique_ptr<ServerObject> main = printersWork.connection().New(TarvokMain::ClassName);
        main->call(QStringLiteral("setStandort"), QVariantList{s.SessionLocation});
        QVariantList company{s.SessionCompany};
        const QString printers = main->call(QStringLiteral("getDruckerOrt"), company).toString();
        main.reset();
        const QStringList items = listItems(printers);
        li_drucker->addItems(items);
        li_drucker->setCurrentIndex(items.isEmpty() ? -1 : 0);
    } catch (const std::exception &caught) {
        printersWork.fail(caught);
    }
    if (ProcessExit::terminated())
        return;

    // A connection lost on the way is reported once, not for every list.
    if (s.MainConnection && s.MainConnection->IsConnected()) {
        ServerWork labelsWork(QStringLiteral("FMStart.Form_Load Etikettenarten"),
                              ServerWork::Hold::ConnectionOnly);
        try {
            const QString labels = TarvokMain::call(QStringLiteral("getEtiketten"), {s.SessionCompany});
            for (const QString &item : listItems(labels)) {
                li_art->addItem(StrPiece(item, QStringLiteral("|"), 1) + QLatin1Char(' ') +
                                StrPiece(item, QStringLiteral("|"), 2));
            }
        } catch (const std::exception &caught) {
            labelsWork.fail(caught);
        }
    }
    li_art->setCurrentIndex(0);

    // The actions open the connection again when they need it.
    Disconnect();
}

void FMStart::mLogin_Click()
{
    LoginWindows::instance().showLoginDialogModeless(this);
}
