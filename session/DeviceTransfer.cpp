#include "session/DeviceTransfer.h"

#include "platform/CodePage.h"
#include "platform/ProcessStart.h"
#include "platform/SettingsStore.h"
#include "platform/TextFile.h"
#include "session/Capture.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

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
    if (settings.dataFile.isEmpty())
        return;
    TextFile::removeFile(settings.dataFile);
    TextFile::removeFile(Capture::signalFilePath(settings.dataFile));
}

QString missingProgram(const Settings &settings)
{
    const QString program = QProcess::splitCommand(settings.command).value(0);
    if (program.isEmpty())
        return settings.command;
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo file(program);
        return file.isFile() && file.isExecutable() ? QString() : program;
    }
    return QStandardPaths::findExecutable(program).isEmpty() ? program : QString();
}

bool startProgram(const Settings &settings, QString *error)
{
    return ProcessStart::startDetached(settings.command, error);
}

bool waitForSignal(const QString &signalFile, const std::function<bool()> &cancelled, int pollMs)
{
    for (;;) {
        if (TextFile::isRegularFile(signalFile))
            return true;
        if (cancelled && cancelled())
            return false;
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (cancelled && cancelled())
            return false;
    }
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
