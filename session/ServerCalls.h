#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The busy bracket around every server access, and free M command lines run
// through KV.Windows Xecute (module "cacheapi").

// Makes sure the main connection stands and counts the open brackets.
void BeginServerWork(bool showHourglass = false, bool keepTrying = false);
void EndServerWork(bool resetPointer = false);

// The value of P0 after the command; " " (one blank) on failure, which also sets
// failed, logs, and unless silent shows the error report.
QString dbCall(const QString &command, bool &failed, bool silent = false);

// The answer split at separator into list[1..count] (list[0] stays empty; the
// list grows in steps of 10). Answers the count, 0 for an empty answer (the list
// then stays as it was); nothing on failure (list becomes " ", failed is set, the
// error is reported and logged).
std::optional<int> dbCalld(const QString &command, const QString &separator, QStringList &list, bool &failed);

// The server job's context commands and the WJ request, as sent.
inline const QString kWJCommand = QStringLiteral("S P0=$P(^FA(0),\"`\",2) W P0");
