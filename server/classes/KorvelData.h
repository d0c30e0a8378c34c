#pragma once

// Helpers shared by the KORVEL business classes: the server's 7-bit text convention,
// capture lines, quantities, EAN check digits, article lookup and the part of a reply
// that names the lines that could not be used.

#include "server/Sql.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Job;

namespace Korvel {

// Error numbers of the business classes (failures, not refusals: a refusal is a reply).
namespace Error {
inline constexpr qint32 BadArgument = 7301;
inline constexpr qint32 ReadOnly = 7302;
} // namespace Error

// Stored texts write ä ö ü ß Ä Ö Ü § as { | } ~ [ \ ] õ.
QString toDisplay(const QString &stored);
QString toStored(const QString &display);
// The search key of a short name: upper case, then ß→SS, Ä→AE, Ö→OE, Ü→UE. Takes the
// display or the stored form.
QString searchKey(const QString &text);

// Quantities in thousandths, so sums of decimal quantities stay exact.
using Milli = qint64;
inline constexpr Milli One = 1000;
QString formatQuantity(Milli quantity); // "2,5", "3", "-1"
double toDouble(Milli quantity);

// One line of a capture text: article number or EAN, ";", quantity.
struct CaptureLine
{
    int number = 0;   // 1-based line of the capture text
    QString text;     // as sent, without the line break
    QString article;  // first field, blanks removed
    QString quantity; // second field, trimmed
    Milli milli = 0;
    QString problem; // why the line cannot be used; empty when it can
    bool empty = false;

    bool usable() const { return problem.isEmpty(); }
};

// Lines split at CR LF, LF or CR; a final line break ends the last line rather than
// starting an empty one. Fields after the second (remarks that the shelf place and
// EAN test replies append) are ignored.
std::vector<CaptureLine> parseCapture(const QString &text);

// EAN-8 and EAN-13: the check digit of the other digits, and the test of a code.
int eanCheckDigit(const QString &digitsWithoutCheck);
struct EanResult
{
    int length = 0; // 8 or 13; 0 for anything else
    bool valid = false;
    int expected = -1; // the right check digit
};
EanResult checkEan(const QString &code);

// A statement prepared once and run many times, for loops over capture lines.
using Prepared = Sql::Prepared;

struct Article
{
    QString number;
    QString ean;
    QString name; // stored form
    QString active;
    QString code;
    QString shelf;
    QString labelType;
};

// Finds articles of a company by article number or EAN. A catalogue of up to
// PreloadLimit articles is read at once, so a capture text of 100,000 lines costs no
// query per line; a larger one is asked per article, and answers are kept per call.
class ArticleLookup
{
public:
    static constexpr int PreloadLimit = 20000;

    ArticleLookup(QSqlDatabase &database, const QString &company);
    const Article *find(const QString &numberOrEan);

private:
    QString m_company;
    Prepared m_byNumber;
    Prepared m_byEan;
    bool m_complete = false; // m_cache holds every article: a miss is unknown
    QHash<QString, std::optional<Article>> m_cache;
};

// The lines a method could not use, for its reply. Lists the first few and counts
// the rest, so a reply stays readable for a text of 100,000 bad lines.
class Problems
{
public:
    void add(const CaptureLine &line, const QString &why);
    void add(const CaptureLine &line) { add(line, line.problem); }
    int count() const { return m_count; }
    // "" when there are none; else a paragraph starting with a line break.
    QString text() const;

private:
    QStringList m_listed;
    int m_count = 0;
};

// One transaction for the writes of a method, rolled back unless committed; inside
// the transaction of its call a savepoint (Sql::Transaction).
using Transaction = Sql::Transaction;

// A new server entry (KV.KassaSW, table kassasw) from name, company, branch, address,
// port, namespace and type; answers its id, the next after the highest.
qint64 insertServerEntry(QSqlDatabase &db, const QVariantList &values);

// Splits "company||key"; nullopt for any other form.
std::optional<std::pair<QString, QString>> splitId(const QString &id);

// The user the job logged in as (never what it declared), and its location as
// setStandort or ^%XTT left it.
QString jobUser(Job &job);
QString jobLocation(Job &job);
QString now();

} // namespace Korvel
