#pragma once

#include <functional>

class QObject;

// The windows that are loaded now, in the order they were loaded, so the end of the
// program can unload them last loaded first, each as its own unload does (storing
// its position, the capture text's recovery copy). Kept without widgets: a window
// enters itself with what its unload does.
namespace LoadedWindows {

// The window counts as loaded until it unloads (remove) or is destroyed. A window
// entered again keeps its place.
void add(QObject *window, std::function<void()> unload);
void remove(QObject *window);
bool contains(const QObject *window);

// Unloads every loaded window, last loaded first; a failure while unloading one is
// ignored and the next is taken.
void unloadAll();

} // namespace LoadedWindows
