/*
 * Converts between M strings and doubles. toNumber reads the leading numeric prefix of any text,
 * yielding 0 when there is none, and throws the overflow error only for magnitudes a double cannot
 * hold. fromNumber writes a double back in canonical M form, with at most 15 significant digits
 * and no leading or trailing zeros. canonicalLiteral chains the two, and isCanonicalNumber
 * recognizes text in that canonical form, which subscript collation depends on.
 */
#include "server/m/MValue.h"

#include "server/m/MError.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

namespace MValue {

// Leading signs are folded, so "--3" is 3 and "-+-2" is 2. Reading stops at the first character
// that cannot continue the number, so "12abc" is 12 and "abc" is 0.
double toNumber(QStringView text)
{
    auto isDigit = [&](qsizetype i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    qsizetype i = 0;
    bool negative = false;
    while (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            negative = !negative;
        ++i;
    }
    std::string whole;    // without leading zeros
    std::string fraction; // as written
    bool seenDigit = false;
    for (; isDigit(i); ++i) {
        seenDigit = true;
        if (!whole.empty() || text[i] != u'0')
            whole.push_back(char(text[i].unicode()));
    }
    // A dot counts only when a digit follows it, so "5." reads as 5.
    if (i < text.size() && text[i] == u'.' && isDigit(i + 1)) {
        seenDigit = true;
        for (++i; isDigit(i); ++i)
            fraction.push_back(char(text[i].unicode()));
    }
    if (!seenDigit)
        return 0.0;
    long long exponent = 0;
    if (i < text.size() && text[i] == u'E') {
        qsizetype j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) {
            expNegative = text[j] == u'-';
            ++j;
        }
        // Accumulation stops growing once the exponent reaches 100000000, so a long run of digits
        // cannot overflow long long while still landing far outside the range checks below.
        for (; isDigit(j); ++j) {
            if (exponent < 100000000)
                exponent = exponent * 10 + (text[j].unicode() - u'0');
        }
        if (expNegative)
            exponent = -exponent;
    }
    const auto firstSignificant = fraction.find_first_not_of('0');
    if (whole.empty() && firstSignificant == std::string::npos)
        return 0.0;
    // Decimal magnitude tells overflow from underflow before anything is parsed.
    const long long magnitude =
        (whole.empty() ? -(long long)firstSignificant : (long long)whole.size()) + exponent;
    // magnitude is roughly the decimal position of the leading digit: "123E2" gives 3+2=5 and
    // ".005" gives -2. Above 309 the value exceeds the double range, and below -330 it lies under
    // the smallest subnormal and becomes 0.
    if (magnitude > 309)
        throw MError::overflow();
    if (magnitude < -330)
        return 0.0;
    // Rebuilt as plain ASCII for std::from_chars, with the sign applied afterwards, so "-1.5E3"
    // becomes "1.5e3".
    const std::string number = (whole.empty() ? std::string("0") : whole) + '.' +
                               (fraction.empty() ? std::string("0") : fraction) + 'e' +
                               std::to_string(exponent);
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // An out-of-range result on the small side still becomes 0, while one on the large side is an
    // overflow.
    if (result.ec == std::errc::result_out_of_range && magnitude < 0)
        return 0.0;
    if (result.ec != std::errc() || !std::isfinite(value))
        throw MError::overflow();
    return negative ? -value : value;
}

// Prints in scientific form with 15 significant digits, strips the point and trailing zeros, then
// places the point by the exponent. So 1234.5 gives digits 12345 with point 4, 0.05 gives digits 5
// with point -1 and becomes .05, and 1.5e20 becomes 15 followed by 19 zeros.
QString fromNumber(double value)
{
    if (!std::isfinite(value))
        throw MError::overflow();
    if (value == 0.0)
        return QStringLiteral("0");
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string text(buffer, result.ptr);
    const bool negative = text.front() == '-';
    if (negative)
        text.erase(0, 1);
    const auto e = text.find('e');
    const int exponent = std::stoi(text.substr(e + 1));
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const long long point = exponent + 1; // digits before the decimal point
    std::string out;
    if (negative)
        out += '-';
    if (point <= 0) {
        out += '.';
        out.append(size_t(-point), '0');
        out += digits;
    } else if (point >= (long long)digits.size()) {
        out += digits;
        out.append(size_t(point - (long long)digits.size()), '0');
    } else {
        out.append(digits, 0, size_t(point));
        out += '.';
        out.append(digits, size_t(point));
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// Accepts "0", or an optional minus, an integer part without a leading zero and an optional
// fraction of at least one digit not ending in 0. "-1.5" and ".5" pass, while "01", "1.", "1.50",
// "-0" and "+1" fail.
bool isCanonicalNumber(QStringView text)
{
    if (text.isEmpty())
        return false;
    if (text == u"0")
        return true;
    qsizetype i = 0;
    if (text[0] == u'-')
        ++i;
    if (i >= text.size())
        return false;
    const qsizetype intStart = i;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128)
        ++i;
    const qsizetype intLength = i - intStart;
    if (intLength > 0 && text[intStart] == u'0')
        return false;
    if (i == text.size())
        return intLength > 0;
    if (text[i] != u'.')
        return false;
    ++i;
    const qsizetype fracStart = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    if (i != text.size() || i == fracStart)
        return false;
    return text.back() != u'0';
}

// Text is true when its numeric prefix is nonzero, so "1abc" is true and "abc" is false.
bool isTrue(QStringView text)
{
    return toNumber(text) != 0.0;
}

// Truncates toward zero and clamps to the int range, so 1E20 gives INT_MAX and -2.7 gives -2.
int toInt(QStringView text)
{
    const double value = std::trunc(toNumber(text));
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}

QString canonicalLiteral(QStringView literal)
{
    return fromNumber(toNumber(literal));
}

} // namespace MValue
