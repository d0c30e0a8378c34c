/*
 * Reads KORVEL_PAINT_PROBE and installs one application-wide filter that watches Paint events of
 * widgets whose top-level window has the named object name. The first such paint that passes the
 * optional ready check sets m_pending and queues a zero-delay timer. The timer writes the stamp
 * through ProbeClock::write once the current paint pass is done, then either exits at once or
 * removes the filter. setReadyCheck only has an effect after installFromEnvironment has created
 * the filter.
 */
#include "platform/PaintProbe.h"

#include "platform/ProbeClock.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

struct ReadyCheck
{
    QPointer<const QWidget> window;
    std::function<bool()> ready;
};

class PaintFilter : public QObject
{
public:
    PaintFilter(const QString &window, bool quit) : QObject(qApp), m_window(window), m_quit(quit) {}

    void setReadyCheck(const QWidget *window, std::function<bool()> ready)
    {
        m_check = ReadyCheck{window, std::move(ready)};
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_pending || !watched->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(watched)->window();
        if (window->objectName() != m_window)
            return false;
        // A paint of the checked window before ready() is true returns here with m_pending still
        // false, so a later paint can still count.
        if (m_check.window == window && m_check.ready && !m_check.ready())
            return false;
        m_pending = true;
        // The window and its controls are painted in one pass; the stamp follows it.
        QTimer::singleShot(0, this, [this] {
            const QByteArray name = m_window.toUtf8();
            ProbeClock::write("paint", name.constData());
            if (m_quit)
                std::_Exit(0);
            // m_pending stays true, so the filter ignores further paints from here on.
            qApp->removeEventFilter(this);
        });
        return false;
    }

private:
    const QString m_window;
    const bool m_quit;
    bool m_pending = false;
    ReadyCheck m_check;
};

PaintFilter *g_filter = nullptr;

} // namespace

namespace PaintProbe {

void installFromEnvironment()
{
    // g_filter guards against a second install, and enabled() is cached at its first call.
    if (g_filter || !ProbeClock::enabled() || !qApp)
        return;
    const QString value = qEnvironmentVariable("KORVEL_PAINT_PROBE");
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString window = colon < 0 ? value : value.left(colon);
    // Example: "FMPass:quit" gives window "FMPass" and quit true, while "FMPass" or "FMPass:" give
    // quit false.
    const bool quit = colon >= 0 && value.mid(colon + 1) == QLatin1String("quit");
    if (window.isEmpty())
        return;
    g_filter = new PaintFilter(window, quit);
    qApp->installEventFilter(g_filter);
}

void setReadyCheck(const QWidget *window, std::function<bool()> ready)
{
    if (g_filter)
        g_filter->setReadyCheck(window, std::move(ready));
}

} // namespace PaintProbe
