#pragma once

// EAN-8 and EAN-13 symbols from zint, as rectangles and digit texts scaled into an
// area of the label.

#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace Labels {

struct BarcodeShapes
{
    struct Text
    {
        QPointF baseline; // x per align
        qreal size = 0;   // font size in the units of the bars
        int halign = 0;   // 0 centre, 1 left, 2 right
        QString text;
    };
    QSizeF size;
    std::vector<QRectF> bars;
    std::vector<Text> texts;
};

// The symbol of an EAN with its check digit, filling area (same units) with its
// quiet zones; nullopt and a German reason when the code is no valid EAN.
std::optional<BarcodeShapes> eanShapes(const QString &ean, const QRectF &area, QString *error);

// Draws the shapes; digitFont gives the font of the digits for a size in pixels.
void drawBarcode(QPainter &painter, const BarcodeShapes &shapes,
                 const std::function<const QFont &(int pixelSize)> &digitFont);

} // namespace Labels
