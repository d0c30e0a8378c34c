#include "server/labels/ShapedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace Labels {

namespace {

// The characters drawText(area, …) replaces before laying a text out.
QString asDrawn(QString text)
{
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
    QTextOption option;            // alignment is done by placing the lines
    option.setTextDirection(Qt::LeftToRight);
    layout->setTextOption(option);
    return layout;
}

} // namespace

ShapedText ShapedText::inArea(const QString &text, const QFont &font, const QRectF &area, int flags)
{
    ShapedText shaped;
    shaped.m_area = area;
    shaped.m_flags = flags;
    shaped.m_layout = newLayout(asDrawn(text), font);
    if (text.isEmpty()) {
        shaped.m_needed = QSizeF(0, QFontMetricsF(font).height());
        return shaped;
    }
    const bool wrap = flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere);
    const qreal lineWidth = wrap ? qMax<qreal>(0, area.width()) : qreal(0x01000000);
    const qreal leading = QFontMetricsF(font).leading();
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
        height = std::ceil(height); // lines start on whole units
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();
        width = qMax(width, line.naturalTextWidth());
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
        line.setLineWidth(qreal(0x01000000));
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    shaped.m_drawnLines = layout.lineCount();
    if (line.isValid())
        shaped.m_needed = QSizeF(line.horizontalAdvance(), line.height());
    return shaped;
}

void ShapedText::draw(QPainter &painter) const
{
    if (m_drawnLines == 0)
        return;
    const QRectF &r = m_area;
    const qreal width = m_drawn.width();
    const qreal height = m_drawn.height();
    qreal yoff = 0;
    if (m_flags & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (m_flags & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    qreal xoff = 0;
    if (m_flags & Qt::AlignRight)
        xoff = r.width() - width;
    else if (m_flags & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    // Lines beyond the area are clipped, as drawText clips them.
    const bool clip = !r.contains(QRectF(r.x() + xoff, r.y() + yoff, width, height));
    if (clip) {
        painter.save();
        painter.setClipRect(r, Qt::IntersectClip);
    }
    for (int i = 0; i < m_drawnLines; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        const qreal advance = line.horizontalAdvance();
        xoff = 0;
        if (m_flags & Qt::AlignRight)
            xoff = r.width() - advance;
        else if (m_flags & Qt::AlignHCenter)
            xoff = (r.width() - advance) / 2;
        line.draw(&painter, QPointF(r.x() + xoff, r.y() + yoff));
    }
    if (clip)
        painter.restore();
}

void ShapedText::drawAt(QPainter &painter, const QPointF &origin) const
{
    if (m_drawnLines == 0)
        return;
    const QTextLine line = m_layout->lineAt(0);
    line.draw(&painter, QPointF(origin.x(), origin.y() - line.ascent()));
}

} // namespace Labels
