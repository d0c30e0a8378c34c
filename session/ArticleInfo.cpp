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
    QList<ArticleInfo> infos;
    if (answer.isEmpty())
        return infos;
    for (const QString &item : answer.split(kItemSeparator)) {
        const QStringList fields = item.split(kFieldSeparator);
        ArticleInfo info;
        info.key = fields.at(0);
        info.article = fields.value(1);
        info.known = !info.article.isEmpty();
        info.name = fields.value(2);
        info.price = fields.value(3);
        info.unitPrice = fields.value(4);
        info.shelf = fields.value(5);
        info.active = fields.value(6);
        info.code = fields.value(7);
        if (!info.key.isEmpty())
            infos.append(info);
    }
    return infos;
}

namespace ArticleKeys {

QString ofLine(QStringView line)
{
    const qsizetype end = line.indexOf(QLatin1Char(';'));
    const QStringView field = end < 0 ? line : line.left(end);
    QString key;
    for (const QChar c : field) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        // The answer's separators, and control characters, are in no article number.
        if (c == kItemSeparator || c == kFieldSeparator || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format || key.size() >= MaxLength)
            return QString();
        key.append(c);
    }
    return key;
}

} // namespace ArticleKeys
