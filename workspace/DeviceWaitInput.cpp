#include "workspace/DeviceWaitInput.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

namespace {

// Parent by parent, across popups too: a menu belongs to the widget that opened it.
bool belongsTo(const QWidget *widget, const QWidget *owner)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == owner)
            return true;
    }
    return false;
}

} // namespace

DeviceWaitInput::DeviceWaitInput(Parts parts) : m_parts(std::move(parts)), m_text(m_parts.text)
{
    QPlainTextEdit *text = m_parts.text;
    m_wasReadOnly = text->isReadOnly();
    text->setReadOnly(true);
    // Read-only allows selecting with the mouse only; the keyboard selects too.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    for (QAction *action : std::as_const(m_parts.refused)) {
        if (action->isEnabled()) {
            action->setEnabled(false);
            m_switchedOff.append(action);
        }
    }
}

DeviceWaitInput::~DeviceWaitInput()
{
    for (const QPointer<QAction> &action : std::as_const(m_switchedOff)) {
        if (action)
            action->setEnabled(true);
    }
    // setReadOnly(false) gives back the editor's full interaction.
    if (m_text)
        m_text->setReadOnly(m_wasReadOnly);
}

bool DeviceWaitInput::takesInput(const QObject *target) const
{
    for (const QObject *allowed : m_parts.allowed) {
        if (target == allowed)
            return true;
    }
    if (!target->isWidgetType())
        return false;
    const auto *widget = static_cast<const QWidget *>(target);
    // A box that opens meanwhile (a deferred reply, a message of the about box) must
    // be answerable; Qt keeps the windows behind it out of reach by itself.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && widget->window() == modal)
        return true;
    for (const QObject *allowed : m_parts.allowed) {
        if (allowed->isWidgetType() && belongsTo(widget, static_cast<const QWidget *>(allowed)))
            return true;
    }
    if (belongsTo(widget, m_parts.text) || belongsTo(widget, m_parts.menus))
        return true;
    return m_parts.windowAllowed && m_parts.windowAllowed(widget->window());
}

bool DeviceWaitInput::keepsItsEscape(const QObject *target) const
{
    // An open menu, a box, the about box: Esc closes them, not the wait.
    if (!target->isWidgetType())
        return false;
    const QWidget *window = static_cast<const QWidget *>(target)->window();
    return qobject_cast<const QMenu *>(window) || window == QApplication::activeModalWidget() ||
           (m_parts.windowAllowed && m_parts.windowAllowed(window));
}
