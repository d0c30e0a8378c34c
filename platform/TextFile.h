#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whole-file reads and atomic writes with a German error text for the user.
namespace TextFile {

std::optional<QByteArray> readAll(const QString &path, QString *error = nullptr);

// Writes through a temporary file that replaces the target only when everything was
// written, so a failed save never leaves half a file behind.
bool writeAll(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// The same for a file only its owner may read (0600 from the first byte on, also when
// an older copy was more open): what is typed in a client can be anything.
bool writePrivate(const QString &path, const QByteArray &bytes, QString *error = nullptr);

bool isRegularFile(const QString &path);
bool removeFile(const QString &path);

} // namespace TextFile
