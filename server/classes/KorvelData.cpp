/*
 * Shared helpers for the business classes: converting text between its stored 7-bit form and its
 * display form, building search keys, formatting and parsing quantities held in thousandths,
 * splitting capture texts into article and quantity lines, testing EAN check digits, finding
 * articles, and collecting the lines a method could not use. parseCapture hands each quantity
 * field to parseQuantity and leaves the reason for any rejection in the line, where Problems::add
 * picks it up. ArticleLookup either preloads a company's whole catalogue in its constructor or
 * queries per code, and caches every answer for as long as the object lives.
 */
#include "server/classes/KorvelData.h"

#include "server/CallFailure.h"
#include "server/Job.h"
#include "server/Namespace.h"
#include "server/Sql.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QVariant>

#include <algorithm>

namespace Korvel {

namespace {

// The two tables pair by position: the character at place i of one converts to the character at
// place i of the other, so both must keep the same order and exactly kConvertedCount entries.
constexpr char16_t StoredChars[] = u"{|}~[\\]\u00f5";
constexpr char16_t DisplayChars[] = u"\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc\u00a7";
constexpr int kConvertedCount = 8;

// The place of c among the characters converted, or -1.
int convertedIndex(char16_t c, const char16_t *from)
{
    // A plain scan over the eight entries; the first match wins.
    for (int i = 0; i < kConvertedCount; ++i) {
        if (c == from[i])
            return i;
    }
    return -1;
}

// Copies text with each character found in from replaced by the character at the same place in to;
// every other character passes unchanged.
QString mapChars(const QString &text, const char16_t *from, const char16_t *to)
{
    // Most texts hold none of the characters: they are handed back shared, not copied.
    const char16_t lowest = *std::min_element(from, from + kConvertedCount);
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype first = 0;
    // first stops at the first character that needs converting; nothing before it changes, so the
    // replacing loop starts there.
    while (first < text.size() && (in[first] < lowest || convertedIndex(in[first], from) < 0))
        ++first;
    if (first == text.size())
        return text.isNull() ? QStringLiteral("") : text; // never null, as a converted copy
    // A copy is made only once a converted character is known to exist; out.data() detaches it
    // from text before writing.
    QString out = text;
    for (QChar *c = out.data() + first, *end = out.data() + out.size(); c != end; ++c) {
        if (const int i = convertedIndex(c->unicode(), from); i >= 0)
            *c = QChar(to[i]);
    }
    return out;
}

constexpr int kListedProblems = 20;
constexpr int kShownLineText = 40;

} // namespace

QString toDisplay(const QString &stored)
{
    return mapChars(stored, StoredChars, DisplayChars);
}

// The same tables as toDisplay, swapped.
QString toStored(const QString &display)
{
    return mapChars(display, DisplayChars, StoredChars);
}

// Works on stored input too, because toDisplay runs first. Example: "öl" becomes "ÖL" after
// toUpper, then "OEL".
QString searchKey(const QString &text)
{
    // toUpper keeps ß (its capital is two letters), so it is replaced on its own.
    QString key = toDisplay(text).toUpper();
    key.replace(QChar(u'\u00df'), QStringLiteral("SS"));
    key.replace(QChar(u'\u00c4'), QStringLiteral("AE"));
    key.replace(QChar(u'\u00d6'), QStringLiteral("OE"));
    key.replace(QChar(u'\u00dc'), QStringLiteral("UE"));
    return key;
}

QString formatQuantity(Milli quantity)
{
    const bool negative = quantity < 0;
    // The sign is split off so that the whole and fractional parts are taken from a non-negative
    // magnitude.
    const quint64 magnitude = negative ? quint64(-quantity) : quint64(quantity);
    QString text = QString::number(magnitude / One);
    // Example: 2500 gives whole "2" and fraction 500, padded to "500" and chopped to "5", so
    // "2,5"; 5 gives "0,005"; 3000 has no fraction and gives "3"; -1000 gives "-1".
    if (const quint64 fraction = magnitude % One) {
        QString digits = QStringLiteral("%1").arg(fraction, 3, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char(',') + digits;
    }
    return negative ? QLatin1Char('-') + text : text;
}

double toDouble(Milli quantity)
{
    // Only for output: the result may not be exact, unlike the thousandths themselves.
    return double(quantity) / double(One);
}

namespace {

// Decimal comma or point, optional sign, at most nine digits before and three after
// the separator; blanks anywhere are ignored, as the client's own conversion does.
std::optional<Milli> parseQuantity(const QString &field, QString *why)
{
    QString s = field;
    // Blanks are dropped before matching, so "1 000" reads as 1000.
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('\t'));
    if (s.isEmpty()) {
        *why = QStringLiteral("Menge fehlt");
        return std::nullopt;
    }
    // Every part of the pattern may be empty, so a lone sign or separator also matches; the check
    // below rejects those.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)([0-9]*)(?:[.,]([0-9]*))?$"));
    const QRegularExpressionMatch m = pattern.match(s);
    QString whole = m.hasMatch() ? m.captured(2) : QString();
    const QString fraction = m.hasMatch() ? m.captured(3) : QString();
    if (!m.hasMatch() || (whole.isEmpty() && fraction.isEmpty())) {
        *why = QStringLiteral("Menge \u201e%1\u201c ung\u00fcltig").arg(field);
        return std::nullopt;
    }
    // Leading zeros are dropped before the nine-digit limit is applied, so "0000000001" passes; at
    // least one digit is kept.
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    if (whole.size() > 9) {
        *why = QStringLiteral("Menge \u201e%1\u201c ung\u00fcltig (zu gro\u00df)").arg(field);
        return std::nullopt;
    }
    if (fraction.size() > 3) {
        *why =
            QStringLiteral("Menge \u201e%1\u201c ung\u00fcltig (mehr als drei Nachkommastellen)").arg(field);
        return std::nullopt;
    }
    // Example: "-,25" has an empty whole part, so 0; the fraction "25" is padded to "2500" and cut
    // to "250"; the sign then gives -250. "2,5" gives 2000 + 500 = 2500.
    Milli value = whole.isEmpty() ? 0 : whole.toLongLong() * One;
    if (!fraction.isEmpty())
        value += QString(fraction + QStringLiteral("00")).left(3).toLongLong();
    return m.captured(1) == QLatin1String("-") ? -value : value;
}

} // namespace

std::vector<CaptureLine> parseCapture(const QString &text)
{
    // CR LF comes first among the alternatives, so a Windows break counts as one break, not two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineBreak);
    // "a;1\n" splits into "a;1" and "", and only the first is kept; an empty text splits into one
    // empty string, which is removed, so it yields no lines.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // the break after the last line
    std::vector<CaptureLine> out;
    out.reserve(size_t(lines.size()));
    int number = 0;
    for (const QString &raw : std::as_const(lines)) {
        CaptureLine line;
        // Empty lines are numbered too, so numbers match the lines of the sent text.
        line.number = ++number;
        line.text = raw;
        if (raw.trimmed().isEmpty()) {
            line.empty = true;
            line.problem = QStringLiteral("leere Zeile");
        } else if (!raw.contains(QLatin1Char(';'))) {
            line.article = raw.trimmed();
            line.problem = QStringLiteral("kein \u201e;\u201c (erwartet: Artikel;Menge)");
        } else {
            // raw contains ';', so fields.at(1) exists; any further fields are ignored.
            const QStringList fields = raw.split(QLatin1Char(';'));
            line.article = fields.at(0);
            line.article.remove(QLatin1Char(' '));
            line.article.remove(QLatin1Char('\t'));
            line.quantity = fields.at(1).trimmed();
            if (line.article.isEmpty()) {
                line.problem = QStringLiteral("Artikel fehlt");
            } else if (const std::optional<Milli> q = parseQuantity(line.quantity, &line.problem)) {
                line.milli = *q;
            }
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Example: for "9638507" the weights 3,1,3,… from the right give 21+0+15+8+9+6+27 = 86, so the
// check digit is (10 - 6) % 10 = 4.
int eanCheckDigit(const QString &digits)
{
    // Weights 3 and 1 alternate from the digit next to the check digit leftwards.
    int sum = 0;
    bool three = true;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        sum += digits.at(i).digitValue() * (three ? 3 : 1);
        three = !three;
    }
    // The outer % 10 turns a sum that is already a multiple of ten into 0 rather than 10.
    return (10 - sum % 10) % 10;
}

EanResult checkEan(const QString &code)
{
    EanResult result;
    // Any other length, or any non-digit, returns the defaults: length 0, valid false, expected
    // -1.
    if (code.size() != 8 && code.size() != 13)
        return result;
    for (QChar c : code) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return result;
    }
    result.length = int(code.size());
    result.expected = eanCheckDigit(code.left(code.size() - 1));
    result.valid = code.back().digitValue() == result.expected;
    return result;
}

namespace {

const QString kArticleColumns =
    QStringLiteral("SELECT nummer, ean, name, aktiv, acod, regal, etikett FROM artikel ");

// Relies on the column order of kArticleColumns.
Article articleOf(const QSqlQuery &q)
{
    return Article{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                   q.value(4).toString(), q.value(5).toString(), q.value(6).toString()};
}

} // namespace

// Both statements are prepared once per lookup; for a shared EAN, m_byEan picks the lowest article
// number.
ArticleLookup::ArticleLookup(QSqlDatabase &database, const QString &company)
    : m_company(company),
      m_byNumber(database, kArticleColumns + QStringLiteral("WHERE firma = ? AND nummer = ?")),
      m_byEan(database,
              kArticleColumns + QStringLiteral("WHERE firma = ? AND ean = ? ORDER BY nummer LIMIT 1"))
{
    QSqlQuery count =
        Sql::exec(database, QStringLiteral("SELECT COUNT(*) FROM artikel WHERE firma = ?"), {company});
    // When the count yields no row, or exceeds PreloadLimit, nothing is preloaded and find queries
    // per code.
    if (!count.next() || count.value(0).toLongLong() > PreloadLimit)
        return;
    // EANs first, so an article number wins over an EAN that happens to read the same.
    QSqlQuery all = Sql::exec(
        database, kArticleColumns + QStringLiteral("WHERE firma = ? ORDER BY nummer DESC"), {company});
    std::vector<Article> articles;
    while (all.next())
        articles.push_back(articleOf(all));
    // Rows come in descending number order, so among articles sharing an EAN the lowest number is
    // inserted last and holds the key, as m_byEan would choose.
    for (const Article &a : articles) {
        if (!a.ean.isEmpty())
            m_cache.insert(a.ean, a);
    }
    for (const Article &a : articles)
        m_cache.insert(a.number, a);
    // Set only after a full preload; from then on find treats a miss as unknown without querying.
    m_complete = true;
}

const Article *ArticleLookup::find(const QString &numberOrEan)
{
    auto it = m_cache.find(numberOrEan);
    if (it == m_cache.end()) {
        if (m_complete)
            return nullptr;
        // An article number wins over an EAN that happens to read the same.
        QSqlQuery *q = &m_byNumber.exec({m_company, numberOrEan});
        bool found = q->next();
        if (!found) {
            q = &m_byEan.exec({m_company, numberOrEan});
            found = q->next();
        }
        std::optional<Article> article;
        if (found)
            article = articleOf(*q);
        // Releases the result so the prepared statement can run again on the next miss.
        q->finish();
        // A miss is cached as an empty optional, so each unknown code costs at most one pair of
        // queries.
        it = m_cache.insert(numberOrEan, article);
    }
    return it->has_value() ? &**it : nullptr;
}

void Problems::add(const CaptureLine &line, const QString &why)
{
    // Every problem is counted, but only the first kListedProblems are listed.
    ++m_count;
    if (m_listed.size() >= kListedProblems)
        return;
    QString shown = line.text.trimmed();
    // Example: a 50-character line is shown as its first 40 characters plus an ellipsis.
    if (shown.size() > kShownLineText)
        shown = shown.left(kShownLineText) + QStringLiteral("\u2026");
    // An empty or blank line has nothing to show, so its text is left out.
    m_listed.append(shown.isEmpty() ? QStringLiteral("Zeile %1: %2").arg(line.number).arg(why)
                                    : QStringLiteral("Zeile %1 (%2): %3").arg(line.number).arg(shown, why));
}

QString Problems::text() const
{
    // No problems give a null string, which a reply can append without checking.
    if (m_count == 0)
        return QString();
    QString out = m_count == 1 ? QStringLiteral("\n\nNicht verwendet wurde 1 Zeile:")
                               : QStringLiteral("\n\nNicht verwendet wurden %1 Zeilen:").arg(m_count);
    for (const QString &line : m_listed)
        out += QLatin1Char('\n') + line;
    // The lines that were not listed are summed up in one final line.
    if (m_count > m_listed.size())
        out += QStringLiteral("\n\u2026 und %1 weitere").arg(m_count - m_listed.size());
    return out;
}

std::optional<std::pair<QString, QString>> splitId(const QString &id)
{
    const qsizetype at = id.indexOf(QStringLiteral("||"));
    // Rejects a missing "||", an empty company (at 0) and an empty key. Example: "1||A" gives at
    // 1, and 3 < 4, so ("1", "A"); for "a||b||c" the first "||" splits, giving key "b||c".
    if (at <= 0 || at + 2 >= id.size())
        return std::nullopt;
    return std::make_pair(id.left(at), id.mid(at + 2));
}

QString jobUser(Job &job)
{
    const ProvedUser *user = job.identity().user();
    // No logged-in user gives an empty string.
    return user ? user->user : QString();
}

QString jobLocation(Job &job)
{
    return job.location();
}

QString now()
{
    // Local time as ISO 8601 text.
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

} // namespace Korvel
