/*
 * Lays text out with QTextLayout as QPainter::drawText(rect, flags, …) would, and draws it through
 * LabelPdfWriter. inArea and oneVariant build lines from the top, wrapping at the area's width
 * when asked, and record both the size all lines need and how many lines are drawn; the glyph runs
 * of those lines are kept so drawing the same ShapedText again shapes nothing. draw aligns the
 * block and each line in the area and clips only on overflow; onBaseline and drawAt serve single
 * lines placed by their baseline.
 */
#include "server/labels/ShapedText.h"

#include "server/labels/LabelPdfWriter.h"

#include <QFontMetricsF>
#include <QTextOption>

#include <cmath>

namespace Labels {

namespace {

// The characters drawText(area, …) replaces before laying a text out.
QString asDrawn(QString text)
{
    // Newline becomes QChar::LineSeparator, which breaks the line inside one layout paragraph.
    for (QChar &c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c == QLatin1Char('\n'))
            c = QChar::LineSeparator;
    }
    return text;
}

std::unique_ptr<QTextLayout> newLayout(const QString &text, const QFont &font)
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    layout->setCacheEnabled(true); // keep the glyphs after drawing, for the next copy
    // The layout's own alignment stays unused; alignedOffset places each line.
    QTextOption option;            // alignment is done by placing the lines
    option.setTextDirection(Qt::LeftToRight);
    layout->setTextOption(option);
    return layout;
}

// Where lines of size start in area under flags' alignment, from its top left corner.
QPointF alignedOffset(const QRectF &area, int flags, const QSizeF &size)
{
    qreal x = 0;
    if (flags & Qt::AlignRight)
        x = area.width() - size.width();
    else if (flags & Qt::AlignHCenter)
        x = (area.width() - size.width()) / 2;
    qreal y = 0;
    if (flags & Qt::AlignBottom)
        y = area.height() - size.height();
    else if (flags & Qt::AlignVCenter)
        y = (area.height() - size.height()) / 2;
    return QPointF(x, y);
}

} // namespace

ShapedText ShapedText::inArea(const QString &text, const QFont &font, const QRectF &area, int flags)
{
    // U+009C separates alternative texts; the first that fits, else the last, is used, so "Langer
    // Name\x9cName" falls back to "Name".
    const QChar variants(0x9c);
    if (!text.contains(variants))
        return oneVariant(text, font, area, flags);
    const QStringList texts = text.split(variants);
    for (qsizetype i = 0;; ++i) {
        ShapedText shaped = oneVariant(texts[i], font, area, flags);
        if (i + 1 == texts.size() || shaped.fits())
            return shaped;
    }
}

bool ShapedText::fits() const
{
    // drawText's test: the aligned bounds of all lines inside the area.
    return m_area.contains(QRectF(m_area.topLeft() + alignedOffset(m_area, m_flags, m_needed), m_needed));
}

void ShapedText::keepRuns()
{
    // Only the drawn lines keep their runs.
    m_runs.clear();
    for (int i = 0; i < m_drawnLines; ++i)
        m_runs.push_back(m_layout->lineAt(i).glyphRuns());
}

ShapedText ShapedText::oneVariant(const QString &text, const QFont &font, const QRectF &area, int flags)
{
    ShapedText shaped;
    shaped.m_area = area;
    shaped.m_flags = flags;
    shaped.m_layout = newLayout(asDrawn(text), font);
    if (text.isEmpty()) {
        // No lines are made, so draw draws nothing, yet the needed height is one font line.
        shaped.m_needed = QSizeF(0, QFontMetricsF(font).height());
        return shaped;
    }
    const bool wrap = flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere);
    // Without wrapping the width is so large that no line breaks.
    const qreal lineWidth = wrap ? qMax<qreal>(0, area.width()) : qreal(0x01000000);
    const qreal leading = QFontMetricsF(font).leading();
    // Starting at minus leading leaves no leading above the first line.
    qreal height = -leading;
    qreal width = 0;
    QTextLayout &layout = *shaped.m_layout;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        height += leading;
        // A line that would start at 37.4 starts at 38.
        height = std::ceil(height); // lines start on whole units
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();
        width = qMax(width, line.naturalTextWidth());
        // Lines up to and including the first that reaches the area's bottom are drawn; m_needed
        // still counts all lines, so fitting sees the overflow.
        if (shaped.m_drawnLines == 0 && height >= area.height()) {
            shaped.m_drawnLines = line.lineNumber() + 1;
            shaped.m_drawn = QSizeF(width, height);
        }
    }
    layout.endLayout();
    shaped.m_needed = QSizeF(width, height);
    if (shaped.m_drawnLines == 0) {
        shaped.m_drawnLines = layout.lineCount();
        shaped.m_drawn = shaped.m_needed;
    }
    shaped.keepRuns();
    return shaped;
}

ShapedText ShapedText::onBaseline(const QString &text, const QFont &font)
{
    ShapedText shaped;
    shaped.m_layout = newLayout(text, font);
    QTextLayout &layout = *shaped.m_layout;
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // One unbounded line at y 0, so its baseline lies at its ascent.
        line.setLineWidth(qreal(0x01000000));
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    shaped.m_drawnLines = layout.lineCount();
    if (line.isValid())
        shaped.m_needed = QSizeF(line.horizontalAdvance(), line.height());
    shaped.keepRuns();
    return shaped;
}

void ShapedText::draw(LabelPdfWriter &writer) const
{
    if (m_drawnLines == 0)
        return;
    const QRectF &r = m_area;
    const QPointF offset = alignedOffset(r, m_flags, m_drawn);
    const qreal yoff = offset.y();
    // Lines beyond the area are clipped, as drawText clips them.
    const bool clip = !r.contains(QRectF(r.topLeft() + offset, m_drawn));
    if (clip)
        writer.pushClip(r);
    for (int i = 0; i < m_drawnLines; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        // Each line aligned on its own.
        const qreal xoff = alignedOffset(r, m_flags, QSizeF(line.horizontalAdvance(), 0)).x();
        writer.drawGlyphRuns(m_runs[size_t(i)], line, m_layout->text(), QPointF(r.x() + xoff, r.y() + yoff));
    }
    if (clip)
        writer.popClip();
}

void ShapedText::drawAt(LabelPdfWriter &writer, const QPointF &origin) const
{
    if (m_drawnLines == 0)
        return;
    const QTextLine line = m_layout->lineAt(0);
    // origin is the baseline; the line was placed with its top at y 0.
    writer.drawGlyphRuns(m_runs[0], line, m_layout->text(), QPointF(origin.x(), origin.y() - line.ascent()));
}

} // namespace Labels
