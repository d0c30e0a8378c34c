#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the code page of the capture files, the device's transfer files and
// the server's byte strings. Bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) decode to the C1 control of the same value and encode back.
namespace CodePage {

QString decode1252(const QByteArray &bytes);

// Encodes text; returns false and the position of the first character that the code
// page cannot hold (in *badPosition) instead of writing a replacement character.
bool encode1252(const QString &text, QByteArray *out, qsizetype *badPosition = nullptr);

bool canEncode1252(QChar c);

} // namespace CodePage
