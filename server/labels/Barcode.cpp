#include "server/labels/Barcode.h"

#include <QFontMetricsF>

#include <memory>
#include <zint.h>

namespace Labels {

namespace {

struct SymbolDeleter
{
    void operator()(zint_symbol *symbol) const { ZBarcode_Delete(symbol); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

// Encodes with the bars height modules high; nullptr and the reason on failure.
Symbol encode(const QByteArray &digits, float height, QString *error)
{
    Symbol symbol(ZBarcode_Create());
    if (!symbol) {
        *error = QStringLiteral("Strichcode: kein Speicher");
        return nullptr;
    }
    symbol->symbology = BARCODE_EANX_CHK; // the check digit is part of the input and checked
    symbol->output_options |= BARCODE_QUIET_ZONES;
    symbol->show_hrt = 1;
    symbol->height = height;
    const int status = ZBarcode_Encode(
        symbol.get(), reinterpret_cast<const unsigned char *>(digits.constData()), int(digits.size()));
    if (status >= ZINT_ERROR || ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR || !symbol->vector) {
        *error = QStringLiteral("Strichcode: %1").arg(QString::fromLatin1(symbol->errtxt));
        return nullptr;
    }
    return symbol;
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
    const QByteArray digits = ean.toLatin1();
    // The width is fixed by the modules; the bars grow or shrink so the whole symbol,
    // digits included, fills the area's height. The symbol's height grows linearly
    // with the bar height; two encodings give the line.
    Symbol symbol = encode(digits, 50, error);
    if (!symbol)
        return std::nullopt;
    const qreal low = symbol->vector->height;
    symbol = encode(digits, 100, error);
    if (!symbol)
        return std::nullopt;
    const qreal perModule = (symbol->vector->height - low) / 50;
    const qreal fixed = low - 50 * perModule;
    // The area is as wide as an EAN-13; an EAN-8 keeps the same module width.
    static const qreal ean13Width = [] {
        QString ignored;
        const Symbol reference = encode(QByteArrayLiteral("4006381000017"), 50, &ignored);
        return reference ? qreal(reference->vector->width) : qreal(226);
    }();
    const qreal scale = area.width() / qMax(ean13Width, qreal(symbol->vector->width));
    const float bars = float((area.height() / scale - fixed) / perModule);
    if (bars < 10) {
        *error = QStringLiteral("Strichcode: Platz auf dem Etikett zu klein");
        return std::nullopt;
    }
    symbol = encode(digits, bars, error);
    if (!symbol)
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

void drawBarcode(QPainter &painter, const BarcodeShapes &shapes, const QString &fontFamily)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QRectF &bar : shapes.bars)
        painter.drawRect(bar);
    painter.setPen(Qt::black);
    for (const BarcodeShapes::Text &t : shapes.texts) {
        QFont font(fontFamily);
        font.setPixelSize(qMax(1, qRound(t.size)));
        painter.setFont(font);
        const qreal width = QFontMetricsF(font).horizontalAdvance(t.text);
        const qreal x = t.halign == 1   ? t.baseline.x()
                        : t.halign == 2 ? t.baseline.x() - width
                                        : t.baseline.x() - width / 2;
        painter.drawText(QPointF(x, t.baseline.y()), t.text);
    }
    painter.restore();
}

} // namespace Labels
