/*
 * Each call opens the INI file afresh through QSettings, so nothing is cached between calls and a
 * read sees edits made since the last one. Keys are built as application/section/key, with the
 * backslashes in the application name turned into slashes, so that QSettings nests them as groups.
 * Writes and removals first make sure the file exists with owner-only rights, then sync at once.
 */
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString groupKey(const QString &app, const QString &section, const QString &key)
{
    QString path = app;
    // Example: app "KORVEL MDE\Environ\0", section "S", key "K" gives "KORVEL MDE/Environ/0/S/K".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path + QLatin1Char('/') + section + QLatin1Char('/') + key;
}

// Creates the file with mode 0600 before QSettings writes it for the first time, so
// it never exists with wider rights; QSettings keeps the mode of an existing file.
void ensurePrivateFile(const QString &path)
{
    QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND without truncation leaves an existing file unchanged and only creates a missing
    // one.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Also narrows the mode of a file that already existed with wider rights.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

namespace SettingsStore {

QString filePath()
{
    // An empty variable counts as unset.
    const QString overridden = qEnvironmentVariable("KORVEL_SETTINGS");
    if (!overridden.isEmpty())
        return overridden;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Falls back to ~/.config when Qt reports no config location.
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/korvel/korvel-mde.ini");
}

QString read(const QString &app, const QString &section, const QString &key, const QString &defaultValue)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    const QVariant value = settings.value(groupKey(app, section, key));
    // A missing key returns defaultValue.
    if (!value.isValid())
        return defaultValue;
    // A hand-edited value with commas comes back from the INI parser as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

bool contains(const QString &app, const QString &section, const QString &key)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    return settings.contains(groupKey(app, section, key));
}

void write(const QString &app, const QString &section, const QString &key, const QString &value)
{
    const QString path = filePath();
    ensurePrivateFile(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(groupKey(app, section, key), value);
    settings.sync();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void remove(const QString &app, const QString &section, const QString &key)
{
    const QString path = filePath();
    ensurePrivateFile(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.remove(groupKey(app, section, key));
    settings.sync();
}

} // namespace SettingsStore
