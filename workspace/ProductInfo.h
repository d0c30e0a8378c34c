#pragma once

#include <QIcon>
#include <QString>

// What the program calls itself and where its maker can be reached.
namespace ProductInfo {

// The application title: default title of plain message boxes and the root of the
// stored window positions.
QString applicationTitle();
QString productName();
QString supportMail();
QString webAddress();
QIcon icon();

} // namespace ProductInfo
