#pragma once

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

// Reading the hand-held device: an external transfer program writes the transfer
// file and then creates the signal file; we start it, wait, and read the file.
namespace DeviceTransfer {

struct Settings
{
    QString command;  // "Aufruf"
    QString dataFile; // "Datendatei"
};

// Application "MDEGeraet", section "Parameter"; read afresh for every transfer.
Settings readSettings();
void writeSettings(const Settings &settings);

// Deletes the old transfer file, then the old signal file; failures do not matter.
void removeOldFiles(const Settings &settings);

// The program of the "Aufruf" command line when it cannot be found or run (a path
// that is no executable file, a name not on PATH); empty when it can be started.
QString missingProgram(const Settings &settings);

bool startProgram(const Settings &settings, QString *error);

// Polls for the signal file every pollMs while the event loop keeps running.
// Returns false when cancelled() said so before the file appeared.
bool waitForSignal(const QString &signalFile, const std::function<bool()> &cancelled, int pollMs = 200);

// The capture text made of the transfer file, or nothing when it cannot be read.
std::optional<QString> readCapture(const Settings &settings, const QLocale &locale);

} // namespace DeviceTransfer
