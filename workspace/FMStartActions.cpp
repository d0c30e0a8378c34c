// FMStart's server actions on the whole capture text: labels, article flags, shelf
// places, the EAN test; each calls one method of a new Tarvok.Main object.
#include "workspace/FMStart.h"

#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "session/AppInfo.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "session/TextHelpers.h"
#include "workspace/frmFrage.h"

#include <QComboBox>
#include <QTimer>

namespace {

// Default box title: used by every ArticleAction that sets no title of its own, and by
// Timer1_Timer for the pending reply.
const QString kTitle = AppInfo::productName();

} // namespace

// One server action of the main window: which method, what it takes, how the
// connection is held and what becomes of the reply.
struct FMStart::ArticleAction
{
    // ShowAfterBracket shows the reply after work.end(), ShowInsideBracket shows it before
    // work.end(), and ReplaceCapture writes the reply into the capture text with no box.
    enum class Reply { ShowAfterBracket, ShowInsideBracket, ReplaceCapture };

    // Both are Latin-1 C strings. The handler becomes the log source "FMStart.<handler>", and the
    // method is both the server method called and part of the ServerWork label.
    const char *handler; // for the log and the error report
    const char *method;
    // When true, the call's arguments are company, capture text, printer and label type code;
    // otherwise they are only company and capture text.
    bool labels = false; // printer and label type code follow the capture text
    // Bracket unless set; BUDeakt and BUVozoDuzoz ask for ConnectionOnly.
    ServerWork::Hold hold = ServerWork::Hold::Bracket;
    Reply reply = Reply::ShowAfterBracket;
    QString title = kTitle;
};

// Empty when nothing is selected, as after Form_Load found no printers and set the index to -1.
QString FMStart::printerText() const
{
    return li_drucker->currentIndex() < 0 ? QString() : li_drucker->currentText();
}

// Form_Load builds each entry as code, a space, then the name, so piece 1 at the spaces is the
// code.
QString FMStart::labelTypeCode() const
{
    return li_art->currentIndex() < 0 ? QString() : StrPiece(li_art->currentText(), QStringLiteral(" "), 1);
}

// Logs Start, opens the server work, calls the action's method with company and capture text (plus
// the label choice), handles the reply, and logs Ende. Each path that reaches the call ends by
// refreshing the server state, whether or not the call succeeded.
void FMStart::runArticleAction(const ArticleAction &action)
{
    const QString source = QStringLiteral("FMStart.") + QString::fromLatin1(action.handler);
    WriteLog(source, QStringLiteral("Start"));

    // Printer and label type as chosen when the button was pressed.
    QVariantList labelChoice;
    if (action.labels)
        labelChoice = {printerText(), labelTypeCode()};
    ServerWork work(source + QLatin1Char(' ') + QString::fromLatin1(action.method), action.hold);
    try {
        work.begin();
        // If the program is ending while begin() waited, there is no call, no Ende log and no
        // refresh.
        if (ProcessExit::terminated())
            return;
        const QString reply =
            TarvokMain::call(QString::fromLatin1(action.method),
                             QVariantList{session().SessionCompany, captureText()} + labelChoice);
        // The reply replaces the capture text before the server work is ended.
        if (action.reply == ArticleAction::Reply::ReplaceCapture)
            setCaptureText(reply);
        if (action.reply == ArticleAction::Reply::ShowInsideBracket)
            showMessage(this, action.title, reply, MessageIcon::Information);
        // Closed before a ShowAfterBracket box, so that box waits for the user only after the work
        // has ended.
        work.end();
        if (action.reply == ArticleAction::Reply::ShowAfterBracket)
            showMessage(this, action.title, reply, MessageIcon::Information);
    } catch (const std::exception &caught) {
        // fail turns the exception into a ServerError, whose text is logged at level 0; the status
        // line is then refreshed so it shows the connection as it now stands.
        const ServerError e = work.fail(caught);
        WriteLog(source, QStringLiteral("Ende mit Fehler"), e.text, 0);
        refreshServerState();
        return;
    }
    WriteLog(source, QStringLiteral("Ende"));
    refreshServerState();
}

void FMStart::BUArtikel_Click()
{
    runArticleAction({.handler = "BUArtikel_Click", .method = "ArtikelEtikett", .labels = true});
}

void FMStart::BURegal_Click()
{
    runArticleAction({.handler = "BURegal_Click",
                      .method = "RegalEtikett",
                      .labels = true,
                      .reply = ArticleAction::Reply::ShowInsideBracket});
}

void FMStart::BUAkt_Click()
{
    runArticleAction({.handler = "BUAkt_Click", .method = "ArtikelAktivieren"});
}

void FMStart::BUDeakt_Click()
{
    runArticleAction({.handler = "BUDeakt_Click",
                      .method = "ArtikelDeaktivieren",
                      .hold = ServerWork::Hold::ConnectionOnly});
}

void FMStart::BUVozoDuzoz_Click()
{
    runArticleAction({.handler = "BUVozoDuzoz_Click",
                      .method = "VozoDuzoz",
                      .hold = ServerWork::Hold::ConnectionOnly,
                      .title = AppInfo::deviceBoxTitle()});
}

void FMStart::BU_REGPL_Click()
{
    runArticleAction({.handler = "BU_REGPL_Click",
                      .method = "ArtikelRegal",
                      .reply = ArticleAction::Reply::ReplaceCapture});
}

void FMStart::BUTest_Click()
{
    runArticleAction(
        {.handler = "BUTest_Click", .method = "EANTest", .reply = ArticleAction::Reply::ReplaceCapture});
}

// Asks for the flag with frmFrage, offering the three answers J, N and Z with J proposed. The
// inner block destroys the question dialog, which unloads it, before any server work starts.
void FMStart::BUAktivKennzeichen_Click()
{
    const QString source = QStringLiteral("FMStart.BUAktivKennzeichen_Click");
    QString answer;
    {
        frmFrage question;
        question.Setzen(QStringLiteral("Aktiv Kennzeichen?"),
                        QStringLiteral("Geben sie das Aktivkennzeichen ein das Sie sezten wollen (JNZ) :"),
                        false, QStringLiteral("J"), QStringLiteral("3|J|N|Z"));
        answer = question.Antwort;
    }
    // Cancel yields kAbbruch; nothing is logged or sent then.
    if (answer == frmFrage::kAbbruch || ProcessExit::terminated())
        return;

    WriteLog(source, QStringLiteral("Start"), answer);
    ServerWork work(source + QStringLiteral(" ArtikelAktivkennzeichen"));
    try {
        work.begin();
        if (ProcessExit::terminated())
            return;
        const QString reply =
            TarvokMain::call(QStringLiteral("ArtikelAktivkennzeichen"),
                             {session().SessionCompany, captureText(), answer}, TarvokMain::End::Closed);
        work.end();
        // Shown by Timer1 once this handler has returned and the question is gone.
        showReplyLater(reply);
    } catch (const std::exception &caught) {
        const ServerError e = work.fail(caught);
        WriteLog(source, QStringLiteral("Ende mit Fehler"), e.text, 0);
        return;
    }
    WriteLog(source, QStringLiteral("Ende"));
}

// A second reply before Timer1 fires overwrites the first, so only the latest is shown.
void FMStart::showReplyLater(const QString &reply)
{
    PendingMessage = reply;
    Timer1->start();
}

void FMStart::Timer1_Timer()
{
    // Stopped first so the reply is shown once; PendingMessage is kept afterwards.
    Timer1->stop();
    showMessage(this, kTitle, PendingMessage, MessageIcon::Information);
}
