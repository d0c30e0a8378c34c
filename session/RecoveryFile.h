#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Keeps the capture text safe across crashes and power cuts: written shortly after
// each change and on every way out, always through a temporary file, so a torn write
// never replaces a good copy. Every running client keeps a copy of its own
// ("erfassung-<process id>.txt"), locked for as long as it runs, so clients on the same
// account never overwrite each other. A copy whose client no longer runs is left
// behind for the user to restore.
class RecoveryFile
{
public:
    // In the user's data folder (XDG_DATA_HOME/korvel).
    static QString folder();
    // This client's own copy; the first call claims it.
    static QString currentPath();

    static bool save(const QString &captureText);

    struct Copy
    {
        QString path;
        QDateTime saved;
        QString text;
    };
    // The copies of clients that no longer run and that hold a capture text, newest
    // first. Empty ones are removed on the way, and only the newest kKept are kept.
    static QList<Copy> leftBehind();
    static constexpr int kKept = 10;

    // Takes a left-behind copy over: its text, which becomes this client's copy, or
    // nothing when another client was quicker or it is gone. The copy is removed.
    static std::optional<QString> takeOver(const Copy &copy);
};
