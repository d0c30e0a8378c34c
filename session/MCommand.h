#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Free M command lines run on the server through KV.Windows Xecute (module "cacheapi").

// The value of P0 after the command; " " (one blank) on failure, which also sets
// failed, logs, and unless silent shows the error report.
QString dbCall(const QString &command, bool &failed, bool silent = false);

// The answer split at separator into list[1..count] (list[0] stays empty; the
// list grows in steps of 10). Answers the count, 0 for an empty answer (the list
// then stays as it was); nothing on failure (list becomes " ", failed is set, the
// error is reported and logged).
std::optional<int> dbCalld(const QString &command, const QString &separator, QStringList &list, bool &failed);

namespace MCommands {
// The WJ request of the login, as sent.
inline const QString WJ = QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0");
} // namespace MCommands
