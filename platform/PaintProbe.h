#pragma once

#include <QString>

#include <functional>

class QWidget;

// The first-paint hook of the start-up benchmarks, off unless the environment variable
// KORVEL_PAINT_PROBE names a window: "FMPass" or "FMPass:quit". At the first paint of
// the window of that object name (once it is ready, see below) the program writes
// "korvel-probe paint NAME NANOSECONDS" (CLOCK_MONOTONIC) on stderr; with ":quit" it
// then ends at once with exit code 0, writing nothing else (no settings, no log).
namespace PaintProbe {

// Installs the hook on the application when the variable is set; call once after the
// QApplication exists. Does nothing otherwise.
void installFromEnvironment();

// A window whose first paint counts only once `ready` says so (the main window with its
// lists filled). Paints before that are passed over. Nothing happens while the probe
// is off.
void setReadyCheck(const QWidget *window, std::function<bool()> ready);

} // namespace PaintProbe
