#pragma once

#include <QString>

// What the program calls itself, reachable from every layer (ProductInfo forwards here).
namespace AppInfo {

// Default title of plain message boxes and the root of the stored window positions.
inline QString applicationTitle()
{
    return QStringLiteral("KORVEL MDE");
}

// The device program's own name: the main window's title and that of its replies.
inline QString productName()
{
    return QStringLiteral("KORVEL MDE-Gerät");
}

// The title a few boxes carry instead, spelt so since the first version: the prompt to
// start the device's transfer, and the replies of VozoDuzoz and of a purchase order.
inline QString deviceBoxTitle()
{
    return QStringLiteral("KORVL MDE-Gerät");
}

} // namespace AppInfo
