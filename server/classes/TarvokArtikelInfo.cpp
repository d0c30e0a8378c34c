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
#include <QStringTokenizer>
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
    const qsizetype items = list.count(kItemSeparator) + 1;
    QStringList keys;
    keys.reserve(items);
    QSet<QStringView> seen; // views into list
    seen.reserve(items);
    for (const QStringView item : QStringTokenizer(list, kItemSeparator)) {
        const QStringView key = item.trimmed();
        if (key.isEmpty())
            continue;
        const qsizetype before = seen.size();
        seen.insert(key);
        if (seen.size() != before)
            keys.append(key.toString());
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
        QString in;
        in.reserve(2 * chunk.size() + 1);
        in += QLatin1Char('(');
        for (qsizetype i = 0; i < chunk.size(); ++i)
            in += i == 0 ? QLatin1String("?") : QLatin1String(",?");
        in += QLatin1Char(')');
        QVariantList binds;
        binds.reserve(1 + 2 * chunk.size());
        binds.append(company);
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
        for (QStringList &r : Sql::texts(q, 9)) {
            rows.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]),
                            std::move(r[4]), std::move(r[5]), r[6].toLongLong(), r[7].toLongLong(),
                            std::move(r[8])});
        }
    }
    return rows;
}

// A field of the answer, after a field separator: display form, and never one of the
// answer's separators.
void appendField(QString &answer, const QString &stored)
{
    answer += kFieldSeparator;
    const qsizetype from = answer.size();
    answer += toDisplay(stored);
    for (QChar *c = answer.data() + from, *end = answer.data() + answer.size(); c != end; ++c) {
        if (*c == kItemSeparator)
            *c = QLatin1Char('\'');
        else if (*c == kFieldSeparator)
            *c = QLatin1Char('/');
    }
}

// The price texts of one answer: many articles share a price.
using PriceTexts = QHash<qint64, QString>;

void appendItem(QString &answer, const QString &key, const Row *row, PriceTexts &priceTexts)
{
    answer += key;
    if (!row)
        return;
    Labels::LabelData prices;
    prices.priceCents = row->priceCents;
    prices.contentMilli = row->contentMilli;
    prices.baseUnit = toDisplay(row->baseUnit);
    answer += kFieldSeparator;
    answer += row->number;
    appendField(answer, row->name);
    answer += kFieldSeparator;
    if (row->priceCents > 0) {
        auto price = priceTexts.find(row->priceCents);
        if (price == priceTexts.end())
            price = priceTexts.insert(row->priceCents, Labels::priceText(row->priceCents));
        answer += *price;
    }
    answer += kFieldSeparator;
    answer += Labels::unitPriceText(prices);
    appendField(answer, row->shelf);
    appendField(answer, row->active);
    appendField(answer, row->code);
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
    byNumber.reserve(qsizetype(rows.size()));
    byEan.reserve(qsizetype(rows.size()));
    for (const Row &row : rows) {
        byNumber.insert(row.number, &row);
        const Row *&other = byEan[row.ean];
        if (!other || row.number < other->number)
            other = &row;
    }
    PriceTexts priceTexts;
    QString answer;
    // Room for every key and a known article's fields, in one piece.
    qsizetype room = keys.size();
    for (const QString &key : keys)
        room += key.size();
    answer.reserve(room + qsizetype(rows.size()) * 80);
    for (const QString &key : keys) {
        if (&key != &keys.front())
            answer += kItemSeparator;
        appendItem(answer, key, byNumber.value(key, byEan.value(key)), priceTexts);
    }
    return answer;
}

// The audit keeps how many keys were asked and how many were known. An answer has an
// item per key asked, so it is counted instead of reading the keys again; a call
// without one (it failed) has its keys counted.
void summary(QStringList &arguments, QString &answer)
{
    qsizetype asked = 0;
    qsizetype known = 0;
    if (answer.isEmpty()) {
        asked = keysOf(arguments.value(1)).size();
    } else {
        bool fields = false; // the current item has fields: its article is known
        for (const QChar c : std::as_const(answer)) {
            if (c == kItemSeparator) {
                ++asked;
                known += fields ? 1 : 0;
                fields = false;
            } else if (c == kFieldSeparator) {
                fields = true;
            }
        }
        ++asked;
        known += fields ? 1 : 0;
    }
    arguments = {arguments.value(0), QStringLiteral("%1 Schlüssel").arg(asked)};
    if (answer.isEmpty())
        return;
    answer = QStringLiteral("%1 Schlüssel gelesen, %2 bekannt").arg(asked).arg(known);
}

} // namespace

void addArticleInfo(ServerClass &tarvok)
{
    tarvok.method(kMethod, articleInfo).auditSummary(kMethod, summary);
}
