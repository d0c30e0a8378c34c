/*
 * Helpers shared by the order dialogs: a search button with a magnifier icon drawn in code, a
 * check that a combo box has a chosen entry, and reading the code that entry carries as item data.
 */
#include "orders/OrderCalls.h"

#include "platform/DialogService.h"
#include "session/AppInfo.h"
#include "session/ErrorReport.h"
#include "session/SessionValues.h"
#include "ui/NamedControls.h"

#include <QComboBox>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPushButton>

namespace {

QIcon searchIcon()
{
    // Drawn here: the themes of the target machines do not all carry a find icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 3));
    painter.setBrush(QColor(200, 225, 255));
    // The lens is a filled 16-pixel circle at (4,4). The handle runs from its lower right edge to
    // (28,28), with round caps.
    painter.drawEllipse(QRectF(4, 4, 16, 16));
    painter.setPen(QPen(QColor(40, 40, 40), 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(19, 19), QPointF(28, 28));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QPushButton *searchButton(QWidget *parent, const QString &what)
{
    auto *button = named<QPushButton>(parent, "BUSuch");
    button->setIcon(searchIcon());
    button->setToolTip(what);
    button->setAccessibleName(what);
    return button;
}

bool requireChoice(QWidget *parent, QComboBox *list, const QString &message)
{
    // currentIndex is -1 both for an empty box and for a box with no chosen entry.
    if (list->currentIndex() >= 0)
        return true;
    showMessage(parent, AppInfo::productName(), message, MessageIcon::Exclamation);
    // Focus moves to the list, after the message, so the user can choose at once.
    list->setFocus();
    return false;
}

QString chosenCode(const QComboBox *list)
{
    // Returns the item data as text, not the shown text; this is "" when nothing is chosen.
    return list->currentIndex() < 0 ? QString() : list->currentData().toString();
}
