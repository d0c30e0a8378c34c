#pragma once

#include <QString>

#include <optional>

// Keeps the capture text safe across crashes and power cuts: written shortly after
// each change and on every way out, always through a temporary file, so a torn write
// never replaces a good copy. At start the last run's copy is set aside, so the new
// run cannot overwrite it before the user has had the chance to restore it.
class RecoveryFile
{
public:
    // In the user's data folder (XDG_DATA_HOME/korvel).
    static QString folder();
    static QString currentPath();
    static QString previousPath();

    // Sets the last run's copy aside; answers its text when it holds a capture text.
    static std::optional<QString> takePrevious();
    // The set-aside copy, as long as it is there.
    static std::optional<QString> previous();

    static bool save(const QString &captureText);
};
