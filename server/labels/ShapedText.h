#pragma once

// A text laid out (shaped) once and drawn as often as needed. QPainter::drawText lays a
// text out anew on every call, and fitting it to an area first measured it once more;
// a ShapedText keeps the glyphs, so the fit, the drawing and every further copy of the
// same text share one layout. Lines are placed exactly where QPainter::drawText places
// them, so the output (a PDF included) stays the same, text as text.

#include <QFont>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;

namespace Labels {

class ShapedText
{
public:
    // text in area as QPainter::drawText(area, flags, text) draws it; flags: alignment
    // and Qt::TextWordWrap. font as the painter holds it after setFont (QPainter::font()),
    // that is, resolved for the device.
    static ShapedText inArea(const QString &text, const QFont &font, const QRectF &area, int flags);
    // One line as QPainter::drawText(point, text) draws it from a point on its baseline.
    static ShapedText onBaseline(const QString &text, const QFont &font);

    // What QFontMetricsF::boundingRect(area, flags, text) gives: all lines, not only
    // those that fit the area's height.
    QSizeF neededSize() const { return m_needed; }
    // The width of a single line (QFontMetricsF::horizontalAdvance).
    qreal advance() const { return m_needed.width(); }

    // Draws into the area given to inArea.
    void draw(QPainter &painter) const;
    // Draws an onBaseline text with its baseline starting at origin.
    void drawAt(QPainter &painter, const QPointF &origin) const;

private:
    std::unique_ptr<QTextLayout> m_layout;
    QRectF m_area;
    int m_flags = 0;
    QSizeF m_needed;
    int m_drawnLines = 0; // drawText stops after the line that reaches the area's bottom
    QSizeF m_drawn;       // the size of those lines
};

} // namespace Labels
