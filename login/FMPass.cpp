/*
 * Builds the login dialog, fills its location list from the server once per run, and turns its
 * buttons and window events into the program's login, server-list and exit paths. Form_Load reads
 * the company's locations and the workstation's own location into the session values, and
 * fillLocations shows them with the location code as item data; picking a location writes that
 * code back and opens a connection. Each window activation is deferred through the event queue
 * into Form_Activate, which may open the server list. Logging in stores the user name, removes any
 * stored password, repeats the user login when the main window is visible, and hides the dialog;
 * cancel, the close box and the unload all lead to Ende.
 */
#include "login/FMPass.h"

#include "platform/Accessibility.h"
#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "session/BusyBracket.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/LoadedWindows.h"
#include "session/LoginSettings.h"
#include "session/LoginWindows.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextHelpers.h"
#include "session/UserLogin.h"
#include "ui/NamedControls.h"
#include "ui/SelectAllText.h"
#include "ui/VelmStandard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

// Support staff search the log for these sources, spelling included.
const QString kLoad = QStringLiteral("FMPass.Form_Load");
const QString kActivate = QStringLiteral("FMPass.Form_Activate");
const QString kSpeichStart = QStringLiteral("FMPass.BUSpeich_Click");
const QString kSpeichEnde = QStringLiteral("FMPAss.BUSpeich_Click");
const QString kServer = QStringLiteral("FMPAss.cmdServer_Click");
const QString kAusst = QStringLiteral("FMPass.BuAusst_Click");
const QString kQueryUnload = QStringLiteral("FMPASS.Form_QueryUnload");

// Separates the entries of the location list the server returns; fillLocations splits the list on
// it.
const QString kItemSeparator = QStringLiteral("`");
// Input limit shared by the password box and the hidden user box.
constexpr int kMaxLength = 20;

} // namespace

FMPass::FMPass(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FMPass"));
    setWindowTitle(QStringLiteral("KORVEL Benutzeranmeldung"));

    createFields();
    createButtons();
    layOut();
    connectHandlers();

    // At least 420 pixels wide, otherwise as large as the layout asks for.
    resize(qMax(420, sizeHint().width()), sizeHint().height());
}

void FMPass::createFields()
{
    laStandort = named<QLabel>(this, "laStandort", QStringLiteral("Standort:"));
    co_standort = named<QComboBox>(this, "co_standort");
    co_standort->setMinimumWidth(240);
    laStandort->setBuddy(co_standort);

    laPasswort = named<QLabel>(this, "laPasswort", QStringLiteral("Korvel Passwort:"));
    BPASSWORT = named<QLineEdit>(this, "BPASSWORT");
    BPASSWORT->setEchoMode(QLineEdit::Password);
    BPASSWORT->setMaxLength(kMaxLength);
    // The mask character is the same on every style.
    BPASSWORT->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    laPasswort->setBuddy(BPASSWORT);

    laUser = named<QLabel>(this, "laUser", QStringLiteral("für Kompatibilität mit Altprog!:"));
    BUSER = named<QLineEdit>(this, "BUSER");
    BUSER->setMaxLength(kMaxLength);
    // Hidden, but still filled by setUserField and read by BUSpeich_Click, which stores its text
    // as the user name.
    laUser->hide();
    BUSER->hide();
    laUser->setBuddy(BUSER);
    nameFieldsByTheirLabels(this);
}

void FMPass::createButtons()
{
    BUSpeich = named<QPushButton>(this, "BUSpeich", QStringLiteral("Anmelden"));
    // Enter in the password box logs in.
    BUSpeich->setDefault(true);
    cmdServer = named<QPushButton>(this, "cmdServer", QStringLiteral("Server"));
    BUAusst = named<QPushButton>(this, "BUAusst", QStringLiteral("Abbruch"));
}

// Fields above the buttons; the tab order starts at the password.
void FMPass::layOut()
{
    auto *fields = new QGridLayout;
    fields->addWidget(laStandort, 0, 0);
    fields->addWidget(co_standort, 0, 1);
    fields->addWidget(laPasswort, 1, 0);
    fields->addWidget(BPASSWORT, 1, 1);
    fields->addWidget(laUser, 2, 0);
    fields->addWidget(BUSER, 2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdServer);
    buttons->addStretch(1);
    buttons->addWidget(BUSpeich);
    buttons->addWidget(BUAusst);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The chain runs password, login, server, cancel, location; the hidden user row is not part of
    // it.
    setTabOrder(BPASSWORT, BUSpeich);
    setTabOrder(BUSpeich, cmdServer);
    setTabOrder(cmdServer, BUAusst);
    setTabOrder(BUAusst, co_standort);
}

void FMPass::connectHandlers()
{
    // Both boxes report their focus changes to eventFilter, which selects their text and
    // upper-cases the user name.
    BPASSWORT->installEventFilter(this);
    BUSER->installEventFilter(this);

    // This signal also fires when the list is cleared or refilled, which is why fillLocations
    // blocks it.
    connect(co_standort, &QComboBox::currentIndexChanged, this, &FMPass::co_standort_Click);
    connect(cmdServer, &QPushButton::clicked, this, &FMPass::cmdServer_Click);
    connect(BUSpeich, &QPushButton::clicked, this, &FMPass::BUSpeich_Click);
    connect(BUAusst, &QPushButton::clicked, this, &FMPass::BUAusst_Click);
}

FMPass::~FMPass() = default;

void FMPass::selectPassword()
{
    SelectAllText(BPASSWORT, false);
}

QString FMPass::passwordText() const
{
    return BPASSWORT->text();
}

void FMPass::setUserField(const QString &user)
{
    BUSER->setText(user);
}

QString FMPass::workstationName()
{
    // Trimmed, so a variable set to blanks counts as unset: CLIENTNAME "  " with COMPUTERNAME
    // "PC17" gives "pc17".
    QString name = qEnvironmentVariable("CLIENTNAME").trimmed();
    if (name.isEmpty())
        name = qEnvironmentVariable("COMPUTERNAME").trimmed();
    if (name.isEmpty())
        name = QSysInfo::machineHostName().trimmed();
    return name.toLower();
}

QString FMPass::captionWithUser(const QString &caption, const QString &name)
{
    // Example: caption "KORVEL: Meier [Test]" and name "Huber". Before is "KORVEL: Meier ", its
    // last colon is at index 6, left(7) gives "KORVEL:", and the result is "KORVEL: Huber".
    // Without any colon, colon is -1 and the result is only a blank and the name.
    const qsizetype bracket = caption.indexOf(QLatin1Char('['));
    const QString before = bracket < 0 ? caption : caption.left(bracket);
    const qsizetype colon = before.lastIndexOf(QLatin1Char(':'));
    return before.left(colon + 1) + QLatin1Char(' ') + name;
}

void FMPass::ensureLoaded()
{
    if (!m_loaded)
        Form_Load();
}

void FMPass::Form_Load()
{
    // Once per run, even when the server list shows this dialog again while it loads.
    m_loaded = true;
    // Registers the dialog for the program end. The callback unloads it through unloadForEnd,
    // which never calls Ende, and then hides it.
    LoadedWindows::add(this, [this] {
        unloadForEnd();
        hide();
    });
    WriteLog(kLoad, QStringLiteral("Start"));
    SessionValues &s = session();
    const QString workstation = workstationName();
    QString list;
    std::unique_ptr<ServerObject> menu;
    ServerWork work(QStringLiteral("FMPass.Form_Load Standorte"));
    try {
        work.begin();
        // A termination during the connect leaves before fillLocations and the end log entry.
        if (ProcessExit::terminated())
            return;
        menu = work.connection().New(QStringLiteral("GUIKORVEL.Menue"));
        // The locations of the session's company, joined by the backtick separator.
        list = menu->call(QStringLiteral("getStandorte"), QVariantList{s.SessionCompany}).toString();
        s.SessionLocation =
            menu->call(QStringLiteral("getDeviceStandort"), QVariantList{workstation}).toString();
        // The device's location is also kept as the default, while SessionLocation follows every
        // later pick in the list.
        s.SessionDefaultLocation = s.SessionLocation;
        // Closed here and again in the handler, so the server object is released on both paths.
        CloseServerObject(menu);
        work.end();
    } catch (const std::exception &caught) {
        // The dialog still opens, so the user can log in or leave.
        CloseServerObject(menu);
        work.fail(caught);
    }
    // After a failure the list text is empty and the combo box stays empty.
    fillLocations(list);
    WriteLog(kLoad, QStringLiteral("Ende"));
}

void FMPass::fillLocations(const QString &list)
{
    SessionValues &s = session();
    // Without the blocker, clearing and filling would call co_standort_Click, overwrite
    // SessionLocation and open a connection for each item.
    const QSignalBlocker blocker(co_standort);
    co_standort->clear();
    // Pieces are counted from 1. Example: "01 Wien`02 Graz" gives two entries, shown in full, with
    // item data "01" and "02".
    const qsizetype count = PieceCount(list, kItemSeparator);
    for (qsizetype i = 1; i <= count; ++i) {
        const QString item = StrPiece(list, kItemSeparator, i);
        // The first empty piece ends the list, and any entries after it are not shown.
        if (item.isEmpty())
            break;
        co_standort->addItem(item, StrPiece(item, QStringLiteral(" "), 1));
    }
    // The workstation's own location, or none when the list does not have it.
    co_standort->setCurrentIndex(co_standort->findData(s.SessionLocation));
}

bool FMPass::event(QEvent *event)
{
    // After the activation itself: the handler may show further windows.
    if (event->type() == QEvent::WindowActivate && !m_activatePending) {
        m_activatePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_activatePending = false;
                // Skipped while the dialog is hidden after a login, and while a Form_Activate is
                // still running, because its message box and server list reactivate this dialog.
                // Also skipped once the program is ending.
                if (isVisible() && !m_inActivate && !ProcessExit::terminated())
                    Form_Activate();
            },
            Qt::QueuedConnection);
    }
    return QDialog::event(event);
}

void FMPass::Form_Activate()
{
    // Checked by the queued call in event, so reactivations caused by this handler do not start it
    // again.
    m_inActivate = true;
    WriteLog(kActivate, QStringLiteral("Start"));
    BPASSWORT->setFocus(Qt::ActiveWindowFocusReason);
    // While the flag stays set, every activation asks for a default server and then opens the
    // server list.
    if (KeinDefaultEintrag) {
        showMessage(
            this, QStringLiteral("Standardserver?"),
            QStringLiteral("Es ist kein Standardserver festgelegt!\r\n"
                           "Bitte wählen Sie aus der Liste die Firma in der Sie arbeiten (linke Maustaste "
                           "Click)\r\n"
                           " und bestätigen Sie mit der rechten Maustaste (Eintrag als Standard) speichern."),
            MessageIcon::None, MessageButtons::Ok);
        WriteLog(kActivate, QStringLiteral("Kein Standardserver festgelegt"), QString(), 50);
        cmdServer_Click();
    }
    getWindowPos(this);
    WriteLog(kActivate, QStringLiteral("Ende"));
    m_inActivate = false;
}

bool FMPass::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn && (watched == BPASSWORT || watched == BUSER)) {
        // On focus in, the whole text of either box is selected.
        SelectAllText(static_cast<QLineEdit *>(watched), true);
    } else if (event->type() == QEvent::FocusOut && watched == BUSER) {
        // Leaving the user box upper-cases its text.
        BUSER->setText(BUSER->text().toUpper());
    }
    // The event is passed on, never swallowed.
    return QDialog::eventFilter(watched, event);
}

void FMPass::co_standort_Click(int index)
{
    // -1 arrives when the list has no current entry.
    if (index < 0)
        return;
    // The item data is the location code, which is the first word of the entry.
    session().SessionLocation = co_standort->itemData(index).toString();
    // The connection should stand while the user goes on.
    ServerWork work(QStringLiteral("FMPass.co_standort_Click Verbindung"));
    try {
        // Failures are reported through work.fail; the chosen location stays in the session and
        // the dialog stays open.
        work.begin();
        work.end();
    } catch (const std::exception &caught) {
        work.fail(caught);
    }
}

void FMPass::cmdServer_Click()
{
    WriteLog(kServer, QStringLiteral("Start/Ende"));
    LoginWindows::instance().showServerList(this);
}

void FMPass::BUSpeich_Click()
{
    WriteLog(kSpeichStart, QStringLiteral("Start"));
    WaitCursor wait;
    try {
        ReadDialogSettings();
    } catch (const std::exception &caught) {
        // The connect of the user lookup failed; its own bracket has closed.
        wait.end();
        ServerWork(QStringLiteral("FMPass.BUSpeich_Click Verbindungsdaten"), ServerWork::Hold::ConnectionOnly)
            .fail(caught);
    }
    if (ProcessExit::terminated())
        return;
    using namespace LoginSettingsKeys;
    // Stores the user box's text under the name key; the box is empty unless setUserField filled
    // it.
    SettingsStore::write(App, Section, Name, BUSER->text());
    // The password is never stored: nothing reads it back for a login, and a
    // scrambled copy is as good as plain text. One left by an older version goes.
    SettingsStore::remove(App, Section, Passwort);

    if (m_mainWindow && m_mainWindow->isVisible()) {
        // A new login while the main window is open.
        EndServerWork(false);
        Disconnect();
        user_anmeld();
        if (ProcessExit::terminated())
            return;
        // Checked again because the QPointer becomes null if the main window was destroyed during
        // user_anmeld.
        if (m_mainWindow) {
            m_mainWindow->setWindowTitle(captionWithUser(
                m_mainWindow->windowTitle(), StrPiece(session().SessionUserDisplay, QStringLiteral("|"), 2)));
        }
    }
    // The dialog stays alive and is only hidden, whether or not a repeated login took place.
    hide();
    wait.end();
    WriteLog(kSpeichEnde, QStringLiteral("Ende"));
}

void FMPass::BUAusst_Click()
{
    WriteLog(kAusst, QStringLiteral("Start"));
    // Cleared before Ende, so no user display is left for the program end.
    session().SessionUserDisplay.clear();
    WriteLog(kAusst, QStringLiteral("Ende End folgt"), QString(), 0);
    Ende();
}

void FMPass::reject() {}

void FMPass::closeEvent(QCloseEvent *event)
{
    // The close box arrives as a spontaneous event; the unload is never refused.
    Form_QueryUnload(event->spontaneous() ? 0 : 1);
    Form_Unload();
    event->accept();
}

void FMPass::Form_QueryUnload(int reason)
{
    WriteLog(kQueryUnload, QStringLiteral("Start"));
    // Only the close box ends the program here; reason 1 writes the log entries and nothing else.
    if (reason == 0) {
        WriteLog(kQueryUnload, QStringLiteral("Programm Abbruch Ende es folgt End"), QString(), 0);
        Ende();
    }
    WriteLog(kQueryUnload, QStringLiteral("Ende"));
}

void FMPass::Form_Unload()
{
    // With the guard in unloadForEnd, this unload runs at most once, whether it comes from
    // closeEvent or from the LoadedWindows callback.
    if (m_unloaded)
        return;
    unloadForEnd();
    // Ende is not called again while the program is already terminating.
    if (!ProcessExit::terminated())
        Ende();
}

void FMPass::unloadForEnd()
{
    if (m_unloaded)
        return;
    // Set before the other steps, so a second call made during the removal returns at once.
    m_unloaded = true;
    LoadedWindows::remove(this);
    setWindowPos(this);
}
