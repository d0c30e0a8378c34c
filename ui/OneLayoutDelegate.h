#pragma once

#include <QStyledItemDelegate>

// Paints a one-line list cell exactly as the style does (background, selection, text,
// focus frame), but lays its text out once. The style lays out every text it paints
// twice, to measure it and to elide it; with a hundred cells on the screen that was
// most of what a search cost once the server had answered. For views without word
// wrap, icons or check boxes (the partner searches).
class OneLayoutDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
