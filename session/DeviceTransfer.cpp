/*
 * Runs one read of the hand-held device through an external program. The settings are a command
 * line and a transfer file path, stored by key under one application and section. A caller checks
 * settingsProblem, calls removeOldFiles, starts the program with startProgram, polls for the
 * signal file with waitForSignal, and then has readCapture decode the transfer file into capture
 * text. The removal must come before the start, or a signal file left from an earlier run would
 * end the wait at once.
 */
#include "session/DeviceTransfer.h"

#include "platform/CodePage.h"
#include "platform/ProcessStart.h"
#include "platform/SettingsStore.h"
#include "platform/TextFile.h"
#include "session/Capture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
const QString kApp = QStringLiteral("MDEGeraet");
const QString kSection = QStringLiteral("Parameter");
} // namespace

namespace DeviceTransfer {

Settings readSettings()
{
    return Settings{SettingsStore::read(kApp, kSection, QStringLiteral("Aufruf")),
                    SettingsStore::read(kApp, kSection, QStringLiteral("Datendatei"))};
}

void writeSettings(const Settings &settings)
{
    SettingsStore::write(kApp, kSection, QStringLiteral("Aufruf"), settings.command);
    SettingsStore::write(kApp, kSection, QStringLiteral("Datendatei"), settings.dataFile);
}

void removeOldFiles(const Settings &settings)
{
    // With no data file set nothing is removed, not even the signal file, because its path is
    // derived from the data file.
    if (settings.dataFile.isEmpty())
        return;
    TextFile::removeFile(settings.dataFile);
    TextFile::removeFile(Capture::signalFilePath(settings.dataFile));
}

QString missingProgram(const Settings &settings)
{
    // splitCommand honours quotes, so a quoted path with blanks stays one word: "/opt/mde
    // tool/run" -p 1 gives /opt/mde tool/run. A command of blanks only gives an empty program.
    const QString program = QProcess::splitCommand(settings.command).value(0);
    if (program.isEmpty())
        return settings.command;
    // A word with a slash is a path and is checked as it stands, relative to the current
    // directory, for a regular executable file. A bare name is searched on PATH instead.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo file(program);
        return file.isFile() && file.isExecutable() ? QString() : program;
    }
    return QStandardPaths::findExecutable(program).isEmpty() ? program : QString();
}

QString settingsProblem(const Settings &settings)
{
    if (settings.command.trimmed().isEmpty())
        return QStringLiteral("Es ist kein MDE-Startaufruf eingestellt.\n"
                              "Bitte tragen Sie unter „Einstellungen“ das Übertragungsprogramm ein.");
    if (settings.dataFile.trimmed().isEmpty())
        return QStringLiteral("Es ist keine MDE-Datendatei eingestellt.\n"
                              "Bitte tragen Sie unter „Einstellungen“ die Transferdatei ein.");
    if (const QString missing = missingProgram(settings); !missing.isEmpty())
        return QStringLiteral(
                   "Das Übertragungsprogramm „%1“ wurde nicht gefunden oder ist nicht ausführbar.\n\n"
                   "MDE-Startaufruf: %2\n"
                   "Bitte prüfen Sie den Aufruf unter „Einstellungen“.")
            .arg(QDir::toNativeSeparators(missing), settings.command);
    return QString();
}

bool startProgram(const Settings &settings, QString *problem)
{
    QString error;
    if (ProcessStart::startDetached(settings.command, &error))
        return true;
    *problem = QStringLiteral("Das Übertragungsprogramm konnte nicht gestartet werden.\n%1\n\n"
                              "MDE-Startaufruf: %2\n"
                              "Bitte prüfen Sie den Aufruf unter „Einstellungen“.")
                   .arg(error, settings.command);
    return false;
}

bool waitForSignal(const QString &signalFile, const QString &waitText, const WaitInput *input, int pollMs)
{
    Waiting::Wait wait(waitText, input);
    // The file is looked for before the first wait, so one that is already present returns true at
    // once. There is no overall time limit: only the user's cancel ends the loop without the file.
    while (!TextFile::isRegularFile(signalFile)) {
        if (wait.until(QDeadlineTimer(pollMs)) == Waiting::Result::Cancelled)
            return false;
    }
    return true;
}

std::optional<QString> readCapture(const Settings &settings, const QLocale &locale)
{
    if (settings.dataFile.isEmpty())
        return std::nullopt;
    const auto bytes = TextFile::readAll(settings.dataFile);
    if (!bytes)
        return std::nullopt;
    return Capture::fromTransferFile(CodePage::decode1252(*bytes), locale);
}

} // namespace DeviceTransfer
