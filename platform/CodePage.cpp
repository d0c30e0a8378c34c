/*
 * Converts between Windows-1252 bytes and text, one byte per character. A 32-entry table covers
 * 0x80..0x9F, the range where the code page differs from Latin-1, and every other byte value is
 * its own code point. Encoding searches the same table, so the two directions undo each other.
 */
#include "platform/CodePage.h"

#include <array>

namespace {

// 0x80..0x9F; 0 marks the undefined bytes, which map to the C1 control of their value.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Answers the byte for a UTF-16 code unit, or -1. Code units 0x80..0x9F encode to themselves only
// where their table slot is 0, because a filled slot means that byte stands for another character;
// anything else is found by scanning the table.
int encodeChar(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    if (u >= 0x80 && u <= 0x9F)
        return kHigh[u - 0x80] == 0 ? int(u) : -1;
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == u)
            return 0x80 + i;
    }
    return -1;
}

} // namespace

namespace CodePage {

QString decode1252(const QByteArray &bytes)
{
    // One character per byte, so the output is sized up front and filled without growing.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            *dst++ = QChar(kHigh[b - 0x80]);
        else
            *dst++ = QChar(b);
    }
    return out;
}

bool canEncode1252(QChar c)
{
    return encodeChar(c.unicode()) >= 0;
}

// Stops at the first character that cannot be encoded and leaves *out untouched; out and
// badPosition may each be null.
bool encode1252(const QString &text, QByteArray *out, qsizetype *badPosition)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *dst = bytes.data();
    const QChar *src = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = encodeChar(src[i].unicode());
        if (b < 0) {
            if (badPosition)
                *badPosition = i;
            return false;
        }
        *dst++ = static_cast<char>(b);
    }
    if (out)
        *out = std::move(bytes);
    return true;
}

} // namespace CodePage
