#pragma once

#include <QString>

// What the program calls itself, reachable from every layer (ProductInfo forwards here).
namespace AppInfo {

// Default title of plain message boxes and the root of the stored window positions.
inline QString applicationTitle()
{
    return QStringLiteral("KORVEL MDE");
}

} // namespace AppInfo
