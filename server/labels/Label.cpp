/*
 * Builds the table of label layouts once and looks layouts up by type code, and turns one label's
 * article data into the text of each field. fieldText picks the text by the placement's field,
 * using priceText for amounts and unitPriceText for the price per base unit; the barcode field
 * gets no text here. layouts() keeps the table in a function-local static that is never changed,
 * so the pointers that layoutFor returns stay valid for the rest of the program.
 */
#include "server/labels/Label.h"

#include <Qt>

namespace Labels {

namespace {

// Each alignment is a horizontal flag combined with vertical centring, the same form as
// Placement's default align.
constexpr int kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr int kCentre = Qt::AlignHCenter | Qt::AlignVCenter;

// Barcode areas are at least 37 mm wide for an EAN-13 with its quiet zones: modules
// of about 0.33 mm, which hand scanners and a 300 dpi rendering read.
std::vector<Layout> makeLayouts()
{
    using F = Field;
    // Each entry gives the code, the title, the label size in millimetres and then its placements.
    // A placement gives the field, its rectangle in mm, the largest font size in points, bold, the
    // alignment and a fixed text, and omitted members keep Placement's defaults. For example, type
    // "5" is 58 x 40 mm and its barcode gets 41 x 13 mm.
    return {
        {QStringLiteral("5"),
         QStringLiteral("Preisetikett"),
         {58, 40},
         {{F::Name, {3, 2, 52, 10}, 9, true},
          {F::Price, {3, 12, 52, 9}, 20, true},
          {F::UnitPrice, {3, 21, 52, 4}, 6.5},
          {F::Barcode, {2, 25.5, 41, 13}},
          {F::Article, {42, 27, 14, 4}, 6, false, kRight},
          {F::Date, {42, 33, 14, 4}, 6, false, kRight}}},
        {QStringLiteral("7"),
         QStringLiteral("Regaletikett"),
         {100, 30},
         {{F::Name, {3, 2, 58, 8}, 10, true},
          {F::Shelf, {3, 10, 58, 5}, 8, true},
          {F::UnitPrice, {3, 15, 56, 4}, 7},
          {F::Article, {3, 20, 30, 4}, 6.5},
          {F::Date, {3, 24.5, 30, 4}, 6.5},
          {F::Price, {60, 1.5, 37, 12}, 24, true, kRight},
          {F::Barcode, {58, 14.5, 40, 14.5}}}},
        {QStringLiteral("8"),
         QStringLiteral("Regaletikett gross"),
         {100, 50},
         {{F::Name, {4, 3, 92, 11}, 14, true},
          {F::Shelf, {4, 15, 50, 7}, 12, true},
          {F::Price, {54, 14, 42, 14}, 32, true, kRight},
          {F::UnitPrice, {4, 23, 50, 5}, 8},
          {F::Barcode, {3, 30, 48, 18}},
          {F::Article, {56, 34, 40, 5}, 8, false, kRight},
          {F::Date, {56, 40, 40, 5}, 8, false, kRight}}},
        {QStringLiteral("12"),
         QStringLiteral("Angebotsetikett"),
         {58, 40},
         {{F::Text, {0, 0.5, 58, 6.5}, 13, true, kCentre, "ANGEBOT"},
          {F::Name, {3, 7, 52, 8}, 8, true, kCentre},
          {F::Price, {3, 15, 52, 8}, 18, true, kCentre},
          {F::UnitPrice, {3, 23, 52, 3.5}, 6, false, kCentre},
          {F::Barcode, {2, 26.5, 40, 12.5}},
          {F::Article, {42, 28, 14, 4}, 6, false, kRight},
          {F::Date, {42, 33.5, 14, 4}, 6, false, kRight}}},
        {QStringLiteral("15"),
         QStringLiteral("Grundpreisetikett"),
         {58, 40},
         {{F::Name, {3, 2, 52, 8}, 8, true},
          {F::UnitPrice, {3, 10, 52, 7}, 12, true},
          {F::Price, {3, 17, 52, 6}, 11},
          {F::Barcode, {2, 24.5, 41, 14}},
          {F::Article, {42, 27, 14, 4}, 6, false, kRight},
          {F::Date, {42, 33, 14, 4}, 6, false, kRight}}},
        {QStringLiteral("20"),
         QStringLiteral("Versandetikett"),
         {100, 60},
         {{F::Text, {4, 2, 92, 6}, 9, true, kLeft, "VERSAND"},
          {F::Name, {4, 9, 92, 10}, 14, true},
          {F::Article, {4, 20, 60, 6}, 10},
          {F::Shelf, {4, 26, 60, 6}, 10},
          {F::Barcode, {3, 33, 55, 25}},
          {F::Date, {62, 50, 34, 6}, 9, false, kRight}}},
    };
}

} // namespace

const std::vector<Layout> &layouts()
{
    // Built on the first call only; C++ makes the initialisation of a local static happen once,
    // even when threads race.
    static const std::vector<Layout> all = makeLayouts();
    return all;
}

const Layout *layoutFor(const QString &code)
{
    // Linear search that compares the code exactly; the first layout with that code is returned.
    for (const Layout &layout : layouts()) {
        if (layout.code == code)
            return &layout;
    }
    return nullptr;
}

QString priceText(qint64 cents)
{
    // The sign is split off so that the division and the remainder work on a positive number, e.g.
    // -199 gives "-1,99 €".
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    cents = qAbs(cents);
    // Euros, a comma, then the cents padded to two digits: 5 gives "0,05 €" and 1990 gives "19,90
    // €".
    return sign + QString::number(cents / 100) + QLatin1Char(',') +
           QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0')) + QStringLiteral(" \u20ac");
}

QString unitPriceText(const LabelData &data)
{
    // With no price, no content or no base unit there is nothing to divide by, so the text stays
    // empty.
    if (data.priceCents <= 0 || data.contentMilli <= 0 || data.baseUnit.isEmpty())
        return QString();
    // Rounded half up to the cent.
    const qint64 cents = (data.priceCents * 1000 * 2 + data.contentMilli) / (2 * data.contentMilli);
    // The price per base unit is priceCents * 1000 / contentMilli. Adding contentMilli to the
    // doubled numerator before dividing by its double rounds half up. For 199 cents and 250
    // thousandths this is (398000 + 250) / 500 = 796, so the text is "1 kg = 7,96 €".
    return QStringLiteral("1 %1 = %2").arg(data.baseUnit, priceText(cents));
}

QString fieldText(const Placement &placement, const LabelData &data)
{
    switch (placement.field) {
    case Field::Name:
        return data.name;
    case Field::Article:
        return QStringLiteral("Art.-Nr. ") + data.article;
    case Field::Price:
        // A price of zero or below leaves the field empty, although priceText itself could format
        // a negative amount.
        return data.priceCents > 0 ? priceText(data.priceCents) : QString();
    case Field::UnitPrice:
        return unitPriceText(data);
    case Field::Shelf:
        // An empty shelf prints a fixed German notice instead of leaving the field blank.
        return data.shelf.isEmpty() ? QStringLiteral("kein Regalplatz") : data.shelf;
    case Field::Date:
        return data.date.toString(QStringLiteral("dd.MM.yyyy"));
    case Field::Text:
        return QString::fromUtf8(placement.text);
    case Field::Barcode:
        // The barcode has no text, so it falls through to the empty result below.
        break;
    }
    return QString();
}

} // namespace Labels
