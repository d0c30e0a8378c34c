#include "ui/FilledGridTableView.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

FilledGridTableView::FilledGridTableView(QWidget *parent) : QTableView(parent)
{
    // The view still leaves the one-pixel gaps between the cells where its grid goes,
    // but draws nothing into them; paintGrid fills them.
    setGridStyle(Qt::NoPen);
}

void FilledGridTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!showGrid() || !model() || !itemDelegate())
        return;
    // The painter is clipped to the region being painted, so the lines may run across
    // the whole table: only the pixels the view would draw in that region change.
    QPainter painter(viewport());
    paintGrid(painter, event->region());
}

void FilledGridTableView::paintGrid(QPainter &painter, const QRegion &region)
{
    const QHeaderView *rows = verticalHeader();
    const QHeaderView *columns = horizontalHeader();
    if (rows->count() == 0 || columns->count() == 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QColor colour = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    // The last pixel of the table in the viewport; the grid stops there.
    const int right = columns->length() - columns->offset() - 1;
    const int bottom = rows->length() - rows->offset() - 1;
    const QRect viewportRect = viewport()->rect();
    if (right < 0 || bottom < 0)
        return;

    int firstRow = rows->visualIndexAt(0);
    int lastRow = rows->visualIndexAt(std::min(viewportRect.bottom(), bottom));
    if (firstRow < 0)
        firstRow = 0;
    if (lastRow < 0)
        lastRow = rows->count() - 1;
    int firstColumn = columns->visualIndexAt(0);
    int lastColumn = columns->visualIndexAt(std::min(viewportRect.right(), right));
    if (firstColumn < 0)
        firstColumn = 0;
    if (lastColumn < 0)
        lastColumn = columns->count() - 1;

    // A cell's line is its last row and its last column of pixels.
    for (int visual = firstRow; visual <= lastRow; ++visual) {
        const int row = rows->logicalIndex(visual);
        if (rows->isSectionHidden(row))
            continue;
        const int y = rowViewportPosition(row) + rowHeight(row) - 1;
        painter.fillRect(QRect(0, y, right + 1, 1), colour);
    }
    for (int visual = firstColumn; visual <= lastColumn; ++visual) {
        const int column = columns->logicalIndex(visual);
        if (columns->isSectionHidden(column))
            continue;
        const int x = columnViewportPosition(column) + columnWidth(column) - 1;
        painter.fillRect(QRect(x, 0, 1, bottom + 1), colour);
    }

    // Where a header is hidden, styles that ask for it get one more line on that side
    // of each painted rectangle that starts where its first row or column starts, as
    // the view draws it.
    if (!style()->styleHint(QStyle::SH_Table_AlwaysDrawLeftTopGridLines, &option, this))
        return;
    for (QRect dirty : region) {
        dirty.setBottom(std::min(dirty.bottom(), bottom));
        dirty.setRight(std::min(dirty.right(), right));
        if (!dirty.isValid())
            continue;
        if (columns->isHidden()) {
            const int row = rows->logicalIndex(std::max(rows->visualIndexAt(dirty.top()), 0));
            if (!rows->isSectionHidden(row) && rowViewportPosition(row) == dirty.top())
                painter.fillRect(QRect(dirty.left(), dirty.top(), dirty.width(), 1), colour);
        }
        if (rows->isHidden()) {
            const int column = columns->logicalIndex(std::max(columns->visualIndexAt(dirty.left()), 0));
            if (!columns->isSectionHidden(column) && columnViewportPosition(column) == dirty.left())
                painter.fillRect(QRect(dirty.left(), dirty.top(), 1, dirty.height()), colour);
        }
    }
}
