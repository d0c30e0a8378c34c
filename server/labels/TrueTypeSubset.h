#pragma once

// TrueType faces cut down for embedding in a PDF: only the glyphs a document uses,
// renumbered, with the tables a PDF reader needs to draw them.

#include <QByteArray>
#include <QRawFont>
#include <QString>

#include <vector>

namespace Labels {

// A big-endian 16-bit field of a font table; 0 beyond the table's end.
quint16 fontU16(const QByteArray &table, qsizetype at);

// The face's TrueType outlines cut down to glyphs, renumbered in their order (glyph i
// of the subset is glyphs[i]); the components of composite glyphs are appended to
// glyphs, and their advances (thousandths of the em) to widths. Empty when the face
// has no TrueType outlines or too many glyphs are asked for.
QByteArray trueTypeSubset(const QRawFont &font, std::vector<quint32> &glyphs, std::vector<int> *widths,
                          int unitsPerEm);

// The face's PostScript name from its name table ("DejaVuSans-Bold"); else family
// and style.
QString postScriptName(const QRawFont &font);

} // namespace Labels
