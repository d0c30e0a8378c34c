// Tarvok.Main, ArtikelInfo(company, keys): what the client shows beside its capture
// lines. One call answers many article numbers or EANs at once, so a capture of
// thousands of lines costs a handful of round trips. It only reads; the audit keeps
// the number of keys, not the keys and rows themselves.

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/Namespace.h"
#include "server/Sql.h"
#include "server/classes/KorvelData.h"
#include "server/classes/TarvokMain.h"
#include "server/labels/Label.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

using namespace Korvel;

namespace {

const QString kMethod = QStringLiteral("ArtikelInfo");
const QChar kItemSeparator = QLatin1Char('`');
const QChar kFieldSeparator = QLatin1Char('|');
// Keys of one call; the client sends a few hundred at a time.
constexpr qsizetype kMaxKeys = 5000;
// Keys per statement: well inside the bind limits of SQLite and PostgreSQL.
constexpr qsizetype kKeysPerStatement = 500;

struct Row
{
    QString number;
    QString ean;
    QString name;
    QString active;
    QString code;
    QString shelf;
    qint64 priceCents = 0;
    qint64 contentMilli = 0;
    QString baseUnit;
};

// The keys of the call: "`"-separated, blanks around ignored, each once, in the order sent.
QStringList keysOf(const QString &list)
{
    QStringList keys;
    QSet<QString> seen;
    for (const QString &item : list.split(kItemSeparator)) {
        const QString key = item.trimmed();
        if (key.isEmpty() || seen.contains(key))
            continue;
        seen.insert(key);
        keys.append(key);
    }
    return keys;
}

// Every article whose number or EAN is one of the keys, in plain SQL that any of the
// server's databases runs.
std::vector<Row> rowsFor(QSqlDatabase &db, const QString &company, const QStringList &keys)
{
    std::vector<Row> rows;
    for (qsizetype from = 0; from < keys.size(); from += kKeysPerStatement) {
        const QStringList chunk = keys.mid(from, kKeysPerStatement);
        QStringList marks(chunk.size(), QStringLiteral("?"));
        const QString in = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        QVariantList binds{company};
        for (int twice = 0; twice < 2; ++twice) {
            for (const QString &key : chunk)
                binds.append(key);
        }
        QSqlQuery q =
            Sql::exec(db,
                      QStringLiteral("SELECT nummer, ean, name, aktiv, acod, regal, vkpreis, inhalt, "
                                     "grundeinheit FROM artikel WHERE firma = ? AND (nummer IN ") +
                          in + QStringLiteral(" OR ean IN ") + in + QLatin1Char(')'),
                      binds);
        while (q.next()) {
            rows.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                            q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                            q.value(6).toLongLong(), q.value(7).toLongLong(), q.value(8).toString()});
        }
    }
    return rows;
}

// A field of the answer: display form, and never one of the answer's separators.
QString field(const QString &stored)
{
    QString text = toDisplay(stored);
    text.replace(kItemSeparator, QLatin1Char('\''));
    text.replace(kFieldSeparator, QLatin1Char('/'));
    return text;
}

QString item(const QString &key, const Row *row)
{
    if (!row)
        return key;
    Labels::LabelData prices;
    prices.priceCents = row->priceCents;
    prices.contentMilli = row->contentMilli;
    prices.baseUnit = toDisplay(row->baseUnit);
    const QStringList fields{key,
                             row->number,
                             field(row->name),
                             row->priceCents > 0 ? Labels::priceText(row->priceCents) : QString(),
                             Labels::unitPriceText(prices),
                             field(row->shelf),
                             field(row->active),
                             field(row->code)};
    return fields.join(kFieldSeparator);
}

// ArtikelInfo(company, keys): per key, in the order asked,
// key|article|name|price|unit price|shelf place|active flag|article code, "`"-separated;
// an unknown key alone. An article number wins over an EAN that reads the same; an EAN
// of several articles answers the lowest number.
QString articleInfo(MethodCall &call)
{
    const QStringList keys = keysOf(call.arg(1));
    if (keys.size() > kMaxKeys)
        throw CallFailure{
            Error::BadArgument,
            QStringLiteral("Zu viele Artikel auf einmal (%1, höchstens %2).").arg(keys.size()).arg(kMaxKeys)};
    const std::vector<Row> rows = rowsFor(call.ns.database(), call.arg(0), keys);
    QHash<QString, const Row *> byNumber;
    QHash<QString, const Row *> byEan;
    for (const Row &row : rows) {
        byNumber.insert(row.number, &row);
        const Row *&other = byEan[row.ean];
        if (!other || row.number < other->number)
            other = &row;
    }
    QStringList items;
    items.reserve(keys.size());
    for (const QString &key : keys)
        items.append(item(key, byNumber.value(key, byEan.value(key))));
    return items.join(kItemSeparator);
}

// The audit keeps how many keys were asked and how many were known.
void summary(QStringList &arguments, QString &answer)
{
    const qsizetype asked = keysOf(arguments.value(1)).size();
    arguments = {arguments.value(0), QStringLiteral("%1 Schlüssel").arg(asked)};
    if (answer.isEmpty())
        return;
    qsizetype known = 0;
    for (const QString &i : answer.split(kItemSeparator))
        known += i.contains(kFieldSeparator) ? 1 : 0;
    answer = QStringLiteral("%1 Schlüssel gelesen, %2 bekannt").arg(asked).arg(known);
}

} // namespace

void addArticleInfo(ServerClass &tarvok)
{
    tarvok.method(kMethod, articleInfo).auditSummary(kMethod, summary);
}
