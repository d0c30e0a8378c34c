/*
 * Splits, counts and replaces in separator lists whose fields count from 1, and checks digit-only
 * texts.
 */
#include "session/TextHelpers.h"

QString StrPiece(const QString &text, const QString &separator, qsizetype index,
                 const std::optional<QString> &defaultValue)
{
    const QString fallback = defaultValue.value_or(QString());
    if (text.isEmpty())
        return QString();
    // For "a|b||c" with "|", index 3 finds start 4 and end 4, an empty field, so the default comes
    // back, while index 4 gives "c".
    if (index < 1 || separator.isEmpty())
        return fallback;

    qsizetype start = 0;
    for (qsizetype field = 1; field < index; ++field) {
        const qsizetype hit = text.indexOf(separator, start);
        if (hit < 0)
            return fallback;
        start = hit + separator.size();
    }
    qsizetype end = text.indexOf(separator, start);
    if (end < 0)
        end = text.size();
    if (end == start)
        return fallback;
    return text.mid(start, end - start);
}

qsizetype PieceCount(const QString &text, const QString &separator)
{
    if (text.isEmpty())
        return 0;
    if (separator.size() != 1)
        return 1;
    const QChar sep = separator.at(0);
    qsizetype count = text.count(sep);
    // "a`b`" has two separators and ends in one, so it counts 2, while "a``b" counts 3.
    if (text.back() != sep)
        ++count;
    return count;
}

QString StrReplace(const QString &text, const QString &find, const QString &replacement, bool wholeString)
{
    const QString what = wholeString ? find : find.left(1);
    const QString with = wholeString ? replacement : replacement.left(1);
    // With nothing to find, the text comes back unchanged.
    if (what.isEmpty())
        return text;
    QString result = text;
    result.replace(what, with, Qt::CaseSensitive);
    return result;
}

bool isAllDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // Only the ASCII digits 0 to 9 count, and any other Unicode digit is refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
