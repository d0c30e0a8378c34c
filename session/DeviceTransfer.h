#pragma once

#include "platform/Waiting.h"

#include <QLocale>
#include <QString>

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

// Why no transfer can start with these settings (no program or no data file set, a
// program that cannot be found), as the user is told; empty when one can.
QString settingsProblem(const Settings &settings);

// Starts the transfer program; false with the reason, as the user is told, in problem.
bool startProgram(const Settings &settings, QString *problem);

// Waits for the signal file, looking for it every pollMs, while the window shows
// waitText and lets through what input allows. False when the user cancelled the wait
// before the file appeared.
bool waitForSignal(const QString &signalFile, const QString &waitText, const WaitInput *input,
                   int pollMs = 200);

// The capture text made of the transfer file, or nothing when it cannot be read.
std::optional<QString> readCapture(const Settings &settings, const QLocale &locale);

} // namespace DeviceTransfer
