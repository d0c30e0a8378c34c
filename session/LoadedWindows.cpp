/*
 * Keeps one process-wide list of windows with their unload actions, in load order. Entries hold
 * QPointers that turn null when a window is destroyed. add and remove drop such entries, and
 * unloadAll skips them.
 */
#include "session/LoadedWindows.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace {

struct Entry
{
    // Null once the window is destroyed, so a comparison with that window's address no longer
    // matches.
    QPointer<QObject> window;
    std::function<void()> unload;
};

std::vector<Entry> &entries()
{
    static std::vector<Entry> list;
    return list;
}

void dropGone()
{
    std::erase_if(entries(), [](const Entry &e) { return e.window.isNull(); });
}

} // namespace

namespace LoadedWindows {

void add(QObject *window, std::function<void()> unload)
{
    dropGone();
    for (Entry &e : entries()) {
        if (e.window == window) {
            e.unload = std::move(unload);
            return;
        }
    }
    entries().push_back(Entry{window, std::move(unload)});
}

void remove(QObject *window)
{
    std::erase_if(entries(), [window](const Entry &e) { return e.window == window || e.window.isNull(); });
}

bool contains(const QObject *window)
{
    for (const Entry &e : entries()) {
        if (e.window == window)
            return true;
    }
    return false;
}

void unloadAll()
{
    // Taken out first: an unload may enter or remove windows itself.
    std::vector<Entry> list;
    // After the swap the list is empty, so a window entered during an unload stays listed but is
    // not unloaded in this pass.
    list.swap(entries());
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->window.isNull() || !it->unload)
            continue;
        try {
            it->unload();
        } catch (...) {
        }
    }
}

} // namespace LoadedWindows
