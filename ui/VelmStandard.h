#pragma once

#include <QString>

class QWidget;

// Where the user left a window, kept in the settings store below
// "<application title>\Environ\0", section = the window's objectName. All values are
// twips (1/1440 inch): left and top of the outer frame in screen coordinates, width
// and height of the client area (inside the frame, the same size both ways: the frame
// is not known before a window is first shown), and the window state (0 normal, 2
// maximised).

// The screen the positions are measured against, in twips.
struct ScreenMetrics
{
    int widthTwips = 0;
    int heightTwips = 0;
    double twipsPerPixel = 15.0; // 1440 / logical DPI

    // The primary screen (its logical DPI gives the twips per pixel).
    static ScreenMetrics primary();
};

// Restores position, size and state. The stored position is folded back onto the
// screen, the size never drops below what the window has now and never exceeds the
// screen; the state is applied only to windows that allow it (see
// allowsRestoredWindowState). A minimised or maximised window is left alone. A stored
// value that is not a number counts as absent. The section is the window's objectName.
void getWindowPos(QWidget *window);
void getWindowPos(QWidget *window, const ScreenMetrics &screen);

// Stores state, and for a normal window also left, top, width and height. A minimised
// window stores nothing; a maximised one only its state, keeping its last normal
// geometry in the store.
void setWindowPos(QWidget *window);
void setWindowPos(QWidget *window, const ScreenMetrics &screen);

// A sizable window with both a minimise and a maximise button: a plain top-level
// window with the system's decorations, or one that asks for both buttons explicitly;
// in both cases not of fixed size. Fixed dialogs always open in the normal state.
bool allowsRestoredWindowState(const QWidget *window);

// The application name under which the positions lie.
QString windowPositionsApp();
