#pragma once

// A text laid out (shaped) once and drawn as often as needed: the fit, the drawing and
// every further copy of the same text share one layout and its glyphs. Lines are
// placed where QPainter::drawText(area, flags, text) places them, and a text of
// several length variants (separated by U+009C) is the first variant that fits, as
// drawText picks it; the glyphs go to a LabelPdfWriter as text.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace Labels {

class LabelPdfWriter;

class ShapedText
{
public:
    // text in area as QPainter::drawText(area, flags, text) draws it; flags: alignment
    // and Qt::TextWordWrap. font resolved for the pages' device
    // (QFont(font, LabelPdfWriter::dotsDevice())).
    static ShapedText inArea(const QString &text, const QFont &font, const QRectF &area, int flags);
    // One line as QPainter::drawText(point, text) draws it from a point on its baseline.
    static ShapedText onBaseline(const QString &text, const QFont &font);

    // What QFontMetricsF::boundingRect(area, flags, text) gives: all lines, not only
    // those that fit the area's height.
    QSizeF neededSize() const { return m_needed; }
    // Whether all lines fit the area given to inArea.
    bool fits() const;
    // The width of a single line (QFontMetricsF::horizontalAdvance).
    qreal advance() const { return m_needed.width(); }

    // Draws into the area given to inArea.
    void draw(LabelPdfWriter &writer) const;
    // Draws an onBaseline text with its baseline starting at origin.
    void drawAt(LabelPdfWriter &writer, const QPointF &origin) const;

private:
    static ShapedText oneVariant(const QString &text, const QFont &font, const QRectF &area, int flags);
    void keepRuns();

    std::unique_ptr<QTextLayout> m_layout;
    QRectF m_area;
    int m_flags = 0;
    QSizeF m_needed;
    int m_drawnLines = 0;                 // drawText stops after the line that reaches the area's bottom
    QSizeF m_drawn;                       // the size of those lines
    std::vector<QList<QGlyphRun>> m_runs; // of each drawn line
};

} // namespace Labels
