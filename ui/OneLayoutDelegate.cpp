#include "ui/OneLayoutDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

namespace {

QTextLine layoutLine(QTextLayout &layout, int width)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(width);
    layout.endLayout();
    return line;
}

// The text where and in the colour the style puts it, elided as it elides.
void drawText(QPainter *painter, const QStyleOptionViewItem &cell, const QStyle *style)
{
    if (cell.text.isEmpty())
        return;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const QRect textRect = cell.rect.adjusted(margin, 0, -margin, 0);
    QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QColor colour = cell.palette.color(
        group, cell.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);

    // Aligned across the line within the text's width, placed only vertically, as
    // the style does it.
    QTextLayout layout(cell.text, cell.font);
    // Keeps the shaped glyphs for drawing; without it drawing shapes the text again.
    layout.setCacheEnabled(true);
    QTextOption textOption(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(cell.direction);
    layout.setTextOption(textOption);
    QTextLine line = layoutLine(layout, textRect.width());
    if (line.naturalTextWidth() > textRect.width()) {
        layout.setText(cell.fontMetrics.elidedText(cell.text, cell.textElideMode, textRect.width()));
        line = layoutLine(layout, textRect.width());
    }
    const QRect placed = QStyle::alignedRect(Qt::LeftToRight, cell.displayAlignment & Qt::AlignVertical_Mask,
                                             layout.boundingRect().size().toSize(), textRect);
    painter->save();
    painter->setPen(colour);
    painter->setClipRect(cell.rect, Qt::IntersectClip);
    layout.draw(painter, QPointF(textRect.x(), placed.top()));
    painter->restore();
}

// Whether the style paints this cell's background (no text, no focus frame) as a plain
// fill of its brush: the common item painting of the Fusion and Windows styles does for a
// cell that is not selected and has no check box or icon, after laying out the cell's
// parts three times. Other styles (a proxy, a style sheet, a platform's) paint it
// themselves.
bool backgroundIsPlainFill(const QStyleOptionViewItem &cell, const QStyle *style)
{
    if (cell.state & QStyle::State_Selected)
        return false;
    if (cell.features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration))
        return false;
    const Qt::BrushStyle brush = cell.backgroundBrush.style();
    if (brush != Qt::NoBrush && brush != Qt::SolidPattern)
        return false;
    const QLatin1StringView styleClass(style->metaObject()->className());
    return styleClass == QLatin1StringView("QFusionStyle") ||
           styleClass == QLatin1StringView("QWindowsStyle");
}

} // namespace

void OneLayoutDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget *widget = cell.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // The style's item without its text and focus frame; those follow in the style's
    // order, the frame over the text.
    if (backgroundIsPlainFill(cell, style)) {
        if (cell.backgroundBrush.style() != Qt::NoBrush)
            painter->fillRect(cell.rect, cell.backgroundBrush);
    } else {
        QStyleOptionViewItem background = cell;
        background.text.clear();
        background.state &= ~QStyle::State_HasFocus;
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }
    drawText(painter, cell, style);
    if (cell.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(cell);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &cell, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor =
            cell.palette.color(cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                               cell.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}
