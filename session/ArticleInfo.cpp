/*
 * Splits the server's ArtikelInfo answer into one ArticleInfo per key, formats what is known of an
 * article as text, and takes the key out of a capture line. The separators here are shared by
 * parsing, keyList and ofLine, and a line whose key would contain either one gives an empty key,
 * which ArticleLookup never asks.
 */
#include "session/ArticleInfo.h"

namespace {

const QChar kItemSeparator = QLatin1Char('`');
const QChar kFieldSeparator = QLatin1Char('|');

} // namespace

QString ArticleInfo::activeWord() const
{
    if (active == QLatin1String("J"))
        return QStringLiteral("aktiv");
    if (active == QLatin1String("N"))
        return QStringLiteral("inaktiv");
    if (active.isEmpty())
        return QStringLiteral("ohne Kennzeichen");
    return QStringLiteral("Kennzeichen ") + active;
}

QString ArticleInfo::description() const
{
    // An unknown entry carries only its key; fromAnswer leaves every other field empty.
    if (!known)
        return QStringLiteral("Artikel %1 unbekannt").arg(key);
    return QStringLiteral("Artikel ") + article + QStringLiteral(", ") + name + QStringLiteral(", ") +
           details();
}

QString ArticleInfo::details() const
{
    QStringList parts;
    if (!price.isEmpty())
        parts.append(price);
    if (!unitPrice.isEmpty())
        parts.append(unitPrice);
    // The shelf and the active word are always present, while price, unit price and code appear
    // only when set. For example, shelf "R1" with flag J and nothing else gives "R1, aktiv".
    parts.append(shelf.isEmpty() ? QStringLiteral("kein Regalplatz") : shelf);
    parts.append(activeWord());
    if (!code.isEmpty())
        parts.append(QStringLiteral("Artikelcode ") + code);
    return parts.join(QStringLiteral(", "));
}

QString ArticleInfo::keyList(const QStringList &keys)
{
    return keys.join(kItemSeparator);
}

QList<ArticleInfo> ArticleInfo::fromAnswer(const QString &answer)
{
    // Walked through once, each field copied out of the answer once: a capture of
    // 1,000 lines asks 1,000 keys, and lists split per item cost more than the rest.
    QList<ArticleInfo> infos;
    if (answer.isEmpty())
        return infos;
    // One item per separator plus one, so "a`b`" reserves three.
    infos.reserve(answer.count(kItemSeparator) + 1);
    const QStringView all(answer);
    // The bound includes size so that the text after the last separator becomes an item. An empty
    // item, as after a trailing "`", gives an empty key and is dropped below.
    for (qsizetype from = 0; from <= all.size();) {
        qsizetype end = all.indexOf(kItemSeparator, from);
        if (end < 0)
            end = all.size();
        const QStringView item = all.sliced(from, end - from);
        from = end + 1;
        ArticleInfo info;
        QString *const fields[] = {&info.key,       &info.article, &info.name,   &info.price,
                                   &info.unitPrice, &info.shelf,   &info.active, &info.code};
        qsizetype at = 0;
        for (QString *field : fields) {
            // Fields past the item's end stay empty. For "0815", the key is read, at becomes 5,
            // and article through code stay empty, so the entry counts as unknown.
            if (at > item.size())
                break;
            // Each field ends at the next "|"; any text after the eighth field is ignored.
            qsizetype stop = item.indexOf(kFieldSeparator, at);
            if (stop < 0)
                stop = item.size();
            *field = item.sliced(at, stop - at).toString();
            at = stop + 1;
        }
        info.known = !info.article.isEmpty();
        if (!info.key.isEmpty())
            infos.append(std::move(info));
    }
    return infos;
}

namespace ArticleKeys {

QString ofLine(QStringView line)
{
    const qsizetype end = line.indexOf(QLatin1Char(';'));
    const QStringView field = end < 0 ? line : line.left(end);
    QString key;
    // Blanks and tabs are dropped anywhere in the field, not only at its ends: "47 11 ;3" gives
    // "4711".
    for (const QChar c : field) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        // The answer's separators, and control characters, are in no article number.
        if (c == kItemSeparator || c == kFieldSeparator || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format || key.size() >= MaxLength)
            return QString();
        // The length check runs before each append, so a key holds at most MaxLength characters.
        // One more character empties the whole key instead of cutting it.
        key.append(c);
    }
    return key;
}

} // namespace ArticleKeys
