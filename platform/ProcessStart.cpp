/*
 * Splits a command line into program and arguments and launches the program detached, with all
 * three standard streams on the null device, so it never shares this program's terminal. Only a
 * failure to start is reported; the child is not watched afterwards.
 */
#include "platform/ProcessStart.h"

#include <QProcess>
#include <QStandardPaths>

namespace ProcessStart {

bool startDetached(const QString &commandLine, QString *error)
{
    const QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        if (error)
            *error = QStringLiteral("Es ist kein Programmaufruf angegeben.");
        return false;
    }
    return startDetached(words.first(), words.mid(1), error);
}

bool startDetached(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        if (error) {
            *error = QStandardPaths::findExecutable(program).isEmpty() && !program.contains(QLatin1Char('/'))
                         ? QStringLiteral("Das Programm „%1“ wurde nicht gefunden.").arg(program)
                         : QStringLiteral("Das Programm „%1“ konnte nicht gestartet werden.").arg(program);
        }
        return false;
    }
    return true;
}

} // namespace ProcessStart
