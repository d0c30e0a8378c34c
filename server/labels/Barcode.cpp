#include "server/labels/Barcode.h"

#include "server/labels/LabelPdfWriter.h"

#include <algorithm>
#include <memory>
#include <zint.h>

namespace Labels {

namespace {

struct SymbolDeleter
{
    void operator()(zint_symbol *symbol) const { ZBarcode_Delete(symbol); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

// Encodes digits into symbol with the bars height modules high; false and the reason
// on failure.
bool encodeInto(zint_symbol *symbol, const QByteArray &digits, float height, QString *error)
{
    symbol->symbology = BARCODE_EANX_CHK; // the check digit is part of the input and checked
    symbol->output_options |= BARCODE_QUIET_ZONES;
    symbol->show_hrt = 1;
    symbol->height = height;
    const int status = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char *>(digits.constData()),
                                       int(digits.size()));
    if (status >= ZINT_ERROR || ZBarcode_Buffer_Vector(symbol, 0) >= ZINT_ERROR || !symbol->vector) {
        *error = QStringLiteral("Strichcode: %1").arg(QString::fromLatin1(symbol->errtxt));
        return false;
    }
    return true;
}

Symbol encode(const QByteArray &digits, float height, QString *error)
{
    Symbol symbol(ZBarcode_Create());
    if (!symbol) {
        *error = QStringLiteral("Strichcode: kein Speicher");
        return nullptr;
    }
    return encodeInto(symbol.get(), digits, height, error) ? std::move(symbol) : nullptr;
}

// How a symbology's vector output grows: its height is fixed + perModule * the bar
// height, its width does not change. Measured once on a reference code.
struct SymbolGeometry
{
    qreal width = 0;
    qreal perModule = 1;
    qreal fixed = 0;
};

SymbolGeometry measure(const QByteArray &reference)
{
    QString ignored;
    const Symbol low = encode(reference, 50, &ignored);
    const Symbol high = encode(reference, 100, &ignored);
    if (!low || !high)
        return {};
    const qreal perModule = qreal(high->vector->height - low->vector->height) / 50;
    return {low->vector->width, perModule, low->vector->height - 50 * perModule};
}

const SymbolGeometry &ean13Geometry()
{
    static const SymbolGeometry geometry = measure(QByteArrayLiteral("4006381000017"));
    return geometry;
}

const SymbolGeometry &ean8Geometry()
{
    static const SymbolGeometry geometry = measure(QByteArrayLiteral("40000206"));
    return geometry;
}

} // namespace

std::optional<BarcodeShapes> eanShapes(const QString &ean, const QRectF &area, QString *error)
{
    const bool digitsOnly = !ean.isEmpty() && std::all_of(ean.begin(), ean.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!digitsOnly || (ean.size() != 8 && ean.size() != 13)) {
        *error = QStringLiteral("EAN \u201e%1\u201c ist keine EAN-8 oder EAN-13").arg(ean);
        return std::nullopt;
    }
    // The width is fixed by the modules; the bars grow or shrink so the whole symbol,
    // digits included, fills the area's height. The area is as wide as an EAN-13; an
    // EAN-8 keeps the same module width.
    const SymbolGeometry &geometry = ean.size() == 13 ? ean13Geometry() : ean8Geometry();
    if (geometry.width <= 0 || ean13Geometry().width <= 0) {
        *error = QStringLiteral("Strichcode: zint liefert keine Vektorausgabe");
        return std::nullopt;
    }
    const qreal scale = area.width() / ean13Geometry().width;
    const float bars = float((area.height() / scale - geometry.fixed) / geometry.perModule);
    if (bars < 10) {
        *error = QStringLiteral("Strichcode: Platz auf dem Etikett zu klein");
        return std::nullopt;
    }
    // One symbol per thread, cleared for each code: making a symbol costs more than
    // encoding an EAN.
    thread_local Symbol symbol(ZBarcode_Create());
    if (!symbol) {
        *error = QStringLiteral("Strichcode: kein Speicher");
        return std::nullopt;
    }
    ZBarcode_Clear(symbol.get());
    if (!encodeInto(symbol.get(), ean.toLatin1(), bars, error))
        return std::nullopt;
    const zint_vector *vector = symbol->vector;
    const qreal s = scale;
    BarcodeShapes shapes;
    shapes.size = QSizeF(vector->width * s, vector->height * s);
    for (const zint_vector_rect *r = vector->rectangles; r; r = r->next) {
        if (r->colour == -1 || r->colour == 7) // foreground or black
            shapes.bars.emplace_back(area.left() + r->x * s, area.top() + r->y * s, r->width * s,
                                     r->height * s);
    }
    for (const zint_vector_string *t = vector->strings; t; t = t->next)
        shapes.texts.push_back({QPointF(area.left() + t->x * s, area.top() + t->y * s), t->fsize * s,
                                t->halign,
                                QString::fromLatin1(reinterpret_cast<const char *>(t->text), t->length)});
    return shapes;
}

void drawBarcode(LabelPdfWriter &writer, const BarcodeShapes &shapes,
                 const std::function<const ShapedText &(int pixelSize, const QString &text)> &shapedDigits)
{
    writer.fillRects(shapes.bars); // one fill for all bars
    for (const BarcodeShapes::Text &t : shapes.texts) {
        const ShapedText &digits = shapedDigits(qMax(1, qRound(t.size)), t.text);
        const qreal width = digits.advance();
        const qreal x = t.halign == 1   ? t.baseline.x()
                        : t.halign == 2 ? t.baseline.x() - width
                                        : t.baseline.x() - width / 2;
        digits.drawAt(writer, QPointF(x, t.baseline.y()));
    }
}

} // namespace Labels
