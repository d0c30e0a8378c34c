#pragma once

#include <QString>
#include <QStringView>

// Plausibility of capture lines, for marking lines that cannot be right and for the
// figures of the status line. Nothing here changes the text that is sent.
namespace CaptureCheck {

struct Line
{
    bool empty = true;       // blank line: neither counted nor marked
    bool quantityOk = false; // a number after the ";"
    double quantity = 0;
    QString problem; // German, for the tooltip; empty when the line looks right
};

// "article;quantity": a missing ";", a quantity that is not a number (comma or point
// as decimal separator) and an EAN-8/EAN-13 with a wrong check digit are problems.
Line check(QStringView line);

// The check digit an EAN-8 or EAN-13 of these digits must end with, or -1 when the
// text is not 8 or 13 digits.
int expectedEanCheckDigit(QStringView digits);

struct Figures
{
    int lines = 0;       // non-blank lines
    double quantity = 0; // sum of the readable quantities
    int marked = 0;      // lines with a problem
};
Figures figures(const QString &captureText);

} // namespace CaptureCheck
