#pragma once

#include <QString>

// The per-user settings store: one INI file per user. An application name such as
// "Cache Login" or "KORVEL MDE\Environ\0" becomes a group path; the section and the
// key lie below it. KORVEL_SETTINGS names another file (tests, several profiles).
// Every write is flushed at once and the file stays readable by its owner only.
namespace SettingsStore {

QString filePath();

QString read(const QString &app, const QString &section, const QString &key,
             const QString &defaultValue = QString());
void write(const QString &app, const QString &section, const QString &key, const QString &value);
bool contains(const QString &app, const QString &section, const QString &key);
void remove(const QString &app, const QString &section, const QString &key);

} // namespace SettingsStore
