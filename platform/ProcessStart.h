#pragma once

#include <QString>
#include <QStringList>

// Starts a command line as a program of its own; the program is not watched.
namespace ProcessStart {

// Splits the command line like a shell would (quotes group words). Returns false with
// a German reason when the line is empty or the program cannot be started.
bool startDetached(const QString &commandLine, QString *error = nullptr);
bool startDetached(const QString &program, const QStringList &arguments, QString *error = nullptr);

} // namespace ProcessStart
