#include "platform/InputGate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

InputGate::InputGate(Predicate allowed, std::function<void()> onEscape, Predicate escapePasses)
    : m_allowed(std::move(allowed)), m_onEscape(std::move(onEscape)), m_escapePasses(std::move(escapePasses))
{
    qApp->installEventFilter(this);
}

InputGate::~InputGate()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool InputGate::eventFilter(QObject *watched, QEvent *event)
{
    // The window system hands input to the window first, which passes it on to the
    // widget under the mouse or with the focus; the gate decides there. Stopped at the
    // window, a click would never reach Abbrechen either.
    if (qobject_cast<QWindow *>(watched))
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && !(m_escapePasses && m_escapePasses(watched))) {
            if (!key->isAutoRepeat() && m_onEscape)
                m_onEscape();
            return true;
        }
        return !(m_allowed && m_allowed(watched));
    }
    case QEvent::ShortcutOverride: {
        // A window's own Esc shortcut ("Ausstieg") would take the key before it is
        // pressed anywhere; claimed here, it arrives as the key press above.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && !(m_escapePasses && m_escapePasses(watched))) {
            event->accept();
            return true;
        }
        return !(m_allowed && m_allowed(watched));
    }
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return !(m_allowed && m_allowed(watched));
    case QEvent::Close:
        // The close box of a window would end work that is under way; a window that
        // takes input meanwhile may be closed.
        if (event->spontaneous() && watched->isWidgetType() && !(m_allowed && m_allowed(watched))) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}
