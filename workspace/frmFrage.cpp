#include "workspace/frmFrage.h"

#include "platform/DialogService.h"
#include "session/LoadedWindows.h"
#include "session/ProgramLog.h"
#include "ui/NamedControls.h"
#include "ui/SelectAllText.h"
#include "ui/VelmStandard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace {

// The source names are fixed texts that support staff search the log for, spelling
// included.
const QString kSetzen = QStringLiteral("frmFrage.Setzen");
const QString kActivate = QStringLiteral("frmFrage.From_Activate");
const QString kOK = QStringLiteral("frmFarge.OKButton_Click");
const QString kCancel = QStringLiteral("frmFrage.CancelButton_Click");
const QString kQueryUnload = QStringLiteral("frmFrage.Form_QueryUnload");

constexpr int kMaxOffered = 255;

} // namespace

frmFrage::frmFrage(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmFrage"));
    setWindowTitle(QStringLiteral("Text der Frage"));

    createControls();
    layOut();
    connectHandlers();
    resize(qMax(380, sizeHint().width()), sizeHint().height());
    Form_Load();
}

void frmFrage::createControls()
{
    lblFrage = named<QLabel>(this, "lblFrage", QStringLiteral("Frage"));
    // The question is shown as it is, never as markup.
    lblFrage->setTextFormat(Qt::PlainText);
    lblFrage->setWordWrap(true);

    txtAntwort = named<QLineEdit>(this, "txtAntwort");
    // The mask character is the same on every style.
    txtAntwort->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    cmbAntwort = named<QComboBox>(this, "cmbAntwort");
    cmbAntwort->setEditable(true);
    // What is typed is the answer: no completion into an offered one, and the offered
    // list stays as the caller gave it.
    cmbAntwort->setCompleter(nullptr);
    cmbAntwort->setInsertPolicy(QComboBox::NoInsert);
    cmbAntwort->lineEdit()->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    cmbAntwort->hide();

    OKButton = named<QPushButton>(this, "OKButton", QStringLiteral("OK"));
    OKButton->setDefault(true);
    CancelButton = named<QPushButton>(this, "CancelButton", QStringLiteral("Abbrechen"));
}

void frmFrage::layOut()
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblFrage);
    layout->addWidget(txtAntwort);
    layout->addWidget(cmbAntwort);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

void frmFrage::connectHandlers()
{
    connect(OKButton, &QPushButton::clicked, this, &frmFrage::OKButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &frmFrage::CancelButton_Click);
}

frmFrage::~frmFrage()
{
    if (!m_unloaded) {
        Form_QueryUnload(1);
        Form_Unload();
    }
}

void frmFrage::Form_Load()
{
    LoadedWindows::add(this, [this] { Form_Unload(); });
    getWindowPos(this);
}

QStringList frmFrage::offeredAnswerList(const QString &offeredAnswers)
{
    const QStringList fields = offeredAnswers.split(QLatin1Char('|'));
    bool ok = false;
    const int count = fields.value(0).trimmed().toInt(&ok);
    if (!ok)
        return {};
    const int n = qBound(0, count, qMin(kMaxOffered, int(fields.size()) - 1));
    return fields.mid(1, n);
}

void frmFrage::Setzen(const QString &title, const QString &question, bool passwordMode,
                      const QString &defaultAnswer, const QString &offeredAnswers)
{
    WriteLog(kSetzen, QStringLiteral("Start Frage: ") + question,
             QStringLiteral("PW:") + QVariant(passwordMode).toString() + QStringLiteral(" AntwortDefault:") +
                 (passwordMode ? QString() : defaultAnswer),
             30);

    m_question = question;
    m_password = passwordMode;
    if (passwordMode) {
        txtAntwort->setEchoMode(QLineEdit::Password);
        cmbAntwort->lineEdit()->setEchoMode(QLineEdit::Password);
    }

    setWindowTitle(title);
    lblFrage->setText(question);
    // The answer fields are named by the question they answer.
    txtAntwort->setAccessibleName(question);
    cmbAntwort->setAccessibleName(question);
    txtAntwort->setText(defaultAnswer);

    const bool offered = !offeredAnswers.isEmpty();
    cmbAntwort->clear();
    if (offered)
        cmbAntwort->addItems(offeredAnswerList(offeredAnswers));
    // After the items: adding the first item would replace the edit text.
    cmbAntwort->setEditText(defaultAnswer);
    txtAntwort->setVisible(!offered);
    cmbAntwort->setVisible(offered);

    // A long question wraps: the window grows so that nothing of it is cut off.
    layout()->activate();
    if (const int needed = layout()->totalHeightForWidth(width()); needed > height())
        resize(width(), needed);
    DialogService::instance().execModal(this);

    WriteLog(kSetzen, QStringLiteral("Ende"), QString(), 30);
}

bool frmFrage::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    return QDialog::event(event);
}

void frmFrage::Form_Activate()
{
    WriteLog(kActivate, QStringLiteral("Start"), QString(), 30);
    if (!txtAntwort->isHidden()) {
        txtAntwort->setFocus();
    } else {
        cmbAntwort->setFocus();
        // As with the text box, typing replaces the proposed answer.
        cmbAntwort->lineEdit()->selectAll();
    }
    SelectAllText(txtAntwort, true);
    WriteLog(kActivate, QStringLiteral("Ende"), QString(), 30);
}

void frmFrage::OKButton_Click()
{
    WriteLog(kOK, QStringLiteral("Start"), QString(), 30);
    // The answer comes from the control the user saw, also in password mode.
    const QString answer = cmbAntwort->isHidden() ? txtAntwort->text() : cmbAntwort->currentText();
    WriteLog(kSetzen, QStringLiteral("Frage: ") + m_question,
             QStringLiteral("Antwort: ") + (m_password ? QStringLiteral("*") : answer), 50);
    Antwort = answer;
    hide();
    WriteLog(kOK, QStringLiteral("Ende"), m_password ? QStringLiteral("*") : answer, 30);
}

void frmFrage::CancelButton_Click()
{
    WriteLog(kCancel, QStringLiteral("Start/Ende"), QString(), 30);
    Antwort = kAbbruch;
    WriteLog(kSetzen, QStringLiteral("Frage: ") + m_question, kAbbruch, 20);
    hide();
}

void frmFrage::reject()
{
    CancelButton_Click();
}

bool frmFrage::Form_QueryUnload(int reason)
{
    WriteLog(kQueryUnload, QStringLiteral("Start"), QString::number(reason), 30);
    const bool refuse = reason == 0;
    // The close box is a cancel; the instance stays so the caller can read Antwort.
    if (refuse)
        CancelButton_Click();
    WriteLog(kQueryUnload, QStringLiteral("Ende"), QString(), 30);
    return refuse;
}

void frmFrage::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    LoadedWindows::remove(this);
    setWindowPos(this);
}

void frmFrage::closeEvent(QCloseEvent *event)
{
    // The close box and the system menu arrive as spontaneous events.
    if (Form_QueryUnload(event->spontaneous() ? 0 : 1)) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}
