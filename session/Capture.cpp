/*
 * Converts capture text (lines of "article;quantity" ending in CR LF) to and from the transfer
 * file, a loaded file, saved Windows-1252 bytes and the editor's LF text. Device quantities are
 * parsed by quantityValue and written again by quantityText. forEachLine is the shared line
 * splitter behind fromTransferFile and fromLoadedFile. Bytes read from disk go through
 * decodeLoadedFile before fromLoadedFile turns them into capture text.
 */
#include "session/Capture.h"

#include "platform/CodePage.h"
#include "session/TextHelpers.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdlib>
#include <string>

namespace Capture {

QString nospace(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char(' '));
    return out;
}

double quantityValue(const QString &field)
{
    // Whitespace is dropped wherever it stands, so " 1 2" reads as 12. Any non-ASCII character
    // becomes 0x7f, which is no digit, sign, point or exponent letter, so the number stops there.
    std::string digits;
    digits.reserve(static_cast<size_t>(field.size()));
    for (const QChar c : field) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            digits.push_back(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '\x7f');
    }

    size_t i = 0;
    std::string number;
    // A sign is taken only as the very first character.
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-'))
        number.push_back(digits[i++]);
    bool mantissa = false;
    bool point = false;
    while (i < digits.size()) {
        const char c = digits[i];
        if (c >= '0' && c <= '9') {
            number.push_back(c);
            mantissa = true;
        } else if (c == '.' && !point) {
            number.push_back(c);
            point = true;
        } else {
            break;
        }
        ++i;
    }
    // With no digit at all, as in "", "-", "." or "Stk", the result is 0.
    if (!mantissa)
        return 0.0;
    // Exponent: E or D, optional sign, at least one digit; otherwise it is not taken.
    if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E' || digits[i] == 'd' || digits[i] == 'D')) {
        size_t j = i + 1;
        // D is rewritten as e because strtod knows only E. So "1.5D2" becomes "1.5e2", which reads
        // as 150.
        std::string exponent = "e";
        if (j < digits.size() && (digits[j] == '+' || digits[j] == '-'))
            exponent.push_back(digits[j++]);
        const size_t firstDigit = j;
        while (j < digits.size() && digits[j] >= '0' && digits[j] <= '9')
            exponent.push_back(digits[j++]);
        // An exponent without digits is dropped, so "3E" and "3E+" both read as 3.
        if (j > firstDigit)
            number += exponent;
    }
    const double value = std::strtod(number.c_str(), nullptr);
    // An overflow such as "1e999" gives infinity from strtod, which is returned as 0.
    return std::isfinite(value) ? value : 0.0;
}

QString quantityText(double value, const QLocale &locale)
{
    // -0.0 compares equal to 0.0, so it also gives "0".
    if (value == 0.0 || !std::isfinite(value))
        return QStringLiteral("0");
    QLocale plain = locale;
    // Without group separators, 1234.5 in a German locale is "1234,5" and not "1.234,5".
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // Below 1e15, a whole value goes through qint64 and shows no separator: 12.0 gives "12". A
    // fractional value is written in shortest fixed form: 2.5 gives "2,5" in a German locale.
    // Larger values use the 'g' form, upper-cased so the exponent letter is E.
    if (std::fabs(value) < 1e15) {
        double whole = 0;
        if (std::modf(value, &whole) == 0.0)
            return QString::number(static_cast<qint64>(whole));
        return plain.toString(value, 'f', QLocale::FloatingPointShortest);
    }
    return plain.toString(value, 'g', QLocale::FloatingPointShortest).toUpper();
}

QString signalFilePath(const QString &transferFile)
{
    // This is the first dot anywhere in the string, directories included; "scan.txt" gives
    // "scan.sw".
    const qsizetype dot = transferFile.indexOf(QLatin1Char('.'));
    return (dot < 0 ? transferFile : transferFile.left(dot)) + QStringLiteral(".sw");
}

namespace {

// Calls f(line) for every line of text; lines end with CR LF, LF or a lone CR.
template <class F> void forEachLine(QStringView text, F &&f)
{
    qsizetype start = 0;
    const qsizetype n = text.size();
    const QChar *data = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = data[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // The line is reported without its ending. "a\n\nb" yields "a", "" and "b".
            f(text.mid(start, i - start));
            // CR LF counts as a single ending, so it produces no extra empty line.
            if (c == QLatin1Char('\r') && i + 1 < n && data[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // A last line without an ending is still reported; a text that ends with an ending adds no
    // empty line.
    if (start < n)
        f(text.mid(start));
}

} // namespace

QString fromTransferFile(const QString &fileText, const QLocale &locale)
{
    QString out;
    out.reserve(fileText.size());
    forEachLine(fileText, [&](QStringView line) {
        if (line.isEmpty())
            return;
        // Only fields 4 and 5 matter; find them without splitting the whole line.
        qsizetype start = 0;
        // This skips three semicolons. "1;2;3;4711;5" leaves start at "4711". With fewer than
        // three semicolons start is -1, both fields stay empty, and the line becomes ";0".
        for (int field = 1; field < 4 && start >= 0; ++field) {
            const qsizetype hit = line.indexOf(QLatin1Char(';'), start);
            start = hit < 0 ? -1 : hit + 1;
        }
        QStringView article;
        QStringView quantity;
        if (start >= 0) {
            qsizetype end = line.indexOf(QLatin1Char(';'), start);
            article = line.mid(start, (end < 0 ? line.size() : end) - start);
            // When there is no fifth field, the quantity stays empty and so becomes "0".
            if (end >= 0) {
                const qsizetype qStart = end + 1;
                const qsizetype qEnd = line.indexOf(QLatin1Char(';'), qStart);
                quantity = line.mid(qStart, (qEnd < 0 ? line.size() : qEnd) - qStart);
            }
        }
        out += nospace(article.toString());
        out += QLatin1Char(';');
        out += quantityText(quantityValue(quantity.toString()), locale);
        out += LineEnd;
    });
    return out;
}

QString decodeLoadedFile(const QByteArray &bytes)
{
    // A byte-order mark before bytes that are no UTF-8 (a file appended to in the code
    // page) must not turn them into replacement characters: they are read as
    // Windows-1252 like any other such file, without the mark.
    const bool mark = bytes.startsWith("\xEF\xBB\xBF");
    const QByteArrayView body = mark ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    // Pure ASCII skips the UTF-8 attempt; Windows-1252 reads ASCII bytes unchanged.
    bool ascii = true;
    for (const char c : body) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) {
        // Stateless decoding of the whole body at once, so hasError reports any invalid sequence
        // in it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(body);
        if (!utf8.hasError())
            return text;
    }
    return CodePage::decode1252(body.toByteArray());
}

QString fromLoadedFile(const QString &fileText)
{
    QStringView text = fileText;
    // U+FEFF appears when the bytes were decoded as UTF-8; the three characters appear when they
    // were decoded as Windows-1252.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);
    else if (text.startsWith(u"\u00EF\u00BB\u00BF")) // the mark read as Windows-1252
        text = text.mid(3);
    QString out;
    // The extra room covers the CR added to each line.
    out.reserve(text.size() + text.size() / 16 + 2);
    // Unlike the transfer file, empty lines are kept. "a\nb" becomes "a\r\nb\r\n".
    forEachLine(text, [&](QStringView line) {
        out += line;
        out += LineEnd;
    });
    return out;
}

bool toSavedFile(const QString &captureText, QByteArray *bytes, SaveProblem *problem)
{
    qsizetype bad = -1;
    QByteArray encoded;
    if (!CodePage::encode1252(captureText, &encoded, &bad)) {
        if (problem) {
            problem->character = captureText.at(bad);
            problem->line = QStringView(captureText).left(bad).count(QLatin1Char('\n')) + 1;
        }
        return false;
    }
    // This CR LF is added even after a text that already ends in one, so "a\r\n" is saved as
    // "a\r\n\r\n".
    encoded.append("\r\n", 2);
    if (bytes)
        *bytes = std::move(encoded);
    return true;
}

QString withLineBreaks(const QString &text)
{
    QString out = text;
    out.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

QString fromEditorText(const QString &editorText)
{
    QString out = withLineBreaks(editorText);
    // This turns each LF into CR LF, including those that came from the separators above.
    out.replace(QLatin1Char('\n'), LineEnd);
    return out;
}

QString toEditorText(const QString &captureText)
{
    QString out = withLineBreaks(captureText);
    // Only CR LF pairs become LF; a lone CR is left unchanged.
    out.replace(LineEnd, QStringLiteral("\n"));
    return out;
}

} // namespace Capture
