/*
 * Runs the program's main window: the printer and label-type lists, the capture editor with its
 * article column, the action buttons and the status figures. The capture text arrives from the
 * device, a file, a drop or a recovery copy; the window hands setCaptureText to CaptureFiles and
 * uses it itself for device reads and recovery copies. Each edit restarts an 800 ms single-shot
 * timer that writes the text to the recovery file. Closing by button, menu or close box runs
 * closeEvent, Form_Unload and unloadForEnd, which saves the text once more, drops the server
 * connection and ends the process; m_unloading keeps the end from running twice.
 */
#include "workspace/FMStart.h"

#include "platform/DialogService.h"
#include "platform/PaintProbe.h"
#include "platform/ProcessExit.h"
#include "platform/TextFile.h"
#include "session/AppInfo.h"
#include "session/Capture.h"
#include "session/CaptureCheck.h"
#include "session/DeviceTransfer.h"
#include "session/ErrorReport.h"
#include "session/LoadedWindows.h"
#include "session/ProgramLog.h"
#include "session/RecoveryFile.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TarvokMain.h"
#include "session/TextHelpers.h"
#include "ui/NamedControls.h"
#include "workspace/ArticleColumn.h"
#include "workspace/CaptureEdit.h"
#include "workspace/CaptureFiles.h"
#include "workspace/CaptureStatus.h"
#include "workspace/DeviceWaitInput.h"
#include "workspace/FMParam.h"
#include "workspace/frmAbout.h"
#include "workspace/frmFrage.h"
#include "workspace/frmProgrammverlauf.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kTitle = AppInfo::productName();
const QString kDeviceWaitText = QStringLiteral("Warte auf MDE-Übertragung …");

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = named<QPushButton>(parent, name, caption);
    // Enter on a focused button presses it, as Space does (outside a dialog Qt leaves this off).
    button->setAutoDefault(true);
    return button;
}

// Which of several left-behind copies to restore, newest first; -1 when the user cancels.
qsizetype chooseCopy(const QList<RecoveryFile::Copy> &copies)
{
    QStringList labels;
    for (qsizetype i = 0; i < copies.size(); ++i) {
        // Each label is the 1-based number, the save time in local time as dd.MM.yyyy hh:mm:ss
        // followed by "Uhr", and the line count, so copy 0 is numbered 1.
        const int lines = CaptureCheck::figures(copies.at(i).text).lines;
        labels.append(
            QStringLiteral("%1: %2 Uhr, %3")
                .arg(i + 1)
                .arg(copies.at(i).saved.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                     lines == 1 ? QStringLiteral("1 Zeile") : QStringLiteral("%1 Zeilen").arg(lines)));
    }
    frmFrage question;
    question.Setzen(QStringLiteral("Letzte Erfassung wiederherstellen"),
                    QStringLiteral("Welche Erfassung soll wiederhergestellt werden? Die neueste steht oben."),
                    false, labels.first(),
                    QString::number(labels.size()) + QLatin1Char('|') + labels.join(QLatin1Char('|')));
    // The answer is a label's text; since labels were built in the order of copies, its index in
    // labels is the index into copies.
    return question.Antwort == frmFrage::kAbbruch ? -1 : labels.indexOf(question.Antwort);
}

QAction *namedAction(QWidget *menu, const char *name, const QString &text)
{
    // The menu owns the action; given menuBar(), the action becomes a top-level entry of the bar,
    // as for Einstellungen.
    auto *action = new QAction(text, menu);
    action->setObjectName(QString::fromLatin1(name));
    menu->addAction(action);
    return action;
}

} // namespace

FMStart::FMStart(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FMStart"));
    buildUi();
    // Loaded from here on; the end of the program unloads it last, as the first window.
    LoadedWindows::add(this, [this] { unloadForEnd(); });
    // The start-up benchmark times the window once the login has filled both lists.
    PaintProbe::setReadyCheck(this, [this] { return li_drucker->count() > 0 && li_art->count() > 1; });
}

FMStart::~FMStart() = default;

void FMStart::buildUi()
{
    setWindowTitle(kTitle);
    createMenus();
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);

    createInputs(central);
    createButtons(central);
    layOut(central);
    // Made after Text1 exists, because the status binds to the highlighter's figures through
    // Text1->marks().
    m_status = new CaptureStatus(statusBar(), Text1->marks());
    // The getter and setter lambdas route file reads and writes through captureText and
    // setCaptureText, so a loaded file also updates the article column.
    m_files = std::make_unique<CaptureFiles>(
        this, [this] { return captureText(); }, [this](const QString &text) { setCaptureText(text); });
    // The timers must exist before connectHandlers connects them, and the buttons before
    // setupFunctionKeys binds keys to them.
    createTimers();
    connectHandlers();
    setupFunctionKeys();
    const bool articlesShown = ArticleColumn::storedShown();
    // connectHandlers has already run, so a stored true toggles the action and runs
    // mArtikelspalte_Click, which shows the column and stores the value again; a stored false
    // emits nothing.
    mArtikelspalte->setChecked(articlesShown);
    // Covers the case where setChecked changed nothing and so emitted no toggled signal.
    m_articles->setShown(articlesShown);

    resize(1040, 640);
}

void FMStart::createMenus()
{
    // Menus: "&Datei" (separator, "&Login", separator, "&Beenden"), "&Hilfe", "&Einstellungen".
    QMenu *datei = menuBar()->addMenu(QStringLiteral("&Datei"));
    datei->setObjectName(QStringLiteral("mDatei"));
    // The menu opens with a separator line, so it must not be folded away.
    datei->setSeparatorsCollapsible(false);
    datei->addSeparator();
    mLogin = namedAction(datei, "mLogin", QStringLiteral("&Login"));
    // Support staff ask users to open the log when something went wrong.
    mProgrammverlauf = namedAction(datei, "mProgrammverlauf", QStringLiteral("&Programmverlauf"));
    // Offered when the last run left a capture text behind (after a crash, say).
    mWiederherstellen =
        namedAction(datei, "mWiederherstellen", QStringLiteral("Letzte Erfassung wiederherstellen"));
    // Recomputed after each restore in mWiederherstellen_Click.
    mWiederherstellen->setVisible(!RecoveryFile::leftBehind().isEmpty());
    datei->addSeparator();
    Beenden = namedAction(datei, "Beenden", QStringLiteral("&Beenden"));
    QMenu *ansicht = menuBar()->addMenu(QStringLiteral("&Ansicht"));
    ansicht->setObjectName(QStringLiteral("mAnsicht"));
    mArtikelspalte =
        namedAction(ansicht, "mArtikelspalte", QStringLiteral("&Artikelangaben neben der Erfassung"));
    mArtikelspalte->setCheckable(true);
    mArtikelspalte->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    QMenu *hilfe = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    hilfe->setObjectName(QStringLiteral("mHilfe"));
    HilfeUeber = namedAction(hilfe, "HilfeUeber", QStringLiteral("Hilfe &über ..."));
    HilfeUeber->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 works from any window of the program, not just this one; during a device wait it is among
    // the allowed actions.
    HilfeUeber->setShortcutContext(Qt::ApplicationShortcut);
    // Sits directly on the menu bar, so one click opens the settings without a dropdown.
    m_param = namedAction(menuBar(), "m_param", QStringLiteral("&Einstellungen"));
}

void FMStart::createInputs(QWidget *central)
{
    li_drucker = named<QComboBox>(central, "li_drucker");
    li_drucker->setMinimumWidth(220);
    li_drucker->setAccessibleName(QStringLiteral("Drucker"));
    la_drucker = namedLabel(central, "la_drucker", QStringLiteral("Drucker:"), li_drucker);
    li_art = named<QComboBox>(central, "li_art");
    li_art->setMinimumWidth(220);
    li_art->setAccessibleName(QStringLiteral("Etikettenart"));
    Label1 = namedLabel(central, "Label1", QStringLiteral("Etikettenart:"), li_art);

    Text1 = named<CaptureEdit>(central, "Text1");
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No wrapping and a fixed font keep a capture line on one screen line with its columns
    // aligned.
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves focus out of the editor instead of inserting a tab character.
    Text1->setTabChangesFocus(true);
    Text1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Text1->setAccessibleName(QStringLiteral("Erfassung"));
    m_articles = new ArticleColumn(Text1, central);
    // Drops on the rest of the window are checked in dragEnterEvent and dropEvent; drops on the
    // editor arrive through its fileDropped signal.
    setAcceptDrops(true);
}

void FMStart::createButtons(QWidget *central)
{
    BULesen = makeButton(central, "BULesen", QStringLiteral("von MDE-Gerät lesen"));
    BUDatei = makeButton(central, "BUDatei", QStringLiteral("von Datei lesen"));
    BUSpeich = makeButton(central, "BUSpeich", QStringLiteral("in Datei Speichern"));
    BUArtikel = makeButton(central, "BUArtikel", QStringLiteral("Artikeletiketten"));
    BURegal = makeButton(central, "BURegal", QStringLiteral("Regaletiketten"));
    BUBestell = makeButton(central, "BUBestell", QStringLiteral("Bestellung"));
    BUAuftrag = makeButton(central, "BUAuftrag", QStringLiteral("Auftrag"));
    BUAkt = makeButton(central, "BUAkt", QStringLiteral("Artikel aktivieren"));
    BUDeakt = makeButton(central, "BUDeakt", QStringLiteral("Artikel deaktivieren"));
    BUAktivKennzeichen = makeButton(central, "BUAktivKennzeichen", QStringLiteral("Artikel Aktiv Kennz."));
    BU_REGPL = makeButton(central, "BU_REGPL", QStringLiteral("Regalplatz"));
    BU_ACOD = makeButton(central, "BU_ACOD", QStringLiteral("Artikelcode"));
    BUVozoDuzoz = makeButton(central, "BUVozoDuzoz", QStringLiteral("VozoDuzoz"));
    BUTest = makeButton(central, "BUTest", QStringLiteral("Testen"));
    BUAusstieg = makeButton(central, "BUAusstieg", QStringLiteral("Ausstieg"));
    // The editor starts empty, so the action buttons start disabled until Text1_Change sees text.
    for (QPushButton *button : actionButtons())
        button->setEnabled(false);
}

void FMStart::layOut(QWidget *central)
{
    auto *top = new QHBoxLayout;
    top->addWidget(la_drucker);
    top->addWidget(li_drucker, 1);
    top->addSpacing(16);
    top->addWidget(Label1);
    top->addWidget(li_art, 1);

    auto *buttons = new QGridLayout;
    buttons->setVerticalSpacing(4);
    int row = 0;
    buttons->addWidget(BULesen, row++, 0, 1, 2);
    buttons->addWidget(BUDatei, row++, 0, 1, 2);
    buttons->addWidget(BUSpeich, row++, 0, 1, 2);
    auto *line = new QFrame(central);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    buttons->addWidget(line, row++, 0, 1, 2);
    const QList<QPair<QPushButton *, QPushButton *>> pairs = {{BUArtikel, BURegal},
                                                              {BUBestell, BUAuftrag},
                                                              {BUAkt, BUDeakt},
                                                              {BUAktivKennzeichen, BU_REGPL},
                                                              {BU_ACOD, BUVozoDuzoz}};
    for (const auto &pair : pairs) {
        buttons->addWidget(pair.first, row, 0);
        buttons->addWidget(pair.second, row++, 1);
    }
    buttons->addWidget(BUTest, row++, 0);
    // Rows 0 to 2 hold the read and save buttons, 3 the line, 4 to 8 the pairs, 9 Testen; this
    // empty stretching row 10 pushes Ausstieg in row 11 to the bottom.
    buttons->setRowStretch(row++, 1);
    buttons->addWidget(BUAusstieg, row++, 0, 1, 2);

    auto *middle = new QHBoxLayout;
    // besideCapture returns the layout holding the editor and, when shown, the article column; it
    // takes the stretch.
    middle->addLayout(m_articles->besideCapture(Text1), 1);
    middle->addLayout(buttons);

    auto *outer = new QVBoxLayout(central);
    outer->addLayout(top);
    outer->addLayout(middle, 1);
}

// Timer1 shows a deferred reply; the other saves the capture text.
void FMStart::createTimers()
{
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);

    // Saves the capture text to the recovery file shortly after each change.
    m_recoveryTimer = new QTimer(this);
    // start() restarts a running single-shot timer, so typing with pauses under 800 ms saves only
    // once, 800 ms after the last change.
    m_recoveryTimer->setSingleShot(true);
    m_recoveryTimer->setInterval(800);
}

void FMStart::connectHandlers()
{
    // Esc anywhere in the window presses "Ausstieg", the window's cancel button.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // A menu, a modal box or the about box keeps its own Esc (see
    // DeviceWaitInput::keepsItsEscape).
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, BUAusstieg, &QPushButton::click);

    // Two handlers share textChanged: this one enables the buttons, scheduleRecoverySave
    // (connected below) restarts the save timer.
    connect(Text1, &QPlainTextEdit::textChanged, this, &FMStart::Text1_Change);
    connect(Text1, &CaptureEdit::keyReleased, this, &FMStart::Text1_KeyUp);
    // A file dropped on the editor is loaded the same way as one dropped on the window.
    connect(Text1, &CaptureEdit::fileDropped, this,
            [this](const QString &path) { m_files->loadDropped(path); });
    connect(BULesen, &QPushButton::clicked, this, &FMStart::BULesen_Click);
    connect(BUDatei, &QPushButton::clicked, this, &FMStart::BUDatei_Click);
    connect(BUSpeich, &QPushButton::clicked, this, &FMStart::BUSpeich_Click);
    connect(BUAusstieg, &QPushButton::clicked, this, &FMStart::BUAusstieg_Click);
    connect(BUArtikel, &QPushButton::clicked, this, &FMStart::BUArtikel_Click);
    connect(BURegal, &QPushButton::clicked, this, &FMStart::BURegal_Click);
    connect(BUAkt, &QPushButton::clicked, this, &FMStart::BUAkt_Click);
    connect(BUDeakt, &QPushButton::clicked, this, &FMStart::BUDeakt_Click);
    connect(BUVozoDuzoz, &QPushButton::clicked, this, &FMStart::BUVozoDuzoz_Click);
    connect(BU_REGPL, &QPushButton::clicked, this, &FMStart::BU_REGPL_Click);
    connect(BUTest, &QPushButton::clicked, this, &FMStart::BUTest_Click);
    connect(BUAktivKennzeichen, &QPushButton::clicked, this, &FMStart::BUAktivKennzeichen_Click);
    connect(BUBestell, &QPushButton::clicked, this, &FMStart::BUBestell_Click);
    connect(BUAuftrag, &QPushButton::clicked, this, &FMStart::BUAuftrag_Click);
    connect(BU_ACOD, &QPushButton::clicked, this, &FMStart::BU_ACOD_Click);
    connect(Beenden, &QAction::triggered, this, &FMStart::Beenden_Click);
    connect(HilfeUeber, &QAction::triggered, this, &FMStart::HilfeUeber_Click);
    connect(m_param, &QAction::triggered, this, &FMStart::m_param_Click);
    connect(mLogin, &QAction::triggered, this, &FMStart::mLogin_Click);
    connect(mProgrammverlauf, &QAction::triggered, this, &FMStart::mProgrammverlauf_Click);
    // toggled carries the new checked state, so the column follows both a menu click and Ctrl+I.
    connect(mArtikelspalte, &QAction::toggled, this, &FMStart::mArtikelspalte_Click);
    connect(Timer1, &QTimer::timeout, this, &FMStart::Timer1_Timer);
    connect(mWiederherstellen, &QAction::triggered, this, &FMStart::mWiederherstellen_Click);

    // The capture text goes to the recovery file shortly after each change.
    connect(m_recoveryTimer, &QTimer::timeout, this, [this] { RecoveryFile::save(captureText()); });
    connect(Text1, &QPlainTextEdit::textChanged, this, &FMStart::scheduleRecoverySave);
}

QList<QPushButton *> FMStart::actionButtons() const
{
    // Eleven buttons that need capture text; reading, opening, saving and Ausstieg are left out
    // and stay usable on an empty editor.
    return {BUArtikel, BURegal,  BUBestell,   BUAkt,  BUDeakt,           BUAuftrag,
            BU_ACOD,   BU_REGPL, BUVozoDuzoz, BUTest, BUAktivKennzeichen};
}

QString FMStart::captureText() const
{
    // Raw text keeps the document's own paragraph separators; Capture::fromEditorText turns it
    // into the capture form, the reverse of Capture::toEditorText in setCaptureText.
    return Capture::fromEditorText(Text1->document()->toRawText());
}

void FMStart::setCaptureText(const QString &text)
{
    Text1->setPlainText(Capture::toEditorText(text));
    // A device read, a file, a reply: the column learns its articles at once.
    m_articles->captureReplaced();
}

void FMStart::Text1_Change()
{
    // isEmpty() of the document, not the text: reading a long text on every keystroke is slow.
    const bool hasText = !Text1->document()->isEmpty();
    for (QPushButton *button : actionButtons())
        button->setEnabled(hasText);
}

void FMStart::Text1_KeyUp(int key)
{
    // Runs on key release, after the editor has already inserted the line break.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        Text1->completeEndedLine();
}

// Example: at start, focus goes to the editor; the user opens the about box and comes back, so
// WindowDeactivate saw the about box as active, m_leftForOwnWindow became true and the editor gets
// focus again; after a switch to another program activeWindow was null, so focus stays where it
// was.
bool FMStart::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        // At start and when one of our own windows hands back to us; coming back from
        // another program keeps the focus where the user left it.
        if (!m_activatedOnce || m_leftForOwnWindow)
            Form_Activate();
        m_activatedOnce = true;
        m_leftForOwnWindow = false;
    } else if (event->type() == QEvent::WindowDeactivate) {
        // The window taking over is already the active one; none means another program.
        QWidget *next = QApplication::activeWindow();
        m_leftForOwnWindow = next != nullptr && next != this;
    }
    return QMainWindow::event(event);
}

// An empty result means the drop is refused, either during a device wait or when CaptureFiles
// finds no usable file in the data.
QString FMStart::acceptedDrop(const QMimeData *mime) const
{
    // The arriving transfer will replace the capture text.
    return m_waitingForDevice ? QString() : CaptureFiles::droppedFile(mime);
}

void FMStart::dragEnterEvent(QDragEnterEvent *event)
{
    // Not accepting the enter event makes the drag show that it is refused.
    if (!acceptedDrop(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void FMStart::dropEvent(QDropEvent *event)
{
    const QString path = acceptedDrop(event->mimeData());
    if (path.isEmpty())
        return;
    // Accepted before loading, so the drag source learns the outcome even if loading shows a
    // message box.
    event->acceptProposedAction();
    m_files->loadDropped(path);
}

void FMStart::setupFunctionKeys()
{
    // Captions stay as they are; the keys are named in the tooltips.
    const QList<QPair<QPushButton *, QKeySequence>> keys = {
        {BULesen, QKeySequence(Qt::Key_F2)},
        {BUDatei, QKeySequence(Qt::Key_F3)},
        {BUSpeich, QKeySequence(Qt::Key_F4)},
        {BUArtikel, QKeySequence(Qt::Key_F5)},
        {BURegal, QKeySequence(Qt::Key_F6)},
        {BUBestell, QKeySequence(Qt::Key_F7)},
        {BUAuftrag, QKeySequence(Qt::Key_F8)},
        {BUAkt, QKeySequence(Qt::Key_F9)},
        {BUDeakt, QKeySequence(Qt::Key_F10)},
        {BUAktivKennzeichen, QKeySequence(Qt::Key_F11)},
        {BU_REGPL, QKeySequence(Qt::Key_F12)},
        {BU_ACOD, QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {BUVozoDuzoz, QKeySequence(Qt::SHIFT | Qt::Key_F6)},
        {BUTest, QKeySequence(Qt::SHIFT | Qt::Key_F7)},
    };
    for (const auto &[button, key] : keys) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        // E.g. "BULesen_Taste", so each shortcut can be found by name next to its button.
        shortcut->setObjectName(button->objectName() + QStringLiteral("_Taste"));
        // click() does nothing while the button is disabled, so the enabling rule holds.
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        // E.g. "von MDE-Gerät lesen (F2)", with the key in the platform's own spelling.
        button->setToolTip(button->text() + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                           QLatin1Char(')'));
    }
}

// The status accessors only pass on what CaptureStatus shows or computes.
QString FMStart::statusLinesText() const
{
    return m_status->linesText();
}

QString FMStart::statusQuantityText() const
{
    return m_status->quantityText();
}

QString FMStart::statusServerText() const
{
    return CaptureStatus::serverText();
}

void FMStart::refreshServerState()
{
    m_status->refreshServer();
}

void FMStart::scheduleRecoverySave()
{
    // Restarting the single-shot timer on every change delays the save until the typing pauses.
    m_recoveryTimer->start();
}

void FMStart::mWiederherstellen_Click()
{
    const QList<RecoveryFile::Copy> copies = RecoveryFile::leftBehind();
    if (copies.isEmpty()) {
        showMessage(this, kTitle, QStringLiteral("Es ist keine frühere Erfassung mehr vorhanden."),
                    MessageIcon::Information);
        mWiederherstellen->setVisible(false);
        return;
    }
    // Several clients ended without their copy being restored: the user picks one.
    const qsizetype chosen = copies.size() > 1 ? chooseCopy(copies) : 0;
    // A modal box may have been open while the program was being ended; nothing more is done then.
    if (chosen < 0 || ProcessExit::terminated())
        return;
    // The question is asked only when the editor holds text that would be replaced.
    if (!Text1->document()->isEmpty() &&
        showMessage(this, kTitle,
                    QStringLiteral("Die jetzige Erfassung wird durch die letzte ersetzt. Fortfahren?"),
                    MessageIcon::Question, MessageButtons::YesNo) != MessageResult::Yes)
        return;
    // takeOver can find the copy gone by now, e.g. taken over by another client in the meantime,
    // and then gives no text.
    const std::optional<QString> text = RecoveryFile::takeOver(copies.at(chosen));
    if (!text) {
        showMessage(this, kTitle, QStringLiteral("Diese Erfassung ist nicht mehr vorhanden."),
                    MessageIcon::Information);
    } else {
        setCaptureText(*text);
    }
    // Visibility is recomputed from what is left, so taking the last copy hides the entry.
    mWiederherstellen->setVisible(!RecoveryFile::leftBehind().isEmpty());
}

void FMStart::Form_Activate()
{
    Text1->setFocus(Qt::ActiveWindowFocusReason);
}

void FMStart::BULesen_Click()
{
    // A second wait is refused while one runs; the running one ends by its signal, by Esc or by
    // Abbrechen in the status line.
    if (m_waitingForDevice) {
        showMessage(this, kTitle,
                    QStringLiteral("Es wird bereits auf eine Übertragung vom MDE-Gerät gewartet.\n"
                                   "Bitte warten Sie, bis sie abgeschlossen ist, oder brechen Sie sie "
                                   "unten in der Statuszeile ab."),
                    MessageIcon::Information);
        return;
    }
    // The settings first: the user is asked to start sending only when we can receive.
    const DeviceTransfer::Settings settings = DeviceTransfer::readSettings();
    if (const QString problem = DeviceTransfer::settingsProblem(settings); !problem.isEmpty()) {
        showMessage(this, kTitle, problem, MessageIcon::Critical);
        return;
    }
    showMessage(this, AppInfo::deviceBoxTitle(), QStringLiteral("Bitte Übertragung an MDE-Gerät starten"),
                MessageIcon::Information);

    // Derived before the wait so the same path is watched and then removed after the transfer.
    const QString signalFile = Capture::signalFilePath(settings.dataFile);
    DeviceTransfer::removeOldFiles(settings);
    QString problem;
    if (!DeviceTransfer::startProgram(settings, &problem)) {
        showMessage(this, kTitle, problem, MessageIcon::Critical);
        return;
    }
    // false means the wait was cancelled or the program is ending; the text stays as it was.
    if (!waitForDevice(signalFile))
        return;

    // Removed before reading, so a later wait does not find this run's signal file.
    TextFile::removeFile(signalFile);
    // The window's locale is passed on for reading the transferred file; no result means the data
    // file was not there.
    const std::optional<QString> capture = DeviceTransfer::readCapture(settings, locale());
    if (!capture) {
        showMessage(this, kTitle, QStringLiteral("Transferdatei nicht gefunden"), MessageIcon::Critical);
        return;
    }
    setCaptureText(*capture);
}

bool FMStart::waitForDevice(const QString &signalFile)
{
    // The window stays usable meanwhile, short of anything that would start a second
    // wait or replace the capture text.
    m_waitingForDevice = true;
    bool arrived = false;
    {
        // The editor is read-only, the menus and the listed actions stay usable, the refused
        // entries are switched off and the about box and the log window take input; the inner
        // block makes the destructor restore all this before the flag is cleared.
        const DeviceWaitInput input({Text1,
                                     menuBar(),
                                     {HilfeUeber, mArtikelspalte},
                                     {mLogin, mWiederherstellen, Beenden, m_param},
                                     [](const QWidget *window) {
                                         return qobject_cast<const frmAbout *>(window) ||
                                                qobject_cast<const frmProgrammverlauf *>(window);
                                     }});
        arrived = DeviceTransfer::waitForSignal(signalFile, kDeviceWaitText, &input);
    }
    m_waitingForDevice = false;
    // A transfer that arrived while the program was being ended counts as not arrived.
    return arrived && !ProcessExit::terminated();
}

void FMStart::BUDatei_Click()
{
    m_files->open();
}

bool FMStart::loadCaptureFile(const QString &path)
{
    return m_files->load(path);
}

void FMStart::BUSpeich_Click()
{
    m_files->save();
}

void FMStart::m_param_Click()
{
    // Lives on the stack for the length of the modal run and goes when the method returns.
    FMParam dialog(this);
    DialogService::instance().execModal(&dialog);
}

void FMStart::mProgrammverlauf_Click()
{
    frmProgrammverlauf::showLog();
}

void FMStart::mArtikelspalte_Click(bool shown)
{
    m_articles->setShown(shown);
    // Stored so the next start shows the column the same way (see buildUi).
    ArticleColumn::storeShown(shown);
}

void FMStart::HilfeUeber_Click()
{
    // The one about box: F1 again brings the open one to the front.
    if (m_about) {
        m_about->show();
        m_about->raise();
        m_about->activateWindow();
        return;
    }
    // Non-modal and without owner; OK, Esc and the close box all unload it.
    auto *about = new frmAbout(nullptr);
    // finished is emitted for OK, Esc and the close box alike, so each of them deletes the box
    // later.
    connect(about, &QDialog::finished, about, &QObject::deleteLater);
    m_about = about;
    about->show();
}

void FMStart::BUAusstieg_Click()
{
    // Both Ausstieg and Beenden close the window and so reach closeEvent.
    close();
}

void FMStart::Beenden_Click()
{
    close();
}

void FMStart::closeEvent(QCloseEvent *event)
{
    // Form_Unload ends the process, so nothing after the close takes place in this window.
    event->accept();
    Form_Unload();
}

void FMStart::Form_Unload()
{
    // Set by unloadForEnd, e.g. when the end of the program has already unloaded this window
    // through LoadedWindows; a later close then skips the beep and the second terminate.
    if (m_unloading)
        return;
    unloadForEnd();
    DialogService::instance().beep();
    ProcessExit::terminate(0);
}

void FMStart::unloadForEnd()
{
    // Set first, so a close reached while unloading goes no further than the check in Form_Unload.
    m_unloading = true;
    LoadedWindows::remove(this);
    // Every way out keeps the capture text for the next start.
    m_recoveryTimer->stop();
    RecoveryFile::save(captureText());
    // Close the connection if it stands, straight through the factory.
    SessionValues &s = session();
    // Any exception from the connection is swallowed, so unloading and the end of the program go
    // on.
    try {
        if (s.MainConnection && s.MainConnection->IsConnected())
            s.MainConnection->Disconnect();
    } catch (...) {
    }
}
