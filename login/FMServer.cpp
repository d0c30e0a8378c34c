/*
 * Lists the server entries of KV.KassaSW, loads a picked entry's connection data into the
 * session's server fields, and lets the user edit, check and save those data or store the entry as
 * the default connection. The session's serverFields are the shared state. A list click fills them
 * from the server and showFields copies them into the boxes, while user edits write each box
 * straight back, so checkFields, Sichern and saveToServer all read the session, not the widgets.
 * CurrentId holds the loaded entry's number, or 255 while none is loaded, and entryId keeps it
 * within 0 to 254. Editing is a toggle: the first click unlocks the fields after a question. The
 * second click checks them, locks them and, after another question, saves the entry on the default
 * server and rereads the connection data.
 */
#include "login/FMServer.h"

#include "platform/Accessibility.h"
#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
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
#include "ui/NamedControls.h"
#include "ui/VelmStandard.h"

#include <QAction>
#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kLoad = QStringLiteral("FMServer.Form_Load");
const QString kClick = QStringLiteral("FMServer.ctList_Click");
const QString kMouseDown = QStringLiteral("FMServer.ctList_MouseDown");
const QString kMenu = QStringLiteral("FMServer.mRechts_Click");
const QString kSichern = QStringLiteral("FMServer.Sichern");
const QString kEdit = QStringLiteral("FMServer.BUEdit_Click");
const QString kLock = QStringLiteral("FMServer.Lock_Timer");
const QString kArchivLock = QStringLiteral("FMServer.ArchivLock_Timer");

const QString kTitle = QStringLiteral("Anmeldung an Caché");
// The CurrentId value for "no entry loaded", and also the first number that entryId refuses.
constexpr int kNoEntry = 255;
// VB's overflow: the id does not fit the one byte of CurrentId.
constexpr qint32 kOverflow = 6;

// An entry id that fits CurrentId: 0 to 254 (255 means "none").
int entryId(const QString &text)
{
    // Examples: " 12 " gives 12, while "255", "-1", "abc" and "" all throw, so no number reaches
    // CurrentId without this check.
    bool ok = false;
    const qlonglong id = text.trimmed().toLongLong(&ok);
    if (!ok || id < 0 || id >= kNoEntry) {
        throw ServerError(kOverflow,
                          QStringLiteral("Überlauf: Der Eintrag „%1“ hat keine Nummer von 0 bis 254 "
                                         "und kann hier nicht gewählt werden.")
                              .arg(text));
    }
    return static_cast<int>(id);
}

} // namespace

FMServer::FMServer(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FMServer"));
    setWindowTitle(QStringLiteral("KORVEL Server"));

    QGroupBox *listBox = createList();
    createMenu();
    QFormLayout *form = createFields();
    QHBoxLayout *buttons = createButtons();
    layOut(listBox, form, buttons);
    createTimers();
    connectHandlers();

    // Starts locked, with the boxes showing whatever the session already holds.
    setFieldsLocked(true);
    showFields();
    // At least 640 by 320 pixels.
    resize(qMax(640, sizeHint().width()), qMax(320, sizeHint().height()));
}

QGroupBox *FMServer::createList()
{
    auto *listBox = named<QGroupBox>(this, "grMoeglicheServer", QStringLiteral("Mögliche Server"));
    ctList = named<QTreeWidget>(listBox, "ctList");
    // Column 0 holds the entry number and column 1 its name; Form_Load puts the full "id;name"
    // text into column 0's user data.
    ctList->setColumnCount(2);
    ctList->setHeaderLabels({QStringLiteral("Nr"), QStringLiteral("Name")});
    ctList->setRootIsDecorated(false);
    ctList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Right clicks go to ctList_MouseDown, which selects the row under the cursor and pops up
    // HRechts.
    ctList->setContextMenuPolicy(Qt::CustomContextMenu);
    ctList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    auto *listLayout = new QVBoxLayout(listBox);
    listLayout->addWidget(ctList);
    return listBox;
}

// The list's context menu.
void FMServer::createMenu()
{
    HRechts = named<QMenu>(this, "HRechts");
    // The menu's only action, which always calls mRechts_Click with index 0.
    mRechts = HRechts->addAction(QStringLiteral("Eintrag als Standard"));
    mRechts->setObjectName(QStringLiteral("mRechts"));
}

QFormLayout *FMServer::createFields()
{
    BSERVERIP = named<QLineEdit>(this, "BSERVERIP");
    BPORT = named<QLineEdit>(this, "BPORT");
    BFIRMA = named<QLineEdit>(this, "BFIRMA");
    BFIL = named<QLineEdit>(this, "BFIL");
    BNAMESPACE = named<QLineEdit>(this, "BNAMESPACE");
    BWJ = named<QLineEdit>(this, "BWJ");
    // The WJ box is for display only. It is not among the connection fields, so unlocking never
    // enables it, and no edit binding writes it back.
    BWJ->setReadOnly(true);
    BWJ->setFocusPolicy(Qt::NoFocus);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("ServerIP:"), BSERVERIP);
    form->addRow(QStringLiteral("Port:"), BPORT);
    form->addRow(QStringLiteral("Firma:"), BFIRMA);
    form->addRow(QStringLiteral("Filiale:"), BFIL);
    form->addRow(QStringLiteral("Namespace:"), BNAMESPACE);
    form->addRow(QStringLiteral("WJ:"), BWJ);
    return form;
}

QHBoxLayout *FMServer::createButtons()
{
    BUEdit = named<QPushButton>(this, "BUEdit", QStringLiteral("Ändern"));
    BUEdit->setCheckable(true);
    // The object name keeps the umlaut and the member name does not; lookups by name must use
    // "BUZurück".
    BUZurueck = named<QPushButton>(this, "BUZurück", QStringLiteral("Zurück"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BUEdit);
    buttons->addStretch(1);
    buttons->addWidget(BUZurueck);
    return buttons;
}

void FMServer::layOut(QGroupBox *listBox, QFormLayout *form, QHBoxLayout *buttons)
{
    auto *right = new QVBoxLayout;
    right->addLayout(form);
    right->addStretch(1);
    right->addLayout(buttons);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(listBox, 1);
    layout->addLayout(right);
    ctList->setAccessibleName(QStringLiteral("Mögliche Server"));
    nameFieldsByTheirLabels(this);
}

void FMServer::createTimers()
{
    // Created switched off; nothing in the program starts them.
    Lock = named<QTimer>(this, "Lock");
    // 60 seconds for Lock_Timer and 30 seconds for ArchivLock_Timer.
    Lock->setInterval(60 * 1000);
    ArchivLock = named<QTimer>(this, "ArchivLock");
    ArchivLock->setInterval(30 * 1000);
}

void FMServer::connectHandlers()
{
    // The fields are the program's connection data: what the user types goes there.
    const QList<QPair<QLineEdit *, QString ServerFields::*>> bindings = {
        {BSERVERIP, &ServerFields::BSERVERIP},
        {BPORT, &ServerFields::BPORT},
        {BFIRMA, &ServerFields::BFIRMA},
        {BFIL, &ServerFields::BFIL},
        {BNAMESPACE, &ServerFields::BNAMESPACE}};
    for (const auto &binding : bindings) {
        const auto member = binding.second;
        // textEdited fires only on user input, so showFields filling the boxes with setText does
        // not write back into the session.
        connect(binding.first, &QLineEdit::textEdited, this,
                [member](const QString &text) { session().serverFields.*member = text; });
    }

    // Clicks and activations both go through ctList_Click, which loads whatever row is selected.
    connect(ctList, &QTreeWidget::itemClicked, this, [this] { ctList_Click(); });
    // Enter on a row loads it too, so the list works from the keyboard.
    connect(ctList, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        ctList->setCurrentItem(item);
        ctList_Click();
    });
    connect(ctList, &QWidget::customContextMenuRequested, this, &FMServer::ctList_MouseDown);
    connect(mRechts, &QAction::triggered, this, [this] { mRechts_Click(0); });
    connect(BUEdit, &QPushButton::clicked, this, &FMServer::BUEdit_Click);
    // Accepted: the data shown are the ones to go on with (see LoginWindowsImpl).
    connect(BUZurueck, &QPushButton::clicked, this, &QDialog::accept);
    connect(Lock, &QTimer::timeout, this, &FMServer::Lock_Timer);
    connect(ArchivLock, &QTimer::timeout, this, &FMServer::ArchivLock_Timer);
}

FMServer::~FMServer() = default;

int FMServer::CurrentId() const
{
    // Stays 255 from Form_Load until a row has been loaded.
    return session().serverFields.CurrentId;
}

QString FMServer::rowText(const QString &id, const QString &name)
{
    // Example: id "12" and name "Wien" give "12;Wien"; ctList_Click takes the first ";" piece back
    // as the number.
    return id + QLatin1Char(';') + name;
}

QList<QLineEdit *> FMServer::connectionFields() const
{
    // The boxes that lock and unlock together; BWJ is not among them.
    return {BPORT, BSERVERIP, BFIRMA, BFIL, BNAMESPACE};
}

void FMServer::showFields()
{
    const ServerFields &f = session().serverFields;
    BSERVERIP->setText(f.BSERVERIP);
    BPORT->setText(f.BPORT);
    BFIRMA->setText(f.BFIRMA);
    BFIL->setText(f.BFIL);
    BNAMESPACE->setText(f.BNAMESPACE);
    BWJ->setText(f.BWJ);
}

bool FMServer::fieldsLocked() const
{
    // All connection fields switch together, so one of them is enough to tell the state.
    return !BFIRMA->isEnabled();
}

void FMServer::setFieldsLocked(bool locked)
{
    const QPalette standard = QApplication::palette(BFIRMA);
    // Locked boxes take the button colour and unlocked ones the normal base colour. All three
    // colour groups are set, so disabled boxes follow the same rule.
    const QColor colour = locked ? standard.color(QPalette::Button) : standard.color(QPalette::Base);
    for (QLineEdit *field : connectionFields()) {
        field->setEnabled(!locked);
        QPalette palette = field->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, colour);
        field->setPalette(palette);
    }
    QPalette wj = BWJ->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        wj.setColor(group, QPalette::Base, standard.color(QPalette::Button));
    BWJ->setPalette(wj);
}

void FMServer::ensureLoaded()
{
    if (!m_loaded)
        Form_Load();
}

void FMServer::Form_Load()
{
    // Once per run, even if a connect inside the load shows this window.
    m_loaded = true;
    // Its unload stores nothing; it only goes.
    LoadedWindows::add(this, [this] { hide(); });
    getWindowPos(this);
    WriteLog(kLoad, QStringLiteral("Start"));
    // Reset before the list reloads, so no entry counts as loaded until a row is clicked again.
    session().serverFields.CurrentId = kNoEntry;
    ctList->clear();
    std::unique_ptr<ResultSet> entries;
    ServerWork work(QStringLiteral("FMServer.Form_Load"));
    try {
        work.begin();
        if (ProcessExit::terminated())
            return;
        entries = work.connection().OpenResultSet(QStringLiteral("KV.KassaSW"), QStringLiteral("ConnStrg"));
        // Rows come from the ConnStrg query, run with a short 0 and an empty string; data column 1
        // is the number and column 2 the name.
        entries->Execute(QVariantList{QVariant::fromValue<short>(0), QString()});
        while (entries->Next()) {
            const QString id = entries->GetData(1);
            const QString name = entries->GetData(2);
            auto *row = new QTreeWidgetItem(ctList, QStringList{id, name});
            row->setData(0, Qt::UserRole, rowText(id, name));
        }
        // The result set is closed on both paths; rows added before a failure stay in the list.
        CloseServerObject(entries);
        work.end();
        WriteLog(kLoad, QStringLiteral("Ende"));
    } catch (const std::exception &caught) {
        CloseServerObject(entries);
        work.fail(caught);
        WriteLog(kLoad, QStringLiteral("Ende mit Fehler"));
    }
}

void FMServer::ctList_Click()
{
    WriteLog(kClick, QStringLiteral("Start"));
    const QList<QTreeWidgetItem *> selected = ctList->selectedItems();
    // With nothing selected, the fields and CurrentId stay as they were.
    if (selected.isEmpty()) {
        WriteLog(kClick, QStringLiteral("Ende"));
        return;
    }
    const QString text = selected.first()->data(0, Qt::UserRole).toString();
    std::unique_ptr<ServerObject> entry;
    ServerWork work(QStringLiteral("FMServer.ctList_Click Lade Verbindungsdaten"));
    try {
        work.begin();
        if (ProcessExit::terminated())
            return;
        // Checked before anything is read: fields and CurrentId always describe the
        // same entry, so a later save cannot write one entry's data onto another.
        const int id = entryId(StrPiece(text, QStringLiteral(";"), 1));
        SessionValues &s = session();
        entry = work.connection().OpenId(QStringLiteral("KV.KassaSW"), QString::number(id));
        // A copy is filled and then assigned in one step, so a failure on any property read leaves
        // the session's fields untouched. BWJ keeps its old value.
        ServerFields fields = s.serverFields;
        fields.BFIRMA = entry->property(QStringLiteral("Firma")).toString();
        fields.BFIL = entry->property(QStringLiteral("FIL")).toString();
        fields.BSERVERIP = entry->property(QStringLiteral("ip")).toString();
        fields.BPORT = entry->property(QStringLiteral("PORT")).toString();
        fields.BNAMESPACE = entry->property(QStringLiteral("NAMESPACE")).toString();
        // The server's own id passes the same check. If it fails after the row's number passed,
        // nothing is assigned.
        fields.CurrentId = entryId(entry->sys_ID());
        CloseServerObject(entry);
        s.serverFields = fields;
        showFields();
        work.end();
        WriteLog(kClick, QStringLiteral("Ende"));
    } catch (const std::exception &caught) {
        CloseServerObject(entry);
        work.fail(caught);
        WriteLog(kClick, QStringLiteral("Ende mit Fehler"));
    }
}

void FMServer::ctList_MouseDown(const QPoint &position)
{
    WriteLog(kMouseDown, QStringLiteral("Start"));
    // The right button selects the row under it: load that row first, so "Eintrag
    // als Standard" stores the entry that looks chosen, not the one loaded before.
    if (QTreeWidgetItem *row = ctList->itemAt(position)) {
        ctList->setCurrentItem(row);
        ctList_Click();
        // A row that could not be loaded (already reported) is not what the fields
        // show: the highlight goes back to the entry they do show, the one the menu
        // stores.
        bool numbered = false;
        // Example: entry 7 is shown and row 12 is right-clicked, but its load fails. CurrentId
        // stays 7, so the highlight goes back to row 7.
        const int id = row->text(0).trimmed().toInt(&numbered);
        if (!numbered || id != CurrentId())
            highlightCurrentEntry();
    }
    // The menu also opens when the click hit no row; it then stores whichever entry is loaded.
    HRechts->popup(ctList->viewport()->mapToGlobal(position));
    WriteLog(kMouseDown, QStringLiteral("Ende"));
}

void FMServer::highlightCurrentEntry()
{
    for (int i = 0; i < ctList->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = ctList->topLevelItem(i);
        bool numbered = false;
        // Rows whose number column is not numeric never match.
        if (row->text(0).trimmed().toInt(&numbered) == CurrentId() && numbered) {
            ctList->setCurrentItem(row);
            return;
        }
    }
    // None loaded yet (255): nothing looks chosen.
    ctList->clearSelection();
    ctList->setCurrentItem(nullptr);
}

void FMServer::mRechts_Click(int index)
{
    WriteLog(kMenu, QStringLiteral("Start"), QString::number(index));
    // Only index 0 exists; any other value is logged as an error.
    if (index == 0)
        Sichern();
    else
        WriteLog(kMenu, QStringLiteral("Programmierter Fehler Case"), QString::number(index), 0);
    WriteLog(kMenu, QStringLiteral("Ende"));
}

void FMServer::Sichern()
{
    WriteLog(kSichern, QStringLiteral("Start"));
    // What the fields show, also while one of them is being edited.
    const ServerFields &f = session().serverFields;
    // Passes the loaded entry's number, 255 while nothing is loaded, together with the session
    // fields. An empty result means the entry was stored.
    const QString problem = storeDefaultConnection(QString::number(f.CurrentId), f);
    if (!problem.isEmpty()) {
        // The cursor goes to the company box when companyProblem objects to the company, otherwise
        // to the branch box. Locked boxes are disabled and cannot take the focus, hence the check.
        QLineEdit *field = companyProblem(f.BFIRMA).isEmpty() ? BFIL : BFIRMA;
        if (field->isEnabled())
            field->setFocus();
        showMessage(this, QStringLiteral("KORVEL Server"),
                    problem + QStringLiteral("\r\nDer Eintrag wurde nicht als Standard gespeichert."),
                    MessageIcon::Exclamation);
        WriteLog(kSichern, QStringLiteral("Ende mit Fehler"), problem);
        return;
    }
    WriteLog(kSichern, QStringLiteral("Ende"));
}

QString FMServer::checkFields()
{
    const ServerFields &f = session().serverFields;
    const QString again = QStringLiteral("\r\nBitte korrigieren Sie die Eingabe.");
    bool portOk = false;
    // Example: "8080" passes, while "0", "70000" and "80a" fail.
    const int port = f.BPORT.trimmed().toInt(&portOk);
    struct Problem
    {
        QLineEdit *field;
        QString text; // empty: the field is fine
    };
    // Checked in this order. The first field with a problem gets the focus, and only its message
    // is returned.
    const Problem problems[] = {
        {BSERVERIP,
         f.BSERVERIP.trimmed().isEmpty() ? QStringLiteral("Die Server-Adresse fehlt.") : QString()},
        {BPORT, !portOk || port < 1 || port > 65535
                    ? QStringLiteral("Der Port „%1“ ist keine Zahl von 1 bis 65535.").arg(f.BPORT)
                    : QString()},
        {BFIRMA, companyProblem(f.BFIRMA)},
        {BFIL, branchProblem(f.BFIL)},
        {BNAMESPACE, f.BNAMESPACE.trimmed().isEmpty() ? QStringLiteral("Der Namespace fehlt.") : QString()},
    };
    for (const Problem &problem : problems) {
        if (!problem.text.isEmpty()) {
            problem.field->setFocus();
            return problem.text + again;
        }
    }
    // An empty text means all five fields are fine.
    return QString();
}

void FMServer::BUEdit_Click()
{
    WriteLog(kEdit, QStringLiteral("Start"));
    // The button has toggled already: checked means the user starts editing.
    if (BUEdit->isChecked()) {
        if (showMessage(this, kTitle, QStringLiteral("Änderungen erlauben?"), MessageIcon::None,
                        MessageButtons::YesNo) == MessageResult::Yes) {
            setFieldsLocked(false);
            BFIRMA->setFocus();
        } else {
            // If the user declines, the button goes back to unchecked and the fields stay locked.
            BUEdit->setChecked(false);
        }
        WriteLog(kEdit, QStringLiteral("Ende"));
        return;
    }

    // Reached on the second click, when the toggle has just unchecked the button.
    const QString problem = checkFields();
    if (!problem.isEmpty()) {
        // Stays in editing, so nothing the user typed is lost.
        BUEdit->setChecked(true);
        showMessage(this, QStringLiteral("KORVEL Server"), problem, MessageIcon::Exclamation);
        WriteLog(kEdit, QStringLiteral("Ende"));
        return;
    }
    // Locked before the question, so a "No" keeps the edited data in the session without saving
    // them.
    setFieldsLocked(true);
    if (showMessage(this, kTitle,
                    QStringLiteral("Änderungen sichern?\r\nDer Eintrag wird am Standardserver gespeichert"),
                    MessageIcon::None, MessageButtons::YesNo) != MessageResult::Yes) {
        WriteLog(kEdit, QStringLiteral("Ende"));
        return;
    }
    // The server entry can only be written by its number. With none loaded, the edits stay in the
    // session alone.
    if (CurrentId() == kNoEntry) {
        showMessage(
            this, kTitle,
            QStringLiteral("Es ist kein Eintrag aus der Liste gewählt, daher wurde nichts am Server "
                           "gespeichert.\r\nBitte klicken Sie zuerst den Server in der Liste an, dessen "
                           "Eintrag Sie ändern möchten.\r\nDie geänderten Angaben bleiben für diese "
                           "Anmeldung erhalten."),
            MessageIcon::Exclamation);
        WriteLog(kEdit, QStringLiteral("Ende"));
        return;
    }
    saveToServer();
}

void FMServer::saveToServer()
{
    // The entry lives on the default server: go there first.
    EndServerWork(false);
    Disconnect();
    // Copied by value before the settings are read, so the save writes what the user entered,
    // whatever the reading does to the session.
    const ServerFields f = session().serverFields;
    std::unique_ptr<ServerObject> entry;
    ServerWork work(QStringLiteral("FMServer.BUEdit_Click Sichern Verbindungsdaten"));
    try {
        ReadStoredSettings(true);
        if (ProcessExit::terminated())
            return;
        work.begin();
        if (ProcessExit::terminated())
            return;
        entry = work.connection().OpenId(QStringLiteral("KV.KassaSW"), QString::number(f.CurrentId));
        entry->setProperty(QStringLiteral("Firma"), f.BFIRMA);
        entry->setProperty(QStringLiteral("FIL"), f.BFIL);
        entry->setProperty(QStringLiteral("ip"), f.BSERVERIP);
        entry->setProperty(QStringLiteral("PORT"), f.BPORT);
        entry->setProperty(QStringLiteral("NAMESPACE"), f.BNAMESPACE);
        // Type is always saved as a short 0.
        entry->setProperty(QStringLiteral("Type"), QVariant::fromValue<short>(0));
        entry->sys_save();
        CloseServerObject(entry);
    } catch (const std::exception &caught) {
        CloseServerObject(entry);
        work.fail(caught);
        WriteLog(kEdit, QStringLiteral("Ende mit Fehler"));
        return;
    }
    // Reached only after a successful save; the connection to the default server is then dropped.
    work.end();
    Disconnect();
    // From now on the session works with the entry just saved.
    try {
        // A failure here is reported through a connection-only bracket, as in the login dialog;
        // the entry has already been saved.
        ReadDialogSettings();
    } catch (const std::exception &caught) {
        ServerWork(QStringLiteral("FMServer.BUEdit_Click Verbindungsdaten"), ServerWork::Hold::ConnectionOnly)
            .fail(caught);
    }
    WriteLog(kEdit, QStringLiteral("Ende"));
}

void FMServer::Lock_Timer()
{
    WriteLog(kLock, QStringLiteral("Start/Ende"));
    // Drops the server connection on each tick of Lock.
    Disconnect();
}

void FMServer::ArchivLock_Timer()
{
    WriteLog(kArchivLock, QStringLiteral("Start/Ende"));
    // Drops the archive connection on each tick of ArchivLock.
    ArchiveDisconnect();
}
