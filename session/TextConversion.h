#pragma once

#include <QString>

// Between the server's 7-bit convention ({ | } ~ [ \ ] and õ for the umlauts, ß
// and §) and ordinary text, plus search keys and RTF escapes. Modes: "KORVEL",
// "KORVELSZ", "GUIKORVEL", "KORVELSUCHE", "RTF"; any other mode only upper-cases
// (when asked). Upper-casing keeps ß.
QString ConvertText(const QString &text, const QString &mode, bool upper);
