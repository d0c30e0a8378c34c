#pragma once

#include <QTableView>

// A table view whose grid lines are filled one-pixel rectangles. The view's own grid
// goes through the raster engine's line drawing a pixel at a time, which cost a filled
// list about a fifth of its paint; the rectangles cover the same pixels in one span
// each. Solid lines, left to right only (the lists of this client); the grid style is
// taken over for that and is not to be changed.
class FilledGridTableView : public QTableView
{
    Q_OBJECT

public:
    explicit FilledGridTableView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintGrid(QPainter &painter, const QRegion &region);
};
