#include "platform/QtWaitDisplay.h"

#include "platform/InputGate.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

namespace {

// The window the user looks at: a modal dialog first, else the active window, else
// the program's main window.
QWidget *hostWindow()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && qobject_cast<QMainWindow *>(top))
            return top;
    }
    return nullptr;
}

} // namespace

QtWaitDisplay::QtWaitDisplay()
{
    m_showTimer.setSingleShot(true);
    m_showTimer.setInterval(300);
    connect(&m_showTimer, &QTimer::timeout, this, &QtWaitDisplay::showPanel);
}

QtWaitDisplay::~QtWaitDisplay()
{
    if (WaitDisplay::current() == this)
        WaitDisplay::install(nullptr);
    delete m_panel.data();
}

QWidget *QtWaitDisplay::panel() const
{
    return m_panel.data();
}

QString QtWaitDisplay::text() const
{
    return m_label ? m_label->text() : QString();
}

void QtWaitDisplay::waitStarted(const QString &text, const WaitInput *input)
{
    m_text = text;
    m_seconds = 0;
    m_input = input;
    // A box or dialog that a timer opens while we wait must still be answerable; Qt
    // keeps the windows behind it out of reach by itself.
    m_modalAtStart = QApplication::activeModalWidget();
    m_gate = std::make_unique<InputGate>([this](const QObject *target) { return takesInput(target); },
                                         [] { Waiting::cancel(); },
                                         [this](const QObject *target) { return keepsItsEscape(target); });
    // A wait the user works through is a long one: its line shows at once.
    if (m_input)
        showPanel();
    else
        m_showTimer.start();
}

bool QtWaitDisplay::inNewModal(const QObject *target) const
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == m_modalAtStart || modal == m_panel.data() || !target->isWidgetType())
        return false;
    return static_cast<const QWidget *>(target)->window() == modal;
}

bool QtWaitDisplay::takesInput(const QObject *target) const
{
    for (const QObject *o = target; o; o = o->parent()) {
        if (o == m_cancel.data())
            return true;
    }
    return inNewModal(target) || (m_input && m_input->takesInput(target));
}

bool QtWaitDisplay::keepsItsEscape(const QObject *target) const
{
    return inNewModal(target) || (m_input && m_input->keepsItsEscape(target));
}

void QtWaitDisplay::waitProgress(const QString &text, int seconds)
{
    m_text = text;
    m_seconds = seconds;
    updateText();
}

void QtWaitDisplay::waitFinished()
{
    m_showTimer.stop();
    m_gate.reset();
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        // The user goes on where the wait interrupted.
        if (m_focusBefore)
            m_focusBefore->setFocus(Qt::OtherFocusReason);
    }
    m_panel = nullptr;
    m_focusBefore = nullptr;
    m_modalAtStart = nullptr;
    m_input = nullptr;
}

void QtWaitDisplay::updateText()
{
    if (!m_label)
        return;
    m_label->setText(m_seconds > 0 ? m_text + QStringLiteral(" (%1 s)").arg(m_seconds) : m_text);
    if (m_panel && m_panel->isWindow())
        m_panel->adjustSize();
}

void QtWaitDisplay::showPanel()
{
    if (m_panel || !m_gate)
        return;
    QWidget *host = hostWindow();
    m_panel = host ? new QFrame(host) : new QFrame(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    // Before any window is up (the first connect of the start-up) the line is a small
    // window of its own, which must not take the activation from the login dialog.
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setObjectName(QStringLiteral("Warten"));
    m_label = new QLabel(m_panel);
    m_label->setObjectName(QStringLiteral("laWarten"));
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"), m_panel);
    m_cancel->setObjectName(QStringLiteral("BUWartenAbbrechen"));
    // Enter presses it too, wherever the line is shown.
    m_cancel->setAutoDefault(true);
    m_cancel->setAccessibleName(QStringLiteral("Warten abbrechen"));
    connect(m_cancel, &QPushButton::clicked, this, [] { Waiting::cancel(); });
    auto *layout = new QHBoxLayout(m_panel);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_cancel);
    updateText();
    placePanel(host);
    m_panel->show();
    // Where the user may go on working meanwhile, the focus stays where it is.
    if (!m_input) {
        m_focusBefore = QApplication::focusWidget();
        m_cancel->setFocus(Qt::OtherFocusReason);
    }
}

void QtWaitDisplay::placePanel(QWidget *host)
{
    // In the status line of a window that has one, beside its own figures.
    if (QStatusBar *status =
            host ? host->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly) : nullptr) {
        status->addWidget(m_panel);
        return;
    }
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setAutoFillBackground(true);
    m_panel->adjustSize();
    if (host) {
        // Over the bottom line of the window.
        const int height = m_panel->sizeHint().height();
        m_panel->setGeometry(0, host->height() - height, host->width(), height);
        m_panel->raise();
    } else if (QScreen *screen = QApplication::primaryScreen()) {
        m_panel->resize(qMax(420, m_panel->sizeHint().width()), m_panel->sizeHint().height());
        m_panel->move(screen->availableGeometry().center() - m_panel->rect().center());
    }
}
