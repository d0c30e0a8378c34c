#pragma once

// What goes on a label and where: the article data of one label, the layouts of the
// label types (size in millimetres, fields and their places) and the texts of price
// and unit price.

#include <QDate>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace Labels {

struct LabelData
{
    QString name;            // display form
    QString article;         // article number
    QString ean;             // EAN-8 or EAN-13 with its check digit
    QString shelf;           // display form; empty: the article has no shelf place
    qint64 priceCents = 0;   // 0: no price
    qint64 contentMilli = 0; // content in thousandths of the base unit; 0: no unit price
    QString baseUnit;        // "kg", "l", "Stück"
    QDate date;              // print date
};

enum class Field {
    Name,
    Article,
    Barcode, // bars with the digits under them
    Price,
    UnitPrice,
    Shelf,
    Date,
    Text, // the placement's fixed text
};

struct Placement
{
    Field field;
    QRectF mm;    // on the label, origin top left
    qreal pt = 8; // largest font size; long texts shrink to fit
    bool bold = false;
    int align = 0x21;           // Qt::AlignLeft | Qt::AlignVCenter
    const char *text = nullptr; // Field::Text only
};

struct Layout
{
    QString code;
    QString title;
    QSizeF mm;
    std::vector<Placement> fields;
};

// The layout of a label type code; nullptr when the type has none.
const Layout *layoutFor(const QString &code);
const std::vector<Layout> &layouts();

// "1,99 €"
QString priceText(qint64 cents);
// "1 kg = 7,96 €"; empty without price or content.
QString unitPriceText(const LabelData &data);
// The text of a field of the label ("" for the barcode).
QString fieldText(const Placement &placement, const LabelData &data);

// One label type and article, printed copies times.
struct LabelRun
{
    const Layout *layout = nullptr;
    LabelData data;
    int copies = 1;
};

} // namespace Labels
