/*
 * Writes a PDF page by page. beginPage starts a content stream measured in dots with y pointing
 * down, fillRects, pushClip/popClip and drawGlyphRuns append operators to it, and endPage writes
 * the stream and its page object. newObject hands out object numbers and beginObject records each
 * object's byte offset for the cross-reference table. Numbers 1 to 4 are kept for the catalogue,
 * page tree, resources and info, which finish writes last, after the fonts. Each TrueType face
 * used is embedded as a subset: its glyphs are renumbered as CIDs in the order they are first
 * used, and a ToUnicode map is learnt from the laid-out text. Output collects in a buffer that is
 * sent to the device in chunks of at least 64 KiB; after the first device error, later output is
 * dropped.
 */
#include "server/labels/LabelPdfWriter.h"

#include "server/labels/TrueTypeSubset.h"

#include <QDateTime>
#include <QIODevice>
#include <QPainterPath>
#include <QTextLine>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace Labels {

namespace {

constexpr int kCatalog = 1;
constexpr int kPageTree = 2;
constexpr int kResources = 3;
constexpr int kInfo = 4;
// These four numbers are reserved when the first page begins, so the first newObject returns 5;
// the page and catalogue dictionaries refer to them as literals such as "2 0 R".
constexpr int kFixedObjects = 4;
constexpr qint64 kFlushAt = 64 * 1024;
// The length of one dot in PDF points (72 per inch); the page matrix in beginPage scales by it.
constexpr double kPointsPerDot = 72.0 / LabelPdfWriter::kDotsPerInch;
// Glyph position errors smaller than this are left out of the TJ arrays.
constexpr double kNegligibleDots = 0.05; // 2 µm

// A paint device that only reports metrics, so that a text layout on it measures in dots at
// kDotsPerInch; it cannot be painted on, since it has no paint engine.
class DotsDevice : public QPaintDevice
{
public:
    QPaintEngine *paintEngine() const override { return nullptr; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return LabelPdfWriter::kDotsPerInch;
        case PdmWidth:
        case PdmHeight:
            return 10000;
        case PdmWidthMM:
        case PdmHeightMM:
            // 10000 dots in millimetres, with 254 / 10 being 25.4 mm per inch; integer division
            // truncates the result.
            return 10000 * 254 / 10 / LabelPdfWriter::kDotsPerInch;
        case PdmNumColors:
            return 2;
        case PdmDepth:
            return 1;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }
};

// A number as PDF writes it: at most two decimals, no trailing zeros.
template <class Out> void appendNumber(Out &out, double value)
{
    // NaN fails this comparison, so NaN and huge values are written as 0.
    if (!(std::abs(value) < 1e12)) { // NaN or out of any page
        out += '0';
        return;
    }
    // Rounding to hundredths happens before the sign test, so -0.004 becomes 0 and writes "0", not
    // "-0". In the same way -0.126 becomes -13 and writes "-0.13".
    qint64 hundredths = std::llround(value * 100);
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    char buffer[24];
    // Because values stay below 1e12, the integer part has at most 12 digits, and with the three
    // characters of the fraction it fits the buffer.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, hundredths / 100);
    const int fraction = int(hundredths % 100);
    if (fraction != 0) {
        *end++ = '.';
        *end++ = char('0' + fraction / 10);
        // The second decimal is dropped when it is zero: 1250 hundredths writes "12.5" and 300
        // writes "3".
        if (fraction % 10 != 0)
            *end++ = char('0' + fraction % 10);
    }
    out.append(buffer, end - buffer);
}

// A rectangle as the operands and operator of a path: "x y w h re".
template <class Out> void appendRect(Out &out, const QRectF &r)
{
    appendNumber(out, r.x());
    out += ' ';
    appendNumber(out, r.y());
    out += ' ';
    appendNumber(out, r.width());
    out += ' ';
    appendNumber(out, r.height());
    out.append(" re");
}

template <class Out> void appendInt(Out &out, qint64 value)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end - buffer);
}

// Four uppercase hex digits of the low 16 bits, the form used for two-byte CIDs and UTF-16 code
// units.
template <class Out> void appendHex4(Out &out, uint value)
{
    static const char digits[] = "0123456789ABCDEF";
    const char hex[4] = {digits[(value >> 12) & 15], digits[(value >> 8) & 15], digits[(value >> 4) & 15],
                         digits[value & 15]};
    out.append(hex, 4);
}

// A text string of the document's information: UTF-16 with its byte order mark.
QByteArray textString(const QString &text)
{
    QByteArray out("<FEFF");
    // QString iterates UTF-16 code units, so a character outside the BMP is written as its
    // surrogate pair.
    for (const QChar c : text)
        appendHex4(out, c.unicode());
    out.append('>');
    return out;
}

// A zlib stream (FlateDecode): qCompress's output without its leading size.
QByteArray deflated(const QByteArray &data)
{
    // qCompress puts a 4-byte length before the zlib data; dropping it leaves the zlib stream that
    // FlateDecode reads.
    return qCompress(data, 9).mid(4);
}

} // namespace

// One font face of the document: the glyphs used so far, numbered in the order of
// their first use (0 is the face's .notdef), and what each stands for.
struct LabelPdfWriter::Face
{
    QRawFont font; // one size of the face, for its tables
    int number = 0;
    bool embedded = true; // else its glyphs are drawn as outlines
    // Read from the head table in faceOf and never below 16, which keeps the divisions in width()
    // and writeFont away from zero.
    int unitsPerEm = 1000;
    QByteArray hmtx;
    // The number of full entries in hmtx: numberOfHMetrics from hhea, capped by what the table
    // actually holds.
    int horizontalMetrics = 0;
    std::vector<int> cidOfGlyph;     // by glyph index; -1 not yet used
    std::vector<quint32> glyphOfCid; // by CID
    // Copied from width() when the CID is assigned, and then written as the font's /W array.
    std::vector<int> widthOfCid;     // in thousandths of the font size
    std::vector<QString> textOfCid;  // the characters a glyph stands for

    // The glyph's advance in thousandths of the font size, from the face's own metrics.
    int width(quint32 glyph) const
    {
        // A face without metrics gives every glyph an advance of 0.
        if (horizontalMetrics <= 0)
            return 0;
        // Each hmtx entry is 4 bytes, an advance followed by a side bearing. Glyphs past the last
        // entry take its advance, as TrueType prescribes. With 2048 units per em an advance of
        // 1139 gives 556.
        const qsizetype at = 4 * qsizetype(std::min<quint32>(glyph, quint32(horizontalMetrics - 1)));
        return int(std::lround(fontU16(hmtx, at) * 1000.0 / unitsPerEm));
    }
    // Returns the glyph's CID, giving a new glyph the next free CID and an empty text on its first
    // use.
    int cid(quint32 glyph)
    {
        if (glyph >= cidOfGlyph.size())
            cidOfGlyph.resize(glyph + 1, -1);
        int &cid = cidOfGlyph[glyph];
        if (cid < 0) {
            // CIDs count up from 0 in the order of first use; faceOf asks for glyph 0 first, so
            // CID 0 is always .notdef.
            cid = int(glyphOfCid.size());
            glyphOfCid.push_back(glyph);
            widthOfCid.push_back(width(glyph));
            textOfCid.emplace_back();
        }
        return cid;
    }
};

// One device shared by all writers; it has no state that changes.
const QPaintDevice *LabelPdfWriter::dotsDevice()
{
    static const DotsDevice device;
    return &device;
}

LabelPdfWriter::LabelPdfWriter(QIODevice *device, const QString &title) : m_device(device), m_title(title) {}

LabelPdfWriter::~LabelPdfWriter() = default;

// m_written counts bytes still in the buffer too, so it is the file position that beginObject and
// the xref need.
void LabelPdfWriter::write(const char *bytes, qsizetype size)
{
    m_out.append(bytes, size);
    m_written += size;
    if (m_out.size() >= kFlushAt)
        flush();
}

void LabelPdfWriter::flush()
{
    if (m_out.isEmpty())
        return;
    // Only the first error is kept; once there is one, buffered bytes are thrown away rather than
    // written.
    if (m_error.isEmpty() && m_device->write(m_out) != m_out.size())
        m_error = QStringLiteral("PDF l\u00e4sst sich nicht schreiben: %1").arg(m_device->errorString());
    m_out.clear();
}

// Object numbers are 1-based: the new object's number is the table size after the push, and its
// offset stays -1 until beginObject.
int LabelPdfWriter::newObject()
{
    m_offsets.push_back(-1);
    return int(m_offsets.size());
}

void LabelPdfWriter::beginObject(int id)
{
    // Stores where "N 0 obj" starts, the offset that finish puts in the cross-reference table.
    m_offsets[size_t(id - 1)] = m_written;
    QByteArray head;
    appendInt(head, id);
    head.append(" 0 obj\n");
    write(head);
}

void LabelPdfWriter::beginPage(const QSizeF &mm)
{
    // The header and the reserved objects are set up only on the first page, so a document without
    // pages has written nothing.
    if (!m_started) {
        m_started = true;
        m_offsets.assign(kFixedObjects, -1);
        // The comment of four bytes above 127 marks the file as binary, following the PDF
        // convention.
        write(QByteArrayLiteral("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"));
    }
    // Millimetres to points, at 72 / 25.4 points per mm: 58 mm is about 164.41 points.
    m_pagePoints = QSizeF(mm.width() * 72 / 25.4, mm.height() * 72 / 25.4);
    m_content.clear();
    m_content.reserve(4096);
    // From here on in dots, y downwards.
    appendNumber(m_content, kPointsPerDot);
    m_content.append(" 0 0 ");
    // The matrix [s 0 0 -s 0 h] scales dots to points and flips y, so dot (0, 0) is the top left
    // of the page and dot y lands at h - y * s points.
    appendNumber(m_content, -kPointsPerDot);
    m_content.append(" 0 ");
    appendNumber(m_content, m_pagePoints.height());
    m_content.append(" cm\n");
}

bool LabelPdfWriter::endPage()
{
    // Both numbers are taken before anything is written, so the page can name its content object.
    const int content = newObject();
    const int page = newObject();
    beginObject(content);
    QByteArray out("<< /Length ");
    // The content stream has no filter, so its length is the raw byte count.
    appendInt(out, m_content.size());
    out.append(" >>\nstream\n");
    write(out);
    write(m_content.data(), qsizetype(m_content.size()));
    write("\nendstream\nendobj\n");
    beginObject(page);
    // All pages point to the fixed page tree (2) and share the single resource dictionary (3),
    // which finish writes once the fonts are known.
    out = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    appendNumber(out, m_pagePoints.width());
    out.append(' ');
    appendNumber(out, m_pagePoints.height());
    out.append("] /Resources 3 0 R /Contents ");
    appendInt(out, content);
    out.append(" 0 R >>\nendobj\n");
    write(out);
    m_pages.push_back(page);
    m_content.clear();
    // Reports false once any write has failed, including a failure on an earlier page.
    return m_error.isEmpty();
}

void LabelPdfWriter::fillRects(const std::vector<QRectF> &rects)
{
    // Without rectangles no path is built, and a lone "f" operator would be invalid.
    if (rects.empty())
        return;
    for (const QRectF &r : rects) {
        appendRect(m_content, r);
        m_content += '\n';
    }
    // All the rectangles form one path that a single fill paints, using the non-zero rule.
    m_content.append("f\n");
}

void LabelPdfWriter::pushClip(const QRectF &r)
{
    // q saves the graphics state and "W n" narrows the clip without painting; only the matching Q
    // in popClip restores the state, so the two calls must pair.
    m_content.append("q ");
    appendRect(m_content, r);
    m_content.append(" W n\n");
}

void LabelPdfWriter::popClip()
{
    m_content.append("Q\n");
}

LabelPdfWriter::Face &LabelPdfWriter::faceOf(const QRawFont &font)
{
    // An identical QRawFont that was seen before maps straight to its face.
    for (const auto &[seen, face] : m_seenFonts) {
        if (seen == font)
            return *face;
    }
    // Another size of a face already used shares its glyphs.
    Face *face = nullptr;
    for (const auto &known : m_faces) {
        // Matching family, style name, weight and style count as the same face, whatever the pixel
        // size.
        if (known->font.familyName() == font.familyName() && known->font.styleName() == font.styleName() &&
            known->font.weight() == font.weight() && known->font.style() == font.style()) {
            face = known.get();
            break;
        }
    }
    if (!face) {
        auto made = std::make_unique<Face>();
        made->font = font;
        made->number = int(m_faces.size()) + 1;
        const QByteArray head = font.fontTable("head");
        // unitsPerEm is the 16-bit value at byte 18 of the head table.
        made->unitsPerEm = std::max<int>(16, fontU16(head, 18));
        made->hmtx = font.fontTable("hmtx");
        made->horizontalMetrics =
            std::min<int>(fontU16(font.fontTable("hhea"), 34), int(made->hmtx.size() / 4));
        // Only TrueType outlines are embedded; a face of other outlines (CFF) has its
        // glyphs drawn as shapes, so the label prints, though that text cannot be
        // searched.
        made->embedded = fontU16(font.fontTable("maxp"), 4) > 0 && !font.fontTable("loca").isEmpty() &&
                         !font.fontTable("glyf").isEmpty();
        // Reserves CID 0 for glyph 0, the .notdef.
        made->cid(0);
        face = made.get();
        m_faces.push_back(std::move(made));
    }
    // Every QRawFont seen is kept, so later calls with it skip the comparison of names.
    m_seenFonts.emplace_back(font, face);
    return *face;
}

// What characters each glyph of line stands for, for the glyphs not yet known: the
// glyphs of each character's cluster (a ligature stands for all its characters).
void LabelPdfWriter::learnCharacters(const QTextLine &line, const QString &text)
{
    struct Seen
    {
        // The x position tells apart two uses of the same glyph on one line, so only the use being
        // learnt collects the further characters of its cluster.
        Face *face;
        int cid;
        qreal x;
        bool operator==(const Seen &o) const { return face == o.face && cid == o.cid && x == o.x; }
    };
    std::vector<Seen> learning; // glyphs learnt from this line, where they were learnt
    // The line's end is capped at the text length, so text.at(i) stays in range.
    const int end = std::min<int>(line.textStart() + line.textLength(), int(text.size()));
    for (int i = line.textStart(); i < end; ++i) {
        std::vector<Seen> current;
        // The glyph runs for the single character i; characters of one cluster return the same
        // glyph at the same x.
        for (const QGlyphRun &run : line.glyphRuns(i, 1)) {
            Face &face = faceOf(run.rawFont());
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < glyphs.size(); ++g)
                current.push_back({&face, face.cid(glyphs[g]), positions[g].x()});
        }
        for (const Seen &s : current) {
            if (s.cid == 0)
                continue;
            QString &known = s.face->textOfCid[size_t(s.cid)];
            // A glyph whose text is still empty learns this character. If it is the same glyph at
            // the same x as one learnt on this line, it also appends this character: for an "fi"
            // ligature, 'f' teaches "f" and 'i' then makes "fi". Texts learnt on earlier lines
            // never change.
            if (known.isEmpty()) {
                learning.push_back(s);
                known.append(text.at(i));
            } else if (std::find(learning.begin(), learning.end(), s) != learning.end()) {
                known.append(text.at(i)); // the same glyph: further characters of its cluster
            }
        }
    }
}

void LabelPdfWriter::drawOutlines(const QGlyphRun &run, const QPointF &origin)
{
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    bool any = false;
    for (qsizetype g = 0; g < glyphs.size(); ++g) {
        // The glyph outline is moved to the run's origin plus the glyph's position, in the page's
        // dot units.
        const QPainterPath path = font.pathForGlyph(glyphs[g]).translated(origin + positions[g]);
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const auto point = [this](const QPainterPath::Element &p) {
                appendNumber(m_content, p.x);
                m_content += ' ';
                appendNumber(m_content, p.y);
                m_content += ' ';
            };
            if (e.isMoveTo()) {
                // Each move after the first closes the subpath before it.
                if (i > 0)
                    m_content.append("h ");
                point(e);
                m_content.append("m\n");
            } else if (e.isLineTo()) {
                point(e);
                m_content.append("l\n");
            } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
                point(e);
                point(path.elementAt(i + 1));
                point(path.elementAt(i + 2));
                m_content.append("c\n");
                i += 2;
            }
            any = true;
        }
        if (path.elementCount() > 0)
            m_content.append("h\n");
    }
    // One fill covers all the glyphs of the run, so an empty run writes nothing.
    if (any)
        m_content.append("f\n"); // glyph outlines fill by the non-zero rule
}

void LabelPdfWriter::drawGlyphRuns(const QList<QGlyphRun> &runs, const QTextLine &line, const QString &text,
                                   const QPointF &origin)
{
    bool unknown = false;
    for (const QGlyphRun &run : runs) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (glyphs.isEmpty())
            continue;
        Face &face = faceOf(run.rawFont());
        if (!face.embedded) {
            drawOutlines(run, origin);
            continue;
        }
        // The font size is given in dots, the unit of the page matrix.
        const double size = run.rawFont().pixelSize();
        m_content.append("BT /F");
        appendInt(m_content, face.number);
        m_content += ' ';
        appendNumber(m_content, size);
        m_content.append(" Tf");
        qsizetype g = 0;
        while (g < glyphs.size()) {
            // One TJ per baseline: each glyph at its own x, shifted from where the
            // previous glyph's advance left the pen.
            const qreal y = positions[g].y();
            // The text matrix flips y back, so that glyphs stand upright under the page's flipped
            // matrix.
            m_content.append(" 1 0 0 -1 ");
            appendNumber(m_content, origin.x() + positions[g].x());
            m_content += ' ';
            appendNumber(m_content, origin.y() + y);
            m_content.append(" Tm [<");
            double pen = positions[g].x();
            // Consecutive glyphs on the same y share one TJ array; a change of y starts a new Tm
            // and array.
            for (; g < glyphs.size() && positions[g].y() == y; ++g) {
                const int cid = face.cid(glyphs[g]);
                // A glyph other than .notdef with no known text yet makes the whole line go
                // through learnCharacters once, after drawing.
                if (cid != 0 && face.textOfCid[size_t(cid)].isEmpty())
                    unknown = true;
                // The layout's positions are in 64ths of a dot; what the font's advance
                // misses by less than kNegligibleDots is not worth a number.
                const double miss = positions[g].x() - pen;
                if (std::abs(miss) >= kNegligibleDots) {
                    // TJ numbers are thousandths of the font size and are subtracted from the pen,
                    // hence the negation. For a size of 40 and a miss of 0.5 dots the shift is
                    // 12.5, written "-12.5", and the pen moves 0.5.
                    const double shift = std::round(miss * 1000 / size * 100) / 100;
                    m_content += '>';
                    appendNumber(m_content, -shift);
                    m_content += '<';
                    // The pen moves by the rounded shift, so rounding errors do not add up along
                    // the line.
                    pen += shift * size / 1000;
                }
                appendHex4(m_content, uint(cid));
                // The viewer advances by the same width from /W, so pen follows where it will
                // place the next glyph.
                pen += face.widthOfCid[size_t(cid)] * size / 1000;
            }
            m_content.append(">]TJ");
        }
        m_content.append(" ET\n");
    }
    if (unknown)
        learnCharacters(line, text);
}

namespace {

// Builds a ToUnicode CMap that maps each two-byte CID to the UTF-16 text of its glyph.
QByteArray toUnicode(const std::vector<QString> &texts)
{
    QByteArray out("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
    std::vector<size_t> known;
    for (size_t cid = 0; cid < texts.size(); ++cid) {
        // CIDs that never learnt any text are left out of the map.
        if (!texts[cid].isEmpty())
            known.push_back(cid);
    }
    // The entries go in bfchar blocks of at most 100, the limit a CMap sets per block.
    for (size_t from = 0; from < known.size(); from += 100) {
        const size_t to = std::min(known.size(), from + 100);
        appendInt(out, qint64(to - from));
        out.append(" beginbfchar\n");
        for (size_t k = from; k < to; ++k) {
            out.append('<');
            appendHex4(out, uint(known[k]));
            out.append("> <");
            for (const QChar c : texts[known[k]])
                appendHex4(out, c.unicode());
            out.append(">\n");
        }
        out.append("endbfchar\n");
    }
    out.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    return out;
}

} // namespace

bool LabelPdfWriter::writeFont(Face &face, int type0)
{
    // trueTypeSubset works on copies of the glyph and width lists, so the face's own lists are
    // left as they are.
    std::vector<quint32> glyphs = face.glyphOfCid;
    std::vector<int> widths = face.widthOfCid;
    const QByteArray subset = trueTypeSubset(face.font, glyphs, &widths, face.unitsPerEm);
    // An empty subset means the face has no TrueType outlines; the error is stored and the font is
    // not written.
    if (subset.isEmpty()) {
        m_error = QStringLiteral("PDF: Schrift \u201e%1\u201c hat keine TrueType-Umrisse")
                      .arg(face.font.familyName());
        return false;
    }
    // Six uppercase letters and '+' form the subset tag: four fixed ones, then two from the face
    // number, so face 1 ends in "AB+".
    QByteArray name = "KORV" + QByteArray(1, char('A' + face.number / 26 % 26)) +
                      QByteArray(1, char('A' + face.number % 26)) + '+';
    const QString fontName = postScriptName(face.font);
    for (const QChar c : fontName) {
        // Only printable ASCII without PDF delimiters is kept, so the PostScript name is a valid
        // PDF name token.
        if (c.unicode() > 32 && c.unicode() < 127 && !QByteArray("()<>[]{}/%#").contains(char(c.unicode())))
            name.append(char(c.unicode()));
    }
    // The four related objects are numbered before anything is written, so each dictionary can
    // refer to the others; type0 was numbered by finish.
    const int cidFont = newObject();
    const int descriptor = newObject();
    const int file = newObject();
    const int unicode = newObject();

    QByteArray out("<< /Type /Font /Subtype /Type0 /BaseFont /");
    out.append(name);
    out.append(" /Encoding /Identity-H /DescendantFonts [");
    appendInt(out, cidFont);
    out.append(" 0 R] /ToUnicode ");
    appendInt(out, unicode);
    out.append(" 0 R >>\nendobj\n");
    beginObject(type0);
    write(out);

    out = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /";
    out.append(name);
    out.append(" /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ");
    appendInt(out, descriptor);
    // With an Identity map, CID n is glyph n of the embedded subset. The /W array lists widths
    // from CID 0 on, with a line break every 16.
    out.append(" 0 R /CIDToGIDMap /Identity /W [0 [");
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i > 0)
            out.append(i % 16 == 0 ? '\n' : ' ');
        appendInt(out, widths[i]);
    }
    out.append("]] >>\nendobj\n");
    beginObject(cidFont);
    write(out);

    const QByteArray head = face.font.fontTable("head");
    const QByteArray hhea = face.font.fontTable("hhea");
    const double em = 1000.0 / face.unitsPerEm;
    // Values in head and hhea are signed 16-bit, scaled to 1000 units per em.
    const auto scaled = [em](quint16 value) { return qint64(std::lround(qint16(value) * em)); };
    out = "<< /Type /FontDescriptor /FontName /";
    out.append(name);
    out.append(" /Flags 4 /FontBBox [");
    // Bytes 36 to 42 of head hold xMin, yMin, xMax and yMax.
    for (int at : {36, 38, 40, 42}) {
        appendInt(out, scaled(fontU16(head, at)));
        out.append(at == 42 ? "]" : " ");
    }
    out.append(" /ItalicAngle 0 /Ascent ");
    // hhea holds the ascender at byte 4 and the descender at byte 6; CapHeight reuses the
    // ascender.
    appendInt(out, scaled(fontU16(hhea, 4)));
    out.append(" /Descent ");
    appendInt(out, scaled(fontU16(hhea, 6)));
    out.append(" /CapHeight ");
    appendInt(out, scaled(fontU16(hhea, 4)));
    out.append(" /StemV 80 /FontFile2 ");
    appendInt(out, file);
    out.append(" 0 R >>\nendobj\n");
    beginObject(descriptor);
    write(out);

    const QByteArray packed = deflated(subset);
    out = "<< /Length ";
    appendInt(out, packed.size());
    // /Length is the compressed size and /Length1 the size of the uncompressed font program.
    out.append(" /Length1 ");
    appendInt(out, subset.size());
    out.append(" /Filter /FlateDecode >>\nstream\n");
    beginObject(file);
    write(out);
    write(packed);
    write("\nendstream\nendobj\n");

    const QByteArray cmap = toUnicode(face.textOfCid);
    out = "<< /Length ";
    appendInt(out, cmap.size());
    out.append(" >>\nstream\n");
    beginObject(unicode);
    write(out);
    write(cmap);
    write("\nendstream\nendobj\n");
    return m_error.isEmpty();
}

bool LabelPdfWriter::finish()
{
    // finish needs at least one page, because the header and the reserved objects are set up by
    // beginPage.
    if (!m_started) {
        m_error = QStringLiteral("PDF ohne Seiten");
        return false;
    }
    std::vector<int> fonts;
    for (const auto &face : m_faces) {
        // A face drawn as outlines gets 0, which keeps it out of the /Font dictionary below.
        fonts.push_back(face->embedded ? newObject() : 0);
        if (face->embedded && !writeFont(*face, fonts.back()))
            return false;
    }
    QByteArray out("<< /Font <<");
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i] == 0)
            continue;
        out.append(" /F");
        appendInt(out, m_faces[i]->number);
        out.append(' ');
        appendInt(out, fonts[i]);
        out.append(" 0 R");
    }
    out.append(" >> /ProcSet [/PDF /Text] >>\nendobj\n");
    // The resources come after the fonts, so the numbers of all the font objects are known.
    beginObject(kResources);
    write(out);

    out = "<< /Type /Pages /Count ";
    appendInt(out, qint64(m_pages.size()));
    out.append(" /Kids [");
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i > 0)
            out.append(i % 10 == 0 ? '\n' : ' ');
        appendInt(out, m_pages[i]);
        out.append(" 0 R");
    }
    out.append("] >>\nendobj\n");
    beginObject(kPageTree);
    write(out);

    beginObject(kCatalog);
    write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

    out = "<< /Title ";
    out.append(textString(m_title));
    out.append(" /Creator ");
    out.append(textString(QStringLiteral("KORVEL korvel-server")));
    out.append(" /CreationDate (D:");
    // The creation date is in UTC, which the trailing Z marks.
    out.append(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1());
    out.append("Z) >>\nendobj\n");
    beginObject(kInfo);
    write(out);

    // The xref table starts here; startxref must point to this byte.
    const qint64 xref = m_written;
    out = "xref\n0 ";
    appendInt(out, qint64(m_offsets.size()) + 1);
    // Object 0 is the head of the free list. Each entry is exactly 20 bytes ending in CR LF:
    // snprintf needs 21 bytes for its terminator, and only 20 are appended.
    out.append("\n0000000000 65535 f\r\n");
    for (const qint64 offset : m_offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offset));
        out.append(entry, 20);
    }
    out.append("trailer\n<< /Size ");
    // /Size counts object 0 as well, so it is one more than the number of offsets.
    appendInt(out, qint64(m_offsets.size()) + 1);
    out.append(" /Root 1 0 R /Info 4 0 R >>\nstartxref\n");
    appendInt(out, xref);
    out.append("\n%%EOF\n");
    write(out);
    // The final flush sends whatever is still below the flush threshold.
    flush();
    return m_error.isEmpty();
}

} // namespace Labels
