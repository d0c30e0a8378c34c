/*
 * Turns each label run into ZPL. It writes a header that sets UTF-8 and the label's size in dots,
 * then one field per layout placement: the barcode is drawn by the printer itself and texts go
 * into field blocks. Runs that fail checkRun produce nothing, and renderZpl repeats each run's
 * label once per copy.
 */
#include "server/labels/ZplLabels.h"

#include "server/labels/PdfLabels.h"

namespace Labels {

namespace {

constexpr qreal kDotsPerMm = 8;  // 203 dpi
constexpr int kEanModules = 113; // EAN-13 with its quiet zones

// Millimetres at 8 dots each: 50 mm is 400 dots.
int dots(qreal mm)
{
    return qRound(mm * kDotsPerMm);
}

// A field data text behind ^FH: everything but plain printable ASCII as _XX bytes of
// its UTF-8, so no text can end the field or start a command.
QByteArray fieldData(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        // Every byte of a multi-byte UTF-8 character is 0x80 or above and so is escaped: ä becomes
        // _C3_A4. '_' itself is escaped too, so the only underscores in the data start escapes.
        if (byte >= 0x20 && byte < 0x7f && c != '^' && c != '~' && c != '_')
            out += c;
        else
            out += '_' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

// Maps the horizontal alignment flags to ^FB justification. Right wins over centre; anything else
// is left.
char justification(int align)
{
    if (align & Qt::AlignRight)
        return 'R';
    if (align & Qt::AlignHCenter)
        return 'C';
    return 'L';
}

QByteArray label(const Layout &layout, const LabelData &data)
{
    QByteArray out = "^XA^CI28^PW" + QByteArray::number(dots(layout.mm.width())) + "^LL" +
                     QByteArray::number(dots(layout.mm.height())) + '\n';
    for (const Placement &p : layout.fields) {
        const QByteArray origin =
            "^FO" + QByteArray::number(dots(p.mm.x())) + ',' + QByteArray::number(dots(p.mm.y()));
        if (p.field == Field::Barcode) {
            // Module width is the field width in dots divided by the EAN's modules: a 30 mm field
            // is 240 dots, and 240/113 gives 2. It is never below 1.
            const int module = qMax(1, dots(p.mm.width()) / kEanModules);
            // Leaves 3.5 mm (28 dots) for the digits: a 15 mm field gives 120 − 28 = 92 dots, and
            // the result is never below 4 mm (32 dots).
            const int height = qMax(dots(4), dots(p.mm.height()) - dots(3.5)); // digits below
            // Any length other than 8 is sent as EAN-13.
            const bool ean8 = data.ean.size() == 8;
            // ^BE and ^B8 add the check digit themselves.
            out += origin + "^BY" + QByteArray::number(module) + (ean8 ? "^B8N," : "^BEN,") +
                   QByteArray::number(height) + ",Y,N^FD" + data.ean.left(data.ean.size() - 1).toLatin1() +
                   "^FS\n";
            continue;
        }
        const QString text = fieldText(p, data);
        if (text.isEmpty())
            continue;
        // Converts points to dots at 0.3528 mm per point: 10 pt is 3.528 mm, which gives 28 dots.
        // The result is never below 12.
        const int fontDots = qMax(12, dots(p.pt * 0.3528));
        // Only the name field may wrap, into as many lines as its height holds: 10 mm (80 dots) at
        // 28 dots per line gives 2.
        const int lines = p.field == Field::Name ? qMax(1, dots(p.mm.height()) / fontDots) : 1;
        out += origin + "^A0N," + QByteArray::number(fontDots) + ',' + QByteArray::number(fontDots) + "^FB" +
               QByteArray::number(dots(p.mm.width())) + ',' + QByteArray::number(lines) + ",0," +
               justification(p.align) + ",0^FH^FD" + fieldData(text) + "^FS\n";
    }
    return out + "^XZ\n";
}

} // namespace

QByteArray renderZplLabel(const LabelRun &run)
{
    if (!checkRun(run).isEmpty())
        return {};
    return label(*run.layout, run.data);
}

QByteArray renderZpl(const std::vector<LabelRun> &runs)
{
    QByteArray out;
    for (const LabelRun &run : runs) {
        const QByteArray one = renderZplLabel(run);
        // A run that fails gives an empty label, so its copies add nothing.
        for (int copy = 0; copy < run.copies; ++copy)
            out += one;
    }
    return out;
}

} // namespace Labels
