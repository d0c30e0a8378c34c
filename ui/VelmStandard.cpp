#include "ui/VelmStandard.h"

#include "platform/SettingsStore.h"
#include "session/AppInfo.h"
#include "session/ProgramLog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

const QString kGetSource = QStringLiteral("VelmStandard.getWindowPos");
const QString kSetSource = QStringLiteral("VelmStandard.setWindowPos");
constexpr int kLogLevel = 20;

const QString kWindowState = QStringLiteral("WindowState");
const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

QString sectionOf(const QWidget *window)
{
    // Every window we position has an objectName; the class name keeps an unnamed
    // one out of a malformed, shared section.
    const QString name = window->objectName();
    return name.isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : name;
}

// A damaged or hand-edited value must not keep a dialog from opening, so anything
// that is not a whole number in range counts as absent.
std::optional<int> readInt(const QString &section, const QString &key)
{
    const QString text = SettingsStore::read(windowPositionsApp(), section, key).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<short> readShort(const QString &section, const QString &key)
{
    const QString text = SettingsStore::read(windowPositionsApp(), section, key).trimmed();
    bool ok = false;
    const short value = text.toShort(&ok);
    return ok ? std::optional<short>(value) : std::nullopt;
}

double twipsPerPixel(const ScreenMetrics &screen)
{
    return screen.twipsPerPixel > 0 ? screen.twipsPerPixel : 15.0;
}

int toTwips(int pixels, double tpp)
{
    return static_cast<int>(std::clamp<qint64>(qRound64(pixels * tpp), INT_MIN, INT_MAX));
}

int toPixels(int twips, double tpp)
{
    return static_cast<int>(qRound64(twips / tpp));
}

void write(const QString &section, const QString &key, int value)
{
    SettingsStore::write(windowPositionsApp(), section, key, QString::number(value));
}

} // namespace

ScreenMetrics ScreenMetrics::primary()
{
    ScreenMetrics metrics;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return metrics;
    const qreal dpi = screen->logicalDotsPerInch();
    if (dpi > 0)
        metrics.twipsPerPixel = 1440.0 / dpi;
    metrics.widthTwips = toTwips(screen->geometry().width(), metrics.twipsPerPixel);
    metrics.heightTwips = toTwips(screen->geometry().height(), metrics.twipsPerPixel);
    return metrics;
}

QString windowPositionsApp()
{
    return AppInfo::applicationTitle() + QStringLiteral("\\Environ\\") + QStringLiteral("0");
}

bool allowsRestoredWindowState(const QWidget *window)
{
    if (!window || !window->isWindow())
        return false;
    if (window->minimumSize() == window->maximumSize())
        return false;
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::WindowMinimizeButtonHint) && flags.testFlag(Qt::WindowMaximizeButtonHint))
        return true;
    // Without customised decorations a plain top-level window gets both buttons from
    // the system; dialogs, tools and the like do not.
    return (flags & Qt::WindowType_Mask) == Qt::Window && !flags.testFlag(Qt::CustomizeWindowHint);
}

void getWindowPos(QWidget *window)
{
    getWindowPos(window, ScreenMetrics::primary());
}

void getWindowPos(QWidget *window, const ScreenMetrics &screen)
{
    if (!window)
        return;
    const QString section = sectionOf(window);
    WriteLog(kGetSource, QStringLiteral("Start"), section, kLogLevel);

    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        WriteLog(kGetSource, QStringLiteral("Ende Minimiert oder Maximiert"), section, kLogLevel);
        return;
    }

    const double tpp = twipsPerPixel(screen);
    const QRect frame = window->frameGeometry();
    // Position: the outer frame's corner, which is what move() places. Size: the
    // client area, which is what resize() sets. Dialogs restore before their first
    // show, when the frame is not known yet, so an outer size read back here would
    // grow the window by its frame at every open.
    const int currentLeft = toTwips(frame.x(), tpp);
    const int currentTop = toTwips(frame.y(), tpp);
    const int currentWidth = toTwips(window->width(), tpp);
    const int currentHeight = toTwips(window->height(), tpp);

    int left = readInt(section, kLeft).value_or(currentLeft);
    // A position on a second monitor to the right is folded back onto this screen
    // (the same as subtracting the screen width until it fits, in one step).
    if (screen.widthTwips > 0 && left > screen.widthTwips)
        left = (left - 1) % screen.widthTwips + 1;
    if (left < 0)
        left = 0;

    int top = readInt(section, kTop).value_or(currentTop);
    if (top > screen.heightTwips)
        top = 0;

    int width = readInt(section, kWidth).value_or(currentWidth);
    if (width > screen.widthTwips)
        width = screen.widthTwips;

    int height = readInt(section, kHeight).value_or(currentHeight);
    if (height > screen.heightTwips)
        height = screen.heightTwips;

    if (left != currentLeft || top != currentTop) {
        window->move(left != currentLeft ? toPixels(left, tpp) : frame.x(),
                     top != currentTop ? toPixels(top, tpp) : frame.y());
    }
    // Never smaller than the window is now (its designed size at load).
    const bool wider = width > currentWidth;
    const bool taller = height > currentHeight;
    if (wider || taller) {
        window->resize(wider ? toPixels(width, tpp) : window->width(),
                       taller ? toPixels(height, tpp) : window->height());
    }

    const short state = readShort(section, kWindowState).value_or(0);
    if (state != 0 && allowsRestoredWindowState(window)) {
        const Qt::WindowStates kept =
            window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
        if (state == 1)
            window->setWindowState(kept | Qt::WindowMinimized);
        else if (state == 2)
            window->setWindowState(kept | Qt::WindowMaximized);
    }

    WriteLog(kGetSource, QStringLiteral("Ende"), section, kLogLevel);
}

void setWindowPos(QWidget *window)
{
    setWindowPos(window, ScreenMetrics::primary());
}

void setWindowPos(QWidget *window, const ScreenMetrics &screen)
{
    if (!window)
        return;
    const QString section = sectionOf(window);
    WriteLog(kSetSource, QStringLiteral("Start"), section, kLogLevel);

    const Qt::WindowStates state = window->windowState();
    if (!(state & Qt::WindowMinimized)) {
        const bool maximised = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
        write(section, kWindowState, maximised ? 2 : 0);
        // A maximised window keeps its last normal geometry in the store.
        if (!maximised) {
            const double tpp = twipsPerPixel(screen);
            const QRect frame = window->frameGeometry();
            write(section, kLeft, toTwips(frame.x(), tpp));
            write(section, kTop, toTwips(frame.y(), tpp));
            write(section, kWidth, toTwips(window->width(), tpp));
            write(section, kHeight, toTwips(window->height(), tpp));
        }
    }

    WriteLog(kSetSource, QStringLiteral("Ende"), section, kLogLevel);
}
