// Tarvok.Main, the article actions: labels, active flags, shelf places, EAN test and
// the summary of a capture. Every method takes the company and the capture text as
// the client sends it, acts on the lines it can use and names the others in its
// German reply. Replies are shown to the user as they are, so stored names go out in
// display form.

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/JobServices.h"
#include "server/Namespace.h"
#include "server/ServerLog.h"
#include "server/ServerOptions.h"
#include "server/Sql.h"
#include "server/classes/KorvelData.h"
#include "server/classes/LabelJobs.h"
#include "server/classes/TarvokMain.h"

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <memory>

using namespace Korvel;

namespace {

constexpr Milli kMaxLabelsPerLine = 999; // a quantity field that got an EAN by mistake prints nothing
constexpr int kListedArticles = 50;
constexpr qint64 MaxLabelsPerJob = 20000; // about 30 MB of PDF and a few seconds of rendering

const QString kUnknown = QStringLiteral("Artikel unbekannt");

// The known article of a usable line, or nullptr with the reason noted.
const Article *articleOf(const CaptureLine &line, ArticleLookup &lookup, Problems &problems)
{
    if (!line.usable()) {
        problems.add(line);
        return nullptr;
    }
    const Article *article = lookup.find(line.article);
    if (!article)
        problems.add(line, kUnknown);
    return article;
}

QString plural(qsizetype n, const QString &one, const QString &many)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

// One print line per usable capture line: the quantity is the number of labels.
struct PrintLine
{
    int line;
    QString article;
    QString labelType;
    Milli count;
};

// What the call names besides its lines: the printer's default label type for the
// kind, and the display name of the label type asked for. A printer or label type
// that is not known is the call's refusal text.
struct LabelTarget
{
    QString printerDefault;
    QString askedName;
    QString refusal;
};

LabelTarget labelTarget(QSqlDatabase &db, const QString &company, const QString &printer,
                        const QString &asked, bool shelf)
{
    const QString nothing = QStringLiteral(" \u2013 es wurde nichts gedruckt.");
    LabelTarget target;
    if (printer.isEmpty()) {
        target.refusal = QStringLiteral("Kein Drucker angegeben") + nothing;
        return target;
    }
    QSqlQuery p = Sql::exec(
        db, QStringLiteral("SELECT etikett_artikel, etikett_regal FROM drucker WHERE firma = ? AND name = ?"),
        {company, printer});
    if (!p.next()) {
        target.refusal = QStringLiteral("Drucker \u201e%1\u201c ist unbekannt").arg(printer) + nothing;
        return target;
    }
    target.printerDefault = p.value(shelf ? 1 : 0).toString();
    if (!asked.isEmpty()) {
        QSqlQuery l = Sql::exec(
            db, QStringLiteral("SELECT name FROM etikettart WHERE firma = ? AND code = ?"), {company, asked});
        if (!l.next()) {
            target.refusal = QStringLiteral("Etikettenart \u201e%1\u201c ist unbekannt").arg(asked) + nothing;
            return target;
        }
        target.askedName = toDisplay(l.value(0).toString());
    }
    return target;
}

std::vector<PrintLine> printLines(QSqlDatabase &db, const QString &company, const QString &capture,
                                  const QString &asked, const QString &printerDefault, bool shelf,
                                  Problems &problems)
{
    std::vector<PrintLine> out;
    ArticleLookup lookup(db, company);
    for (const CaptureLine &line : parseCapture(capture)) {
        const Article *article = articleOf(line, lookup, problems);
        if (!article)
            continue;
        if (line.milli % One != 0 || line.milli < One || line.milli > kMaxLabelsPerLine * One) {
            problems.add(line, QStringLiteral("Anzahl Etiketten muss eine ganze Zahl von 1 bis %1 sein")
                                   .arg(kMaxLabelsPerLine));
            continue;
        }
        QString type = asked;
        if (type.isEmpty())
            type = !shelf && !article->labelType.isEmpty() ? article->labelType : printerDefault;
        if (type.isEmpty()) {
            problems.add(line, QStringLiteral("keine Etikettenart vorgegeben"));
            continue;
        }
        out.push_back({line.number, article->number, type, line.milli / One});
    }
    return out;
}

// Stores the job with its lines in one transaction; answers its number.
qint64 storePrintJob(MethodCall &call, const QString &company, const QString &printer, const QString &asked,
                     bool shelf, const std::vector<PrintLine> &out)
{
    QSqlDatabase &db = call.ns.database();
    Transaction transaction(db);
    const qint64 number =
        Sql::insertId(db,
                      QStringLiteral("INSERT INTO druckauftrag (firma, drucker, etikettart, art, zeit, job, "
                                     "benutzer, standort) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {company, printer, asked, shelf ? QStringLiteral("Regal") : QStringLiteral("Artikel"),
                       now(), call.job.number(), jobUser(call.job), jobLocation(call.job)},
                      QStringLiteral("nr"));
    int pos = 0;
    Prepared insert(
        db, QStringLiteral("INSERT INTO druckzeile (auftrag, pos, zeile, artikel, etikettart, anzahl) "
                           "VALUES (?, ?, ?, ?, ?, ?)"));
    for (const PrintLine &l : out)
        insert.exec({number, ++pos, l.line, l.article, l.labelType, l.count});
    transaction.commit();
    return number;
}

// The job is stored before anything is printed, so a failed print keeps it for a
// reprint. The printing runs in the printer's outbox, after the jobs sent to the
// printer before; the states are written here on the loop when it is done, and the
// reply (head, what came out and where, tail) says so.
void printLater(MethodCall &call, const QString &company, const QString &printer, qint64 number,
                const QString &head, const QString &tail)
{
    Namespace *ns = &call.ns;
    const int timeout = call.job.server().options().printTimeoutSeconds;
    auto work = std::make_shared<PrintWork>(
        preparePrint(ns->database(), call.job.server().options().labelBase(), number));
    auto delivery = std::make_shared<Labels::Delivery>();
    auto claimedElsewhere = std::make_shared<QString>(); // written by the work, read once it is done
    const auto reply = [ns, work, number, printer, head, tail](const Labels::Delivery &result,
                                                               const QString &elsewhere) -> QString {
        // Another server prints it and writes its states.
        if (!elsewhere.isEmpty())
            return head + elsewhere + QLatin1Char('.') + tail;
        const JobPrint print = storePrint(ns->database(), *work, result);
        if (print.failedLines > 0)
            ServerLog::printFailed(ns->name(), printer, number, print.state);
        return head + describePrint(print, number) + tail;
    };
    Later<QString> later;
    later.outbox = QStringLiteral("%1/%2/%3").arg(ns->name(), company, printer);
    later.work = [work, delivery, claimedElsewhere, storage = ns->storage(), name = ns->name(),
                  outbox = later.outbox, number](const SideWork::Watch &watch) {
        const Labels::Limit limit{watch.deadline(), [watch]() { return watch.letGo(); }};
        // With other servers on the database: this printer to ourselves, the job once.
        PrinterClaim claim(storage, name, outbox);
        const QString refused = claim.take(number, limit);
        if (refused.startsWith(QStringLiteral("Druckauftrag"))) {
            *claimedElsewhere = refused;
            return;
        }
        *delivery = refused.isEmpty() ? runPrint(*work, limit) : Labels::Delivery{false, QString(), refused};
    };
    later.then = [reply, delivery, claimedElsewhere]() { return reply(*delivery, *claimedElsewhere); };
    // Let go, the job never prints by itself any more: only --reprint prints it, so a
    // client that tries again cannot get it twice.
    later.letGo = [reply, printer, timeout](SideWork::Reason why) {
        QString text;
        switch (why) {
        case SideWork::Reason::Deadline:
            text = QStringLiteral("Drucker %1 hat nicht binnen %2 s gedruckt (Zeitlimit: Drucker antwortet "
                                  "nicht oder druckt noch fr\u00fchere Auftr\u00e4ge)")
                       .arg(printer)
                       .arg(timeout);
            break;
        case SideWork::Reason::Stopping:
            text = QStringLiteral("der Server wurde beendet, bevor gedruckt war");
            break;
        case SideWork::Reason::Failed:
            text = QStringLiteral("interner Fehler beim Drucken (Speicher ersch\u00f6pft?)");
            break;
        }
        return reply(Labels::Delivery{false, QString(), text}, QString());
    };
    call.later = std::move(later);
}

QString printLabels(MethodCall &call, bool shelf)
{
    QSqlDatabase &db = call.ns.database();
    const QString company = call.arg(0);
    const QString printer = call.arg(2).trimmed();
    const QString asked = call.arg(3).trimmed();
    const LabelTarget target = labelTarget(db, company, printer, asked, shelf);
    if (!target.refusal.isEmpty())
        return target.refusal;

    Problems problems;
    const std::vector<PrintLine> out =
        printLines(db, company, call.arg(1), asked, target.printerDefault, shelf, problems);
    const QString kind = shelf ? QStringLiteral("Regaletiketten") : QStringLiteral("Artikeletiketten");
    if (out.empty())
        return QStringLiteral("Es wurden keine %1 gedruckt: keine verwendbare Zeile.").arg(kind) +
               problems.text();
    // A job too large to print in reasonable time is refused as a whole.
    qint64 labels = 0;
    for (const PrintLine &l : out)
        labels += l.count;
    if (labels > MaxLabelsPerJob)
        return QStringLiteral("Es wurden keine %1 gedruckt: %2 Etiketten sind zu viele f\u00fcr einen "
                              "Druckauftrag (h\u00f6chstens %3), bitte die Erfassung aufteilen.")
                   .arg(kind)
                   .arg(labels)
                   .arg(MaxLabelsPerJob) +
               problems.text();

    const qint64 number = storePrintJob(call, company, printer, asked, shelf, out);
    const QString typeText = !asked.isEmpty() ? asked + QLatin1Char(' ') + target.askedName
                             : shelf          ? QStringLiteral("Vorgabe des Druckers")
                                              : QStringLiteral("Vorgabe von Artikel oder Drucker");
    const QString head =
        QStringLiteral("Druckauftrag %1 an %2: %3 aus %4 (Etikettenart: %5).")
            .arg(number)
            .arg(printer,
                 plural(labels, shelf ? QStringLiteral("Regaletikett") : QStringLiteral("Artikeletikett"),
                        kind),
                 plural(qsizetype(out.size()), QStringLiteral("Zeile"), QStringLiteral("Zeilen")), typeText) +
        QLatin1Char('\n');
    printLater(call, company, printer, number, head, problems.text());
    return QString();
}

// Sets the active flag of every known article of the capture.
QString setActiveFlag(MethodCall &call, const QString &flag, const std::function<QString(qsizetype)> &done)
{
    QSqlDatabase &db = call.ns.database();
    const QString company = call.arg(0);
    Problems problems;
    ArticleLookup lookup(db, company);
    QSet<QString> articles; // each article once, however many lines name it
    for (const CaptureLine &line : parseCapture(call.arg(1))) {
        if (const Article *article = articleOf(line, lookup, problems))
            articles.insert(article->number);
    }
    if (articles.isEmpty())
        return QStringLiteral("Es wurde kein Artikel ge\u00e4ndert: keine verwendbare Zeile.") +
               problems.text();
    Transaction transaction(db);
    Prepared update(db, QStringLiteral("UPDATE artikel SET aktiv = ? WHERE firma = ? AND nummer = ?"));
    for (const QString &number : std::as_const(articles))
        update.exec({flag, company, number});
    transaction.commit();
    return done(articles.size()) + problems.text();
}

// A remark for a line of a capture text reply: without ";" so the line keeps its form.
QString lineRemark(const CaptureLine &line)
{
    if (!line.text.contains(QLatin1Char(';')))
        return QStringLiteral("ohne Menge");
    return line.problem;
}

// Answers each line as "article;quantity;remark", empty lines as empty lines; "" when
// the capture holds nothing but blank lines.
template <typename Remark> QString answerLines(const QString &capture, Remark remark)
{
    const std::vector<CaptureLine> lines = parseCapture(capture);
    if (std::all_of(lines.begin(), lines.end(), [](const CaptureLine &l) { return l.empty; }))
        return QString();
    QString out;
    for (const CaptureLine &line : lines) {
        if (!line.empty) {
            QString article = line.article;
            if (!line.text.contains(QLatin1Char(';')))
                article.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
            out += article + QLatin1Char(';') + line.quantity + QLatin1Char(';') + remark(line);
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

// ArtikelEtikett / RegalEtikett(company, capture, printer, label type code).
QString articleLabels(MethodCall &call)
{
    return printLabels(call, false);
}

QString shelfLabels(MethodCall &call)
{
    return printLabels(call, true);
}

QString activateArticles(MethodCall &call)
{
    return setActiveFlag(call, QStringLiteral("J"),
                         [](qsizetype n) { return QStringLiteral("%1 Artikel aktiviert.").arg(n); });
}

QString deactivateArticles(MethodCall &call)
{
    return setActiveFlag(call, QStringLiteral("N"),
                         [](qsizetype n) { return QStringLiteral("%1 Artikel deaktiviert.").arg(n); });
}

// ArtikelAktivkennzeichen(company, capture, flag): J, N or Z (capitals; blanks around
// are ignored). The client sends what the user typed, so anything else is refused here.
QString setActiveFlagOf(MethodCall &call)
{
    const QString flag = call.arg(2).trimmed();
    if (flag != QLatin1String("J") && flag != QLatin1String("N") && flag != QLatin1String("Z"))
        return QStringLiteral("Aktivkennzeichen \u201e%1\u201c ist ung\u00fcltig (erlaubt sind J, N "
                              "und Z) \u2013 es wurde nichts ge\u00e4ndert.")
            .arg(call.arg(2));
    return setActiveFlag(call, flag, [&flag](qsizetype n) {
        return QStringLiteral("Aktivkennzeichen %1 bei %2 gesetzt.")
            .arg(flag, plural(n, QStringLiteral("Artikel"), QStringLiteral("Artikeln")));
    });
}

// ArtikelRegal(company, capture): the capture with each article's shelf place.
QString shelfPlaces(MethodCall &call)
{
    ArticleLookup lookup(call.ns.database(), call.arg(0));
    return answerLines(call.arg(1), [&lookup](const CaptureLine &line) -> QString {
        if (!line.usable())
            return lineRemark(line);
        const Article *article = lookup.find(line.article);
        if (!article)
            return kUnknown;
        return article->shelf.isEmpty() ? QStringLiteral("kein Regalplatz") : toDisplay(article->shelf);
    });
}

// EANTest(company, capture): each line with the check digit result and whether the
// article is known.
QString eanTest(MethodCall &call)
{
    ArticleLookup lookup(call.ns.database(), call.arg(0));
    return answerLines(call.arg(1), [&lookup](const CaptureLine &line) -> QString {
        QString code = line.article;
        code.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
        const EanResult ean = checkEan(code);
        QString remark;
        if (ean.length == 0)
            remark = QStringLiteral("keine EAN-8/EAN-13");
        else if (ean.valid)
            remark = QStringLiteral("EAN-%1 g\u00fcltig").arg(ean.length);
        else
            remark = QStringLiteral("EAN-%1 Pr\u00fcfziffer falsch (richtig w\u00e4re %2)")
                         .arg(ean.length)
                         .arg(ean.expected);
        remark += code.isEmpty()                 ? QString()
                  : lookup.find(code) != nullptr ? QStringLiteral(", Artikel bekannt")
                                                 : QStringLiteral(", Artikel unbekannt");
        if (!line.usable())
            remark += QStringLiteral(", ") + lineRemark(line);
        return remark;
    });
}

// VozoDuzoz(company, capture): the captured quantity of each article.
QString capturedQuantities(MethodCall &call)
{
    Problems problems;
    ArticleLookup lookup(call.ns.database(), call.arg(0));
    struct Sum
    {
        QString number;
        QString name;
        Milli quantity = 0;
    };
    std::vector<Sum> sums;
    QHash<QString, size_t> index;
    Milli total = 0;
    int used = 0;
    for (const CaptureLine &line : parseCapture(call.arg(1))) {
        const Article *article = articleOf(line, lookup, problems);
        if (!article)
            continue;
        auto it = index.find(article->number);
        if (it == index.end()) {
            it = index.insert(article->number, sums.size());
            sums.push_back({article->number, toDisplay(article->name), 0});
        }
        sums[*it].quantity += line.milli;
        total += line.milli;
        ++used;
    }
    if (sums.empty())
        return QStringLiteral("Keine verwendbare Zeile.") + problems.text();
    QString out =
        QStringLiteral("Erfasst: %1 in %2, Gesamtmenge %3")
            .arg(plural(qsizetype(sums.size()), QStringLiteral("Artikel"), QStringLiteral("Artikel")),
                 plural(used, QStringLiteral("Zeile"), QStringLiteral("Zeilen")), formatQuantity(total));
    for (size_t i = 0; i < sums.size() && i < size_t(kListedArticles); ++i)
        out +=
            QStringLiteral("\n%1 %2: %3").arg(sums[i].number, sums[i].name, formatQuantity(sums[i].quantity));
    if (sums.size() > size_t(kListedArticles))
        out += QStringLiteral("\n\u2026 und %1 weitere Artikel").arg(sums.size() - size_t(kListedArticles));
    return out + problems.text();
}

} // namespace

void addArticleActions(ServerClass &tarvok)
{
    tarvok.method(QStringLiteral("ArtikelEtikett"), articleLabels)
        .method(QStringLiteral("RegalEtikett"), shelfLabels)
        .method(QStringLiteral("ArtikelAktivieren"), activateArticles)
        .method(QStringLiteral("ArtikelDeaktivieren"), deactivateArticles)
        .method(QStringLiteral("ArtikelAktivkennzeichen"), setActiveFlagOf)
        .method(QStringLiteral("ArtikelRegal"), shelfPlaces)
        .method(QStringLiteral("EANTest"), eanTest)
        .method(QStringLiteral("VozoDuzoz"), capturedQuantities);
}
