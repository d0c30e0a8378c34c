/*
 * Builds a TrueType font program that holds only a chosen list of glyphs, and reads a face's
 * PostScript name, working directly on the raw big-endian tables that QRawFont returns.
 * trueTypeSubset copies each requested glyph's outline out of glyf by way of loca. It renumbers
 * the components of composite glyphs and appends any new ones to the caller's list, so its loop
 * keeps going until no new components turn up. It then rewrites the glyph counts in head, hhea and
 * maxp and wraps the tables in a new sfnt directory with checksums. The u16/put16 helpers read and
 * write fields in place, and a read past a table's end gives 0.
 */
#include "server/labels/TrueTypeSubset.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Labels {

namespace {

// A read out of range gives 0, so a truncated table reads as zeros instead of failing; u32 gets
// the same rule for each of its halves.
quint16 u16(const QByteArray &table, qsizetype at)
{
    if (at < 0 || at + 2 > table.size())
        return 0;
    return quint16((uchar(table[at]) << 8) | uchar(table[at + 1]));
}

quint32 u32(const QByteArray &table, qsizetype at)
{
    return (quint32(u16(table, at)) << 16) | u16(table, at + 2);
}

void put16(QByteArray &table, qsizetype at, quint16 value)
{
    table[at] = char(value >> 8);
    table[at + 1] = char(value);
}

void put32(QByteArray &table, qsizetype at, quint32 value)
{
    put16(table, at, quint16(value >> 16));
    put16(table, at + 2, quint16(value));
}

void append16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value));
}

void append32(QByteArray &out, quint32 value)
{
    append16(out, quint16(value >> 16));
    append16(out, quint16(value));
}

// Sums the table as big-endian 32-bit words and pads the last word with zeros: a 6-byte table is
// summed as two words, the second ending in two zero bytes. The sum wraps modulo 2^32.
quint32 tableChecksum(const QByteArray &table)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < table.size(); i += 4) {
        quint32 word = 0;
        for (int b = 0; b < 4; ++b)
            word = (word << 8) | (i + b < table.size() ? uchar(table[i + b]) : 0);
        sum += word;
    }
    return sum;
}

} // namespace

// Exported so that other code reads font fields through the same bounds-checked reader.
quint16 fontU16(const QByteArray &table, qsizetype at)
{
    return u16(table, at);
}

QByteArray trueTypeSubset(const QRawFont &font, std::vector<quint32> &glyphs, std::vector<int> *widths,
                          int unitsPerEm)
{
    QByteArray head = font.fontTable("head");
    QByteArray hhea = font.fontTable("hhea");
    QByteArray maxp = font.fontTable("maxp");
    const QByteArray hmtx = font.fontTable("hmtx");
    const QByteArray loca = font.fontTable("loca");
    const QByteArray glyf = font.fontTable("glyf");
    // Without glyf and loca the face has no TrueType outlines. The minimum sizes cover every fixed
    // field read or written below in head, hhea and maxp.
    if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6 || loca.isEmpty() || glyf.isEmpty())
        return {};
    // The head field at offset 50 chooses between long loca entries (32-bit byte offsets) and
    // short ones (16-bit offsets stored halved).
    const bool longLoca = u16(head, 50) == 1;
    const quint32 faceGlyphs = u16(maxp, 4);
    // The number of full advance-and-bearing records, capped by how many records hmtx really
    // holds.
    const int metrics = std::min<int>(u16(hhea, 34), int(hmtx.size() / 4));
    const auto glyphData = [&](quint32 glyph) -> QByteArray {
        if (glyph >= faceGlyphs)
            return {};
        const qsizetype from =
            longLoca ? qsizetype(u32(loca, 4 * glyph)) : 2 * qsizetype(u16(loca, 2 * glyph));
        const qsizetype to =
            longLoca ? qsizetype(u32(loca, 4 * (glyph + 1))) : 2 * qsizetype(u16(loca, 2 * (glyph + 1)));
        // Empty glyphs (from == to) and glyph numbers past the face give empty data. Such glyphs
        // still get a loca entry and metrics below.
        if (from >= to || to > glyf.size())
            return {};
        return glyf.mid(from, to - from);
    };

    std::map<quint32, quint16> newIndex;
    for (size_t i = 0; i < glyphs.size(); ++i)
        newIndex.emplace(glyphs[i], quint16(i));
    QByteArray newGlyf;
    QByteArray newLoca;
    QByteArray newHmtx;
    for (size_t i = 0; i < glyphs.size(); ++i) { // grows with the components of composites
        QByteArray data = glyphData(glyphs[i]);
        // A negative contour count in the glyph header marks a composite glyph; its component
        // records start after the 10-byte header.
        if (data.size() >= 10 && qint16(u16(data, 0)) < 0) {
            // A composite glyph: renumber its components, adding the new ones.
            qsizetype at = 10;
            for (;;) {
                if (at + 4 > data.size())
                    break;
                const quint16 flags = u16(data, at);
                const quint32 component = u16(data, at + 2);
                // A component not yet in the subset gets the next number and is appended to
                // glyphs. glyphs.size() is read again on each pass, so that component is copied
                // later.
                auto [it, added] = newIndex.emplace(component, quint16(glyphs.size()));
                if (added)
                    glyphs.push_back(component);
                put16(data, at + 2, it->second);
                // Skips the flags, the glyph index and the two arguments (words with flag 0x0001,
                // else bytes), then the optional transform: one scale, separate x and y scales, or
                // a 2x2 matrix.
                at += 4 + ((flags & 0x0001) ? 4 : 2);
                if (flags & 0x0008)
                    at += 2;
                else if (flags & 0x0040)
                    at += 4;
                else if (flags & 0x0080)
                    at += 8;
                // The loop ends at the last component (one without the more-components flag) or
                // when the data runs out.
                if (!(flags & 0x0020))
                    break;
            }
        }
        // loca is written in the long format, and head is set to match below. Each glyph is padded
        // to 4 bytes so that every offset stays aligned.
        append32(newLoca, quint32(newGlyf.size()));
        newGlyf.append(data);
        while (newGlyf.size() % 4)
            newGlyf.append('\0');
        const quint32 glyph = glyphs[i];
        // Glyphs past the last full record share its advance and take their bearing from the
        // bearing-only array after the records. With 3 records, glyph 5 gets its advance at byte 8
        // and its bearing at 12 + 2*2 = 16.
        const qsizetype metric = 4 * qsizetype(std::min<quint32>(glyph, quint32(std::max(metrics, 1) - 1)));
        const quint16 advance = u16(hmtx, metric);
        const quint16 bearing =
            glyph < quint32(metrics)
                ? u16(hmtx, metric + 2)
                : u16(hmtx, 4 * qsizetype(metrics) + 2 * qsizetype(glyph - quint32(metrics)));
        append16(newHmtx, advance);
        append16(newHmtx, bearing);
        // Only glyphs beyond the widths already given get a width, in thousandths of the em: an
        // advance of 1229 with 2048 units per em gives 600.
        if (i >= widths->size())
            widths->push_back(int(std::lround(advance * 1000.0 / unitsPerEm)));
    }
    // The final entry marks the end of the last glyph.
    append32(newLoca, quint32(newGlyf.size()));
    // Glyph counts and new glyph numbers are 16-bit fields in these tables.
    if (glyphs.size() > 0xffff)
        return {};
    put32(head, 8, 0); // checkSumAdjustment, set below
    put16(head, 50, 1);
    // Every subset glyph has a full hmtx record, so the record count equals the glyph count.
    put16(hhea, 34, quint16(glyphs.size()));
    put16(maxp, 4, quint16(glyphs.size()));

    // std::map keeps the tags in ascending byte order, the order the table directory is written
    // in.
    std::map<QByteArray, QByteArray> tables = {{"head", head},    {"hhea", hhea},    {"maxp", maxp},
                                               {"hmtx", newHmtx}, {"loca", newLoca}, {"glyf", newGlyf}};
    // The hinting tables and OS/2 are copied unchanged when the face has them.
    for (const char *optional : {"cvt ", "fpgm", "prep", "OS/2"}) {
        const QByteArray table = font.fontTable(optional);
        if (!table.isEmpty())
            tables.emplace(QByteArray(optional), table);
    }
    const quint16 count = quint16(tables.size());
    quint16 power = 1;
    quint16 log = 0;
    // These are the binary-search fields of the directory header. With 10 tables: power 8, log 3,
    // search range 128, range shift 32.
    while (power * 2 <= count) {
        power *= 2;
        ++log;
    }
    QByteArray out;
    append32(out, 0x00010000);
    append16(out, count);
    append16(out, quint16(power * 16));
    append16(out, log);
    append16(out, quint16(count * 16 - power * 16));
    // Table data starts after the 12-byte header and 16 bytes per directory entry. Each following
    // offset advances by the table's size rounded up to 4.
    quint32 offset = 12 + 16 * count;
    qsizetype headAt = 0;
    for (const auto &[tag, table] : tables) {
        out.append(tag);
        append32(out, tableChecksum(table));
        append32(out, offset);
        append32(out, quint32(table.size()));
        if (tag == "head")
            headAt = offset;
        offset += quint32((table.size() + 3) & ~3);
    }
    for (const auto &[tag, table] : tables) {
        out.append(table);
        while (out.size() % 4)
            out.append('\0');
    }
    // The whole-file checksum is taken while head's adjustment is still 0, as set above. The
    // TrueType adjustment constant minus that checksum is written back into head.
    put32(out, headAt + 8, 0xB1B0AFBA - tableChecksum(out));
    return out;
}

// Looks for name ID 6; the first Windows or Macintosh record in table order wins.
QString postScriptName(const QRawFont &font)
{
    const QByteArray table = font.fontTable("name");
    const int count = u16(table, 2);
    const qsizetype strings = u16(table, 4);
    for (int i = 0; i < count; ++i) {
        const qsizetype record = 6 + 12 * qsizetype(i);
        if (record + 12 > table.size())
            break;
        const quint16 platform = u16(table, record);
        const quint16 nameId = u16(table, record + 6);
        const qsizetype length = u16(table, record + 8);
        const qsizetype at = strings + u16(table, record + 10);
        if (nameId != 6 || length == 0 || at + length > table.size())
            continue;
        if (platform == 3) { // Windows: UTF-16BE
            QString name;
            // Reads UTF-16BE code units in pairs; an odd trailing byte is dropped.
            for (qsizetype c = 0; c + 1 < length; c += 2)
                name.append(QChar(u16(table, at + c)));
            return name;
        }
        if (platform == 1) // Macintosh: PostScript names are ASCII
            return QString::fromLatin1(table.constData() + at, length);
    }
    // Used when no record is usable, which includes a face with no name table, since the count
    // then reads 0.
    return font.familyName() + QLatin1Char('-') + font.styleName();
}

} // namespace Labels
