/*
 * Gives the program's title and product name from AppInfo, its fixed contact texts, and its icon,
 * which falls back to a drawn 64 by 64 pixel tile when the resource yields no usable image.
 */
#include "workspace/ProductInfo.h"

#include "session/AppInfo.h"

#include <QPainter>
#include <QPixmap>

namespace ProductInfo {

QString applicationTitle()
{
    return AppInfo::applicationTitle();
}

QString productName()
{
    return AppInfo::productName();
}

QString supportMail()
{
    return QStringLiteral("support@korvel.example");
}

QString webAddress()
{
    return QStringLiteral("https://www.korvel.example");
}

QIcon icon()
{
    QIcon icon(QStringLiteral(":/korvel/korvel-mde.png"));
    // A null icon, or one with no available sizes, counts as missing.
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        return icon;
    // Drawn when the resource is missing: a blue tile with the letter K.
    QPixmap pixmap(64, 64);
    // The transparent fill keeps the corners outside the rounded rectangle see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x4e, 0x79));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(40);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
    return QIcon(pixmap);
}

} // namespace ProductInfo
