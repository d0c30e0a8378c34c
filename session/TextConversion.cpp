#include "session/TextConversion.h"

#include <initializer_list>
#include <utility>

namespace {

using Pair = std::pair<const char16_t *, const char16_t *>;

// Replaces each pair in turn, as StrReplace would one after the other, in one pass:
// every pair's find is one character and no replacement holds the find of a later
// pair, so no replacement is ever replaced again. Without `whole` only the first
// character of a replacement is used. A text without any find comes back as it is.
QString applyAll(const QString &text, std::initializer_list<Pair> table, bool whole)
{
    auto replacementOf = [&table](QChar c) -> const char16_t * {
        for (const Pair &p : table) {
            if (p.first[0] == c.unicode())
                return p.second;
        }
        return nullptr;
    };
    qsizetype first = 0;
    while (first < text.size() && !replacementOf(text.at(first)))
        ++first;
    if (first == text.size())
        return text;
    QString out;
    out.reserve(text.size() + (whole ? text.size() / 4 : 0));
    out.append(QStringView(text).left(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (const char16_t *with = replacementOf(c)) {
            const QStringView replacement(with);
            out.append(whole ? replacement : replacement.left(1));
        } else {
            out.append(c);
        }
    }
    return out;
}

// Character by character, so ß stays ß (a full case mapping would make it SS).
QString upperKeepingSharpS(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        c = c.toUpper();
    return out;
}

} // namespace

QString ConvertText(const QString &text, const QString &mode, bool upper)
{
    const QString in = upper ? upperKeepingSharpS(text) : text;
    if (mode == QLatin1String("KORVEL"))
        return applyAll(in,
                        {{u"{", u"ä"},
                         {u"|", u"ö"},
                         {u"}", u"ü"},
                         {u"~", u"ß"},
                         {u"[", u"Ä"},
                         {u"\\", u"Ö"},
                         {u"]", u"Ü"},
                         {u"õ", u"§"}},
                        false);
    if (mode == QLatin1String("KORVELSZ"))
        return applyAll(
            in, {{u"{", u"ä"}, {u"}", u"ü"}, {u"~", u"ß"}, {u"[", u"Ä"}, {u"]", u"Ü"}, {u"õ", u"§"}}, false);
    if (mode == QLatin1String("GUIKORVEL"))
        return applyAll(in,
                        {{u"ä", u"{"},
                         {u"ö", u"|"},
                         {u"ü", u"}"},
                         {u"ß", u"~"},
                         {u"Ä", u"["},
                         {u"Ö", u"\\"},
                         {u"Ü", u"]"},
                         {u"§", u"õ"}},
                        false);
    if (mode == QLatin1String("KORVELSUCHE"))
        return applyAll(in, {{u"ß", u"SS"}, {u"Ä", u"AE"}, {u"Ö", u"OE"}, {u"Ü", u"UE"}}, true);
    if (mode == QLatin1String("RTF"))
        return applyAll(in,
                        {{u"ä", u"\\'e4"},
                         {u"ö", u"\\'f6"},
                         {u"ü", u"\\'fc"},
                         {u"ß", u"\\'df"},
                         {u"Ä", u"\\'C4"},
                         {u"Ö", u"\\'d6"},
                         {u"Ü", u"\\'dc"}},
                        true);
    return in;
}
