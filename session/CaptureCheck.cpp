/*
 * Checks capture lines without changing them. check splits a line at its first ";", validates the
 * quantity with readQuantity, and for an all-digit article of 8 or 13 digits compares the last
 * digit with expectedEanCheckDigit. A line gets one problem at most, because a bad quantity
 * returns before the EAN test. figures splits the whole text at LF, runs check on each line, and
 * sums lines, quantities and problems for the status line.
 */
#include "session/CaptureCheck.h"

#include "session/TextHelpers.h"

namespace CaptureCheck {

int expectedEanCheckDigit(QStringView digits)
{
    // For any other length this returns -1, and check then skips the digit test.
    if (digits.size() != 8 && digits.size() != 13)
        return -1;
    int sum = 0;
    const qsizetype n = digits.size() - 1;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = digits.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        // Weights 3 and 1, counted from the digit left of the check digit.
        const int weight = ((n - 1 - i) % 2 == 0) ? 3 : 1;
        sum += weight * (c.unicode() - '0');
    }
    // The outer %10 makes a sum ending in 0 give 0 and not 10.
    return (10 - sum % 10) % 10;
}

namespace {

// Sign, digits, at most one decimal comma or point with digits after it.
bool readQuantity(QStringView text, double *value)
{
    QString normal = text.trimmed().toString();
    normal.replace(QLatin1Char(','), QLatin1Char('.'));
    qsizetype i = 0;
    if (i < normal.size() && (normal[i] == QLatin1Char('-') || normal[i] == QLatin1Char('+')))
        ++i;
    const qsizetype digitsStart = i;
    // isDigit alone would accept digits of other scripts; the <128 test keeps ASCII only.
    while (i < normal.size() && normal[i].isDigit() && normal[i].unicode() < 128)
        ++i;
    if (i == digitsStart)
        return false;
    if (i < normal.size() && normal[i] == QLatin1Char('.')) {
        const qsizetype fraction = ++i;
        while (i < normal.size() && normal[i].isDigit() && normal[i].unicode() < 128)
            ++i;
        // "1." is refused, and ".5" was already refused above for having no leading digit.
        if (i == fraction)
            return false;
    }
    // Anything left over refuses the quantity, so "1e3" and "2 Stk" are no numbers here, although
    // quantityValue would read them.
    if (i != normal.size())
        return false;
    bool ok = false;
    *value = normal.toDouble(&ok);
    return ok;
}

} // namespace

Line check(QStringView line)
{
    Line result;
    // A blank line keeps empty set to true and has no problem.
    if (line.trimmed().isEmpty())
        return result;
    result.empty = false;
    const qsizetype semicolon = line.indexOf(QLatin1Char(';'));
    if (semicolon < 0) {
        result.problem = QStringLiteral("Die Zeile hat kein „;“ zwischen Artikel und Menge.");
        return result;
    }
    const QString article = line.left(semicolon).toString().remove(QLatin1Char(' '));
    QStringView quantity = line.mid(semicolon + 1);
    // A reply of the server may add remarks after a second ";"; only the quantity counts.
    if (const qsizetype more = quantity.indexOf(QLatin1Char(';')); more >= 0)
        quantity = quantity.left(more);
    // When this fails, quantity stays 0 and figures does not add it.
    result.quantityOk = readQuantity(quantity, &result.quantity);
    if (!result.quantityOk) {
        result.problem = QStringLiteral("Die Menge „%1“ ist keine Zahl.").arg(quantity.trimmed().toString());
        return result;
    }
    if (isAllDigits(article)) {
        const int expected = expectedEanCheckDigit(article);
        // expected ≥ 0 guarantees 8 or 13 characters, so back() always has a digit to read.
        if (expected >= 0 && article.back().unicode() - '0' != expected) {
            result.problem = QStringLiteral("Die Prüfziffer der EAN %1 stimmt nicht (erwartet %2).")
                                 .arg(article)
                                 .arg(expected);
        }
    }
    return result;
}

Figures figures(const QString &captureText)
{
    Figures f;
    qsizetype start = 0;
    const qsizetype n = captureText.size();
    // "<= n" also visits the segment after a final LF; that segment is empty, and check skips it.
    while (start <= n) {
        qsizetype end = captureText.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = n;
        QStringView line = QStringView(captureText).mid(start, end - start);
        // The CR of CR LF is dropped so it does not reach the quantity. A lone CR does not split
        // lines here.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const Line l = check(line);
        // A line with a bad quantity counts as a line and as marked, but adds nothing to the
        // quantity.
        if (!l.empty) {
            ++f.lines;
            if (l.quantityOk)
                f.quantity += l.quantity;
            if (!l.problem.isEmpty())
                ++f.marked;
        }
        start = end + 1;
    }
    return f;
}

} // namespace CaptureCheck
