#pragma once

// EAN-8 and EAN-13 symbols from zint, as rectangles and digit texts scaled into an
// area of the label.

#include "server/labels/ShapedText.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace Labels {

class LabelPdfWriter;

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

// Draws the shapes; shapedDigits lays out a text of digits in the digits' font of a
// size in pixels (and may keep it for the next label with the same digits).
void drawBarcode(LabelPdfWriter &writer, const BarcodeShapes &shapes,
                 const std::function<const ShapedText &(int pixelSize, const QString &text)> &shapedDigits);

} // namespace Labels
