#pragma once

#include <QString>
#include <QStringView>

// M values are strings; arithmetic reads the leading numeric part of a string and
// writes results in canonical form (no leading zero before the point, no trailing
// zeros, no "+", "-0" is "0"). Numbers are doubles shown with 15 significant digits.
namespace MValue {

inline constexpr qsizetype MaxStringLength = 1024 * 1024;

// Numeric interpretation: "3abc" is 3, "abc" is 0, "--2" is 2, "1E3" is 1000.
// Throws MError (M92) when the value is beyond a double's range.
double toNumber(QStringView text);
// Canonical text of a number; throws MError (M92) for infinity or NaN.
QString fromNumber(double value);
// True when the text is exactly the canonical form of a number (such subscripts
// collate numerically).
bool isCanonicalNumber(QStringView text);
bool isTrue(QStringView text);
// toNumber truncated towards zero and clamped to the int range.
int toInt(QStringView text);

// The value of a numeric literal such as "01.50" ("1.5").
QString canonicalLiteral(QStringView literal);

} // namespace MValue
