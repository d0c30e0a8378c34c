#include "workspace/FMStart.h"

#include "platform/CodePage.h"
#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "platform/TextFile.h"
#include "session/AppInfo.h"
#include "session/Capture.h"
#include "session/CaptureCheck.h"
#include "session/Connection.h"
#include "session/DeviceTransfer.h"
#include "session/ErrorReport.h"
#include "session/LoadedWindows.h"
#include "session/ProgramLog.h"
#include "session/RecoveryFile.h"
#include "session/ServerCalls.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextHelpers.h"
#include "workspace/CaptureEdit.h"
#include "workspace/CaptureHighlighter.h"
#include "workspace/DeviceWaitInput.h"
#include "workspace/FMParam.h"
#include "workspace/frmAbout.h"
#include "workspace/frmFrage.h"
#include "workspace/frmProgrammverlauf.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kTitle = AppInfo::productName();
// Far beyond any capture (100,000 lines are about 2 MiB), small enough to load safely.
constexpr qint64 kMaxCaptureFileBytes = 64 * 1024 * 1024;
const QString kFileFilter = QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.* (*)");

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter on a focused button presses it, as Space does (outside a dialog Qt leaves this off).
    button->setAutoDefault(true);
    return button;
}

} // namespace

FMStart::FMStart(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FMStart"));
    buildUi();
    // Loaded from here on; the end of the program unloads it last, as the first window.
    LoadedWindows::add(this, [this] { unloadForEnd(); });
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
    createStatusLine();
    createTimers();
    connectHandlers();
    m_serverTimer->start();
    setupFunctionKeys();

    resize(980, 640);
}

void FMStart::createMenus()
{
    // Menus: "&Datei" (separator, "&Login", separator, "&Beenden"), "&Hilfe", "&Einstellungen".
    QMenu *datei = menuBar()->addMenu(QStringLiteral("&Datei"));
    datei->setObjectName(QStringLiteral("mDatei"));
    // The menu opens with a separator line, so it must not be folded away.
    datei->setSeparatorsCollapsible(false);
    datei->addSeparator();
    mLogin = datei->addAction(QStringLiteral("&Login"));
    mLogin->setObjectName(QStringLiteral("mLogin"));
    // Support staff ask users to open the log when something went wrong.
    mProgrammverlauf = datei->addAction(QStringLiteral("&Programmverlauf"));
    mProgrammverlauf->setObjectName(QStringLiteral("mProgrammverlauf"));
    // Offered when the last run left a capture text behind (after a crash, say).
    mWiederherstellen = datei->addAction(QStringLiteral("Letzte Erfassung wiederherstellen"));
    mWiederherstellen->setObjectName(QStringLiteral("mWiederherstellen"));
    mWiederherstellen->setVisible(!RecoveryFile::leftBehind().isEmpty());
    datei->addSeparator();
    Beenden = datei->addAction(QStringLiteral("&Beenden"));
    Beenden->setObjectName(QStringLiteral("Beenden"));
    QMenu *hilfe = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    hilfe->setObjectName(QStringLiteral("mHilfe"));
    HilfeUeber = hilfe->addAction(QStringLiteral("Hilfe &über ..."));
    HilfeUeber->setObjectName(QStringLiteral("HilfeUeber"));
    HilfeUeber->setShortcut(QKeySequence(Qt::Key_F1));
    HilfeUeber->setShortcutContext(Qt::ApplicationShortcut);
    m_param = menuBar()->addAction(QStringLiteral("&Einstellungen"));
    m_param->setObjectName(QStringLiteral("m_param"));
}

void FMStart::createInputs(QWidget *central)
{
    la_drucker = new QLabel(QStringLiteral("Drucker:"), central);
    la_drucker->setObjectName(QStringLiteral("la_drucker"));
    li_drucker = new QComboBox(central);
    li_drucker->setObjectName(QStringLiteral("li_drucker"));
    li_drucker->setMinimumWidth(220);
    la_drucker->setBuddy(li_drucker);
    Label1 = new QLabel(QStringLiteral("Etikettenart:"), central);
    Label1->setObjectName(QStringLiteral("Label1"));
    li_art = new QComboBox(central);
    li_art->setObjectName(QStringLiteral("li_art"));
    li_art->setMinimumWidth(220);
    Label1->setBuddy(li_art);

    Text1 = new CaptureEdit(central);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1->setTabChangesFocus(true);
    Text1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Text1->installEventFilter(this);
    Text1->viewport()->installEventFilter(this);
    Text1->setAccessibleName(QStringLiteral("Erfassung"));
    li_drucker->setAccessibleName(QStringLiteral("Drucker"));
    li_art->setAccessibleName(QStringLiteral("Etikettenart"));
    m_highlighter = new CaptureHighlighter(Text1);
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
    buttons->setRowStretch(row++, 1);
    buttons->addWidget(BUAusstieg, row++, 0, 1, 2);

    auto *middle = new QHBoxLayout;
    middle->addWidget(Text1, 1);
    middle->addLayout(buttons);

    auto *outer = new QVBoxLayout(central);
    outer->addLayout(top);
    outer->addLayout(middle, 1);
}

void FMStart::createStatusLine()
{
    // The status line of the device wait: what we wait for and a way out of it.
    m_waitLabel = new QLabel(QStringLiteral("Warte auf MDE-Übertragung …"), this);
    m_waitLabel->setObjectName(QStringLiteral("laWarten"));
    m_waitCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_waitCancel->setObjectName(QStringLiteral("BUWartenAbbrechen"));
    m_waitCancel->setAutoDefault(true);
    statusBar()->addWidget(m_waitLabel);
    statusBar()->addWidget(m_waitCancel);
    m_lineCount = new QLabel(this);
    m_lineCount->setObjectName(QStringLiteral("laZeilen"));
    m_quantitySum = new QLabel(this);
    m_quantitySum->setObjectName(QStringLiteral("laMenge"));
    m_serverState = new QLabel(this);
    m_serverState->setObjectName(QStringLiteral("laServer"));
    statusBar()->addPermanentWidget(m_lineCount);
    statusBar()->addPermanentWidget(m_quantitySum);
    statusBar()->addPermanentWidget(m_serverState);
    setDeviceWaitShown(false);
    showFigures();
    refreshServerState();
}

// Timer1 shows a deferred reply; the others save the capture text and watch the server.
void FMStart::createTimers()
{
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);

    // Saves the capture text to the recovery file shortly after each change.
    m_recoveryTimer = new QTimer(this);
    m_recoveryTimer->setSingleShot(true);
    m_recoveryTimer->setInterval(800);

    m_serverTimer = new QTimer(this);
    m_serverTimer->setInterval(2000);
}

void FMStart::connectHandlers()
{
    // Esc anywhere in the window presses "Ausstieg", the window's cancel button.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, BUAusstieg, &QPushButton::click);

    connect(Text1, &QPlainTextEdit::textChanged, this, &FMStart::Text1_Change);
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
    connect(m_waitCancel, &QPushButton::clicked, this, &FMStart::cancelDeviceWait);
    connect(Beenden, &QAction::triggered, this, &FMStart::Beenden_Click);
    connect(HilfeUeber, &QAction::triggered, this, &FMStart::HilfeUeber_Click);
    connect(m_param, &QAction::triggered, this, &FMStart::m_param_Click);
    connect(mLogin, &QAction::triggered, this, &FMStart::mLogin_Click);
    connect(mProgrammverlauf, &QAction::triggered, this, &FMStart::mProgrammverlauf_Click);
    connect(Timer1, &QTimer::timeout, this, &FMStart::Timer1_Timer);
    connect(mWiederherstellen, &QAction::triggered, this, &FMStart::mWiederherstellen_Click);
    connect(m_highlighter, &CaptureHighlighter::figuresChanged, this, &FMStart::showFigures);

    // The capture text goes to the recovery file shortly after each change.
    connect(m_recoveryTimer, &QTimer::timeout, this, [this] { RecoveryFile::save(captureText()); });
    connect(Text1, &QPlainTextEdit::textChanged, this, &FMStart::scheduleRecoverySave);

    connect(m_serverTimer, &QTimer::timeout, this, &FMStart::refreshServerState);
}

QList<QPushButton *> FMStart::actionButtons() const
{
    return {BUArtikel, BURegal,  BUBestell,   BUAkt,  BUDeakt,           BUAuftrag,
            BU_ACOD,   BU_REGPL, BUVozoDuzoz, BUTest, BUAktivKennzeichen};
}

QString FMStart::captureText() const
{
    return Capture::fromEditorText(Text1->document()->toRawText());
}

void FMStart::setCaptureText(const QString &text)
{
    Text1->setPlainText(Capture::toEditorText(text));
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
    // Read-only while the device's transfer is awaited: nothing is completed then.
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || Text1->isReadOnly())
        return;
    // The text ends with a line end exactly when its last block is empty and not the
    // only one; only the line before it is looked at, wherever the caret stands.
    QTextDocument *document = Text1->document();
    const QTextBlock last = document->lastBlock();
    if (!last.isValid() || last.length() > 1 || document->blockCount() < 2)
        return;
    const QTextBlock line = last.previous();
    if (line.text().contains(QLatin1Char(';')))
        return;
    QTextCursor cursor(line);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(";1"));
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    Text1->setTextCursor(end);
}

bool FMStart::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Text1->viewport()) {
        // A dropped capture file is loaded, not pasted into the text as its name.
        QString path;
        switch (event->type()) {
        case QEvent::ToolTip: {
            // A marked line tells why it is marked.
            auto *help = static_cast<QHelpEvent *>(event);
            const QString problem =
                CaptureHighlighter::problemOf(Text1->cursorForPosition(help->pos()).block());
            if (problem.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), problem, Text1->viewport());
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (acceptsDrop(drag->mimeData(), &path)) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (acceptsDrop(drop->mimeData(), &path)) {
                drop->acceptProposedAction();
                m_lastFileName = path;
                loadCaptureFile(path);
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    if (watched == Text1 && event->type() == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (!key->isAutoRepeat())
            Text1_KeyUp(key->key());
    }
    return QMainWindow::eventFilter(watched, event);
}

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

bool FMStart::acceptsDrop(const QMimeData *mime, QString *path) const
{
    // The arriving transfer will replace the capture text.
    if (m_waitingForDevice)
        return false;
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return false;
    const QUrl url = mime->urls().constFirst();
    if (!url.isLocalFile())
        return false;
    const QString file = url.toLocalFile();
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("txt"))
        return false;
    *path = file;
    return true;
}

void FMStart::dragEnterEvent(QDragEnterEvent *event)
{
    QString path;
    if (acceptsDrop(event->mimeData(), &path))
        event->acceptProposedAction();
}

void FMStart::dropEvent(QDropEvent *event)
{
    QString path;
    if (!acceptsDrop(event->mimeData(), &path))
        return;
    event->acceptProposedAction();
    m_lastFileName = path;
    loadCaptureFile(path);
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
        shortcut->setObjectName(button->objectName() + QStringLiteral("_Taste"));
        // click() does nothing while the button is disabled, so the enabling rule holds.
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        button->setToolTip(button->text() + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                           QLatin1Char(')'));
    }
}

void FMStart::showFigures()
{
    m_lineCount->setText(statusLinesText());
    m_quantitySum->setText(statusQuantityText());
}

QString FMStart::statusLinesText() const
{
    const int lines = m_highlighter->lines();
    const int marked = m_highlighter->marked();
    QString text =
        lines == 1 ? QStringLiteral("1 Zeile") : QStringLiteral("%1 Zeilen").arg(locale().toString(lines));
    if (marked > 0)
        text += QStringLiteral(", %1 fraglich").arg(locale().toString(marked));
    return text;
}

QString FMStart::statusQuantityText() const
{
    QLocale plain = locale();
    plain.setNumberOptions(QLocale::DefaultNumberOptions);
    return QStringLiteral("Menge: ") +
           plain.toString(m_highlighter->quantity(), 'f', QLocale::FloatingPointShortest);
}

QString FMStart::statusServerText() const
{
    const SessionValues &s = session();
    if (s.MainConnection && s.MainConnection->IsConnected())
        return QStringLiteral("Server: ") + s.SessionServerAddress + QLatin1Char(':') + s.SessionPort +
               QLatin1Char(' ') + s.SessionNamespace;
    return QStringLiteral("nicht verbunden");
}

void FMStart::refreshServerState()
{
    m_serverState->setText(statusServerText());
}

void FMStart::scheduleRecoverySave()
{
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
    qsizetype chosen = 0;
    if (copies.size() > 1) {
        // Several clients ended without their copy being restored: the user picks one.
        QStringList labels;
        for (qsizetype i = 0; i < copies.size(); ++i) {
            const int lines = CaptureCheck::figures(copies.at(i).text).lines;
            labels.append(
                QStringLiteral("%1: %2 Uhr, %3")
                    .arg(i + 1)
                    .arg(copies.at(i).saved.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                         lines == 1 ? QStringLiteral("1 Zeile") : QStringLiteral("%1 Zeilen").arg(lines)));
        }
        QString answer;
        {
            frmFrage question;
            question.Setzen(
                QStringLiteral("Letzte Erfassung wiederherstellen"),
                QStringLiteral("Welche Erfassung soll wiederhergestellt werden? Die neueste steht oben."),
                false, labels.first(),
                QString::number(labels.size()) + QLatin1Char('|') + labels.join(QLatin1Char('|')));
            answer = question.Antwort;
        }
        chosen = labels.indexOf(answer);
        if (answer == frmFrage::kAbbruch || chosen < 0 || ProcessExit::terminated())
            return;
    }
    if (!Text1->document()->isEmpty() &&
        showMessage(this, kTitle,
                    QStringLiteral("Die jetzige Erfassung wird durch die letzte ersetzt. Fortfahren?"),
                    MessageIcon::Question, MessageButtons::YesNo) != MessageResult::Yes)
        return;
    const std::optional<QString> text = RecoveryFile::takeOver(copies.at(chosen));
    if (!text) {
        showMessage(this, kTitle, QStringLiteral("Diese Erfassung ist nicht mehr vorhanden."),
                    MessageIcon::Information);
    } else {
        setCaptureText(*text);
    }
    mWiederherstellen->setVisible(!RecoveryFile::leftBehind().isEmpty());
}

void FMStart::Form_Activate()
{
    Text1->setFocus(Qt::ActiveWindowFocusReason);
}

void FMStart::setDeviceWaitShown(bool shown)
{
    m_waitLabel->setVisible(shown);
    m_waitCancel->setVisible(shown);
}

void FMStart::cancelDeviceWait()
{
    m_deviceWaitCancelled = true;
}

void FMStart::BULesen_Click()
{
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
    if (settings.command.trimmed().isEmpty()) {
        showMessage(this, kTitle,
                    QStringLiteral("Es ist kein MDE-Startaufruf eingestellt.\n"
                                   "Bitte tragen Sie unter „Einstellungen“ das Übertragungsprogramm ein."),
                    MessageIcon::Critical);
        return;
    }
    if (settings.dataFile.trimmed().isEmpty()) {
        showMessage(this, kTitle,
                    QStringLiteral("Es ist keine MDE-Datendatei eingestellt.\n"
                                   "Bitte tragen Sie unter „Einstellungen“ die Transferdatei ein."),
                    MessageIcon::Critical);
        return;
    }
    if (const QString missing = DeviceTransfer::missingProgram(settings); !missing.isEmpty()) {
        showMessage(
            this, kTitle,
            QStringLiteral("Das Übertragungsprogramm „%1“ wurde nicht gefunden oder ist nicht ausführbar.\n\n"
                           "MDE-Startaufruf: %2\n"
                           "Bitte prüfen Sie den Aufruf unter „Einstellungen“.")
                .arg(QDir::toNativeSeparators(missing), settings.command),
            MessageIcon::Critical);
        return;
    }
    showMessage(this, QStringLiteral("KORVL MDE-Gerät"),
                QStringLiteral("Bitte Übertragung an MDE-Gerät starten"), MessageIcon::Information);

    const QString signalFile = Capture::signalFilePath(settings.dataFile);
    DeviceTransfer::removeOldFiles(settings);

    QString error;
    if (!DeviceTransfer::startProgram(settings, &error)) {
        showMessage(this, kTitle,
                    QStringLiteral("Das Übertragungsprogramm konnte nicht gestartet werden.\n%1\n\n"
                                   "MDE-Startaufruf: %2\n"
                                   "Bitte prüfen Sie den Aufruf unter „Einstellungen“.")
                        .arg(error, settings.command),
                    MessageIcon::Critical);
        return;
    }

    m_waitingForDevice = true;
    m_deviceWaitCancelled = false;
    setDeviceWaitShown(true);
    bool arrived = false;
    {
        // The window stays usable meanwhile, short of anything that would start a second
        // wait or replace the capture text; the status line counts the seconds.
        const QString waitText = QStringLiteral("Warte auf MDE-Übertragung …");
        m_waitLabel->setText(waitText);
        const DeviceWaitInput input({Text1,
                                     menuBar(),
                                     {m_waitCancel, HilfeUeber},
                                     {mLogin, mWiederherstellen, Beenden, m_param},
                                     [](const QWidget *window) {
                                         return qobject_cast<const frmAbout *>(window) ||
                                                qobject_cast<const frmProgrammverlauf *>(window);
                                     },
                                     [this] { cancelDeviceWait(); }});
        QElapsedTimer clock;
        clock.start();
        QTimer seconds;
        seconds.setInterval(1000);
        connect(&seconds, &QTimer::timeout, this, [this, &clock, waitText] {
            m_waitLabel->setText(waitText + QStringLiteral(" %1 s").arg(clock.elapsed() / 1000));
        });
        seconds.start();
        arrived = DeviceTransfer::waitForSignal(signalFile, [this] { return m_deviceWaitCancelled; });
    }
    setDeviceWaitShown(false);
    m_waitingForDevice = false;
    if (!arrived || ProcessExit::terminated())
        return;

    TextFile::removeFile(signalFile);
    const std::optional<QString> capture = DeviceTransfer::readCapture(settings, locale());
    if (!capture) {
        showMessage(this, kTitle, QStringLiteral("Transferdatei nicht gefunden"), MessageIcon::Critical);
        return;
    }
    setCaptureText(*capture);
}

void FMStart::BUDatei_Click()
{
    const std::optional<QString> path = DialogService::instance().openFile(
        this, FileRequest{QStringLiteral("Öffnen"), m_lastFileName, kFileFilter, QString()});
    if (!path || path->isEmpty())
        return;
    m_lastFileName = *path;
    loadCaptureFile(*path);
}

bool FMStart::loadCaptureFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QString unchanged = QStringLiteral("\n\nDie Erfassung bleibt unverändert.");
    const auto tooLarge = [&](qint64 size) -> QString {
        return QStringLiteral("Die Datei „%1“ ist %2 groß und kann nicht geladen werden; "
                              "eine Erfassungsdatei darf höchstens %3 groß sein.")
                   .arg(shown,
                        locale().formattedDataSize(size, 1) + QStringLiteral(" (") + locale().toString(size) +
                            QStringLiteral(" Bytes)"),
                        locale().formattedDataSize(kMaxCaptureFileBytes, 0)) +
               unchanged;
    };
    QString problem;
    {
        // Reading, decoding and showing a large file takes a while.
        DialogService::instance().setWaitCursor(true);
        const auto restore = qScopeGuard([] { DialogService::instance().setWaitCursor(false); });
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.\n%2")
                          .arg(shown, file.errorString()) +
                      unchanged;
        } else if (file.size() > kMaxCaptureFileBytes) {
            problem = tooLarge(file.size());
        } else {
            // At most one byte beyond the limit: a device or a file that grows while we
            // read must not fill the memory either.
            const QByteArray bytes = file.read(kMaxCaptureFileBytes + 1);
            if (file.error() != QFileDevice::NoError) {
                problem = QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.\n%2")
                              .arg(shown, file.errorString()) +
                          unchanged;
            } else if (bytes.size() > kMaxCaptureFileBytes) {
                problem = tooLarge(bytes.size());
            } else {
                try {
                    const QString text = Capture::fromLoadedFile(Capture::decodeLoadedFile(bytes));
                    setCaptureText(text);
                } catch (const std::bad_alloc &) {
                    problem =
                        QStringLiteral("Für die Datei „%1“ reicht der Arbeitsspeicher nicht.").arg(shown) +
                        unchanged;
                }
            }
        }
    }
    if (!problem.isEmpty()) {
        showMessage(this, kTitle, problem, MessageIcon::Critical);
        return false;
    }
    return true;
}

void FMStart::BUSpeich_Click()
{
    const std::optional<QString> path = DialogService::instance().saveFile(
        this,
        FileRequest{QStringLiteral("Speichern unter"), m_lastFileName, kFileFilter, QStringLiteral("CSV")});
    if (!path || path->isEmpty())
        return;
    m_lastFileName = *path;

    QByteArray bytes;
    Capture::SaveProblem problem;
    if (!Capture::toSavedFile(captureText(), &bytes, &problem)) {
        showMessage(this, kTitle,
                    QStringLiteral("Die Zeile %1 enthält das Zeichen „%2“ (U+%3), das in einer "
                                   "Windows-1252-Datei nicht gespeichert werden kann.\n"
                                   "Die Datei „%4“ wurde nicht geschrieben.")
                        .arg(problem.line)
                        .arg(problem.character)
                        .arg(problem.character.unicode(), 4, 16, QLatin1Char('0'))
                        .arg(QDir::toNativeSeparators(*path)),
                    MessageIcon::Critical);
        return;
    }
    QString error;
    if (!TextFile::writeAll(*path, bytes, &error)) {
        showMessage(this, kTitle,
                    QStringLiteral("Die Datei „%1“ konnte nicht geschrieben werden.\n%2")
                        .arg(QDir::toNativeSeparators(*path), error),
                    MessageIcon::Critical);
    }
}

// One server action of the main window: which method, what it takes, how the
// connection is held and what becomes of the reply.
struct FMStart::ArticleAction
{
    enum class Holding { Bracket, ConnectOnly };
    enum class Reply { ShowAfterBracket, ShowInsideBracket, ReplaceCapture };

    const char *handler; // for the log and the error report
    const char *method;
    bool labels; // printer and label type code follow the capture text
    Holding holding;
    Reply reply;
    QString title;
};

QString FMStart::printerText() const
{
    return li_drucker->currentIndex() < 0 ? QString() : li_drucker->currentText();
}

QString FMStart::labelTypeCode() const
{
    return li_art->currentIndex() < 0 ? QString() : StrPiece(li_art->currentText(), QStringLiteral(" "), 1);
}

void FMStart::runArticleAction(const ArticleAction &action)
{
    const QString source = QStringLiteral("FMStart.") + QString::fromLatin1(action.handler);
    WriteLog(source, QStringLiteral("Start"));

    QString printer;
    QString labelCode;
    if (action.labels) {
        printer = printerText();
        labelCode = labelTypeCode();
    }

    SessionValues &s = session();
    ServerWork work(source + QLatin1Char(' ') + QString::fromLatin1(action.method),
                    action.holding == ArticleAction::Holding::Bracket ? ServerWork::Hold::Bracket
                                                                      : ServerWork::Hold::ConnectionOnly);
    try {
        work.begin();
        if (ProcessExit::terminated())
            return;

        QString reply;
        {
            std::unique_ptr<ServerObject> main = work.connection().New(QStringLiteral("Tarvok.Main"));
            QVariantList args{s.SessionCompany, captureText()};
            if (action.labels)
                args << printer << labelCode;
            reply = main->call(QString::fromLatin1(action.method), args).toString();
            main.reset(); // released; the server drops it
        }

        switch (action.reply) {
        case ArticleAction::Reply::ReplaceCapture:
            setCaptureText(reply);
            break;
        case ArticleAction::Reply::ShowInsideBracket:
            showMessage(this, action.title, reply, MessageIcon::Information);
            break;
        case ArticleAction::Reply::ShowAfterBracket:
            break;
        }
        work.end();
        if (action.reply == ArticleAction::Reply::ShowAfterBracket)
            showMessage(this, action.title, reply, MessageIcon::Information);
    } catch (const std::exception &caught) {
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
    runArticleAction({"BUArtikel_Click", "ArtikelEtikett", true, ArticleAction::Holding::Bracket,
                      ArticleAction::Reply::ShowAfterBracket, kTitle});
}

void FMStart::BURegal_Click()
{
    runArticleAction({"BURegal_Click", "RegalEtikett", true, ArticleAction::Holding::Bracket,
                      ArticleAction::Reply::ShowInsideBracket, kTitle});
}

void FMStart::BUAkt_Click()
{
    runArticleAction({"BUAkt_Click", "ArtikelAktivieren", false, ArticleAction::Holding::Bracket,
                      ArticleAction::Reply::ShowAfterBracket, kTitle});
}

void FMStart::BUDeakt_Click()
{
    runArticleAction({"BUDeakt_Click", "ArtikelDeaktivieren", false, ArticleAction::Holding::ConnectOnly,
                      ArticleAction::Reply::ShowAfterBracket, kTitle});
}

void FMStart::BUVozoDuzoz_Click()
{
    runArticleAction({"BUVozoDuzoz_Click", "VozoDuzoz", false, ArticleAction::Holding::ConnectOnly,
                      ArticleAction::Reply::ShowAfterBracket, QStringLiteral("KORVL MDE-Gerät")});
}

void FMStart::BU_REGPL_Click()
{
    runArticleAction({"BU_REGPL_Click", "ArtikelRegal", false, ArticleAction::Holding::Bracket,
                      ArticleAction::Reply::ReplaceCapture, QString()});
}

void FMStart::BUTest_Click()
{
    runArticleAction({"BUTest_Click", "EANTest", false, ArticleAction::Holding::Bracket,
                      ArticleAction::Reply::ReplaceCapture, QString()});
}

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
    if (answer == frmFrage::kAbbruch || ProcessExit::terminated())
        return;

    WriteLog(source, QStringLiteral("Start"), answer);
    SessionValues &s = session();
    ServerWork work(source + QStringLiteral(" ArtikelAktivkennzeichen"));
    try {
        work.begin();
        if (ProcessExit::terminated())
            return;
        QString reply;
        {
            std::unique_ptr<ServerObject> main = work.connection().New(QStringLiteral("Tarvok.Main"));
            QVariantList args{s.SessionCompany, captureText(), answer};
            reply = main->call(QStringLiteral("ArtikelAktivkennzeichen"), args).toString();
            CloseServerObject(main);
        }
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

void FMStart::showReplyLater(const QString &reply)
{
    PendingMessage = reply;
    Timer1->start();
}

void FMStart::Timer1_Timer()
{
    Timer1->stop();
    showMessage(this, kTitle, PendingMessage, MessageIcon::Information);
}

void FMStart::m_param_Click()
{
    FMParam dialog(this);
    DialogService::instance().execModal(&dialog);
}

void FMStart::mProgrammverlauf_Click()
{
    frmProgrammverlauf::showLog();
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
    connect(about, &QDialog::finished, about, &QObject::deleteLater);
    m_about = about;
    about->show();
}

void FMStart::BUAusstieg_Click()
{
    close();
}

void FMStart::Beenden_Click()
{
    close();
}

void FMStart::closeEvent(QCloseEvent *event)
{
    event->accept();
    Form_Unload();
}

void FMStart::Form_Unload()
{
    if (m_unloading)
        return;
    unloadForEnd();
    DialogService::instance().beep();
    ProcessExit::terminate(0);
}

void FMStart::unloadForEnd()
{
    m_unloading = true;
    LoadedWindows::remove(this);
    // Every way out keeps the capture text for the next start.
    m_recoveryTimer->stop();
    RecoveryFile::save(captureText());
    // Close the connection if it stands, straight through the factory.
    SessionValues &s = session();
    try {
        if (s.MainConnection && s.MainConnection->IsConnected())
            s.MainConnection->Disconnect();
    } catch (...) {
    }
}
