#include "session/TextConversion.h"

#include "session/TextHelpers.h"

#include <initializer_list>
#include <utility>

namespace {

using Pair = std::pair<const char16_t *, const char16_t *>;

QString applyAll(QString text, std::initializer_list<Pair> table, bool whole)
{
    for (const Pair &p : table)
        text = StrReplace(text, QString::fromUtf16(p.first), QString::fromUtf16(p.second), whole);
    return text;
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
                        {{u"{", u"ä"}, {u"|", u"ö"}, {u"}", u"ü"}, {u"~", u"ß"}, {u"[", u"Ä"}, {u"\\", u"Ö"},
                         {u"]", u"Ü"}, {u"õ", u"§"}},
                        false);
    if (mode == QLatin1String("KORVELSZ"))
        return applyAll(in, {{u"{", u"ä"}, {u"}", u"ü"}, {u"~", u"ß"}, {u"[", u"Ä"}, {u"]", u"Ü"}, {u"õ", u"§"}},
                        false);
    if (mode == QLatin1String("GUIKORVEL"))
        return applyAll(in,
                        {{u"ä", u"{"}, {u"ö", u"|"}, {u"ü", u"}"}, {u"ß", u"~"}, {u"Ä", u"["}, {u"Ö", u"\\"},
                         {u"Ü", u"]"}, {u"§", u"õ"}},
                        false);
    if (mode == QLatin1String("KORVELSUCHE"))
        return applyAll(in, {{u"ß", u"SS"}, {u"Ä", u"AE"}, {u"Ö", u"OE"}, {u"Ü", u"UE"}}, true);
    if (mode == QLatin1String("RTF"))
        return applyAll(in,
                        {{u"ä", u"\\'e4"}, {u"ö", u"\\'f6"}, {u"ü", u"\\'fc"}, {u"ß", u"\\'df"}, {u"Ä", u"\\'C4"},
                         {u"Ö", u"\\'d6"}, {u"Ü", u"\\'dc"}},
                        true);
    return in;
}
