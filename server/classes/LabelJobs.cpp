/*
 * Prints a stored label print job and records how it went. preparePrint reads the job, its printer
 * and its lines, and gives each line either a reason it cannot print or a label run. runPrint
 * delivers those runs. storePrint writes the job and line states in one transaction and builds the
 * JobPrint summary that describePrint turns into text. printJob chains these steps under one time
 * limit, while PrinterClaim makes servers print on a printer one at a time through a PostgreSQL
 * advisory lock held on its own connection until the claim is destroyed.
 */
#include "server/classes/LabelJobs.h"

#include "server/CallFailure.h"
#include "server/Sql.h"
#include "server/Storage.h"
#include "server/classes/KorvelData.h"
#include "server/labels/PdfLabels.h"
#include "server/labels/PrinterOutput.h"

#include <QAtomicInteger>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <chrono>

namespace Korvel {

namespace {

// Only this many failed lines are listed word for word; describePrint adds a count for the rest.
constexpr int kListedLines = 20;

// Exactly 1 takes the singular, so 0 reads "0 Etiketten".
QString labelsText(qint64 n)
{
    return n == 1 ? QStringLiteral("1 Etikett") : QStringLiteral("%1 Etiketten").arg(n);
}

} // namespace

// Throws BadArgument for an unknown job number. work.lineOfRun[k] holds the index in work.lines of
// the line that produced run k, so a delivery failure can be charged back to those lines only.
PrintWork preparePrint(QSqlDatabase &db, const QString &dataDir, qint64 number)
{
    QSqlQuery job =
        Sql::exec(db, QStringLiteral("SELECT firma, drucker FROM druckauftrag WHERE nr = ?"), {number});
    if (!job.next())
        throw CallFailure{Error::BadArgument, QStringLiteral("Druckauftrag %1 gibt es nicht").arg(number)};
    const QString company = job.value(0).toString();
    PrintWork work;
    work.company = company;
    work.job = Labels::PrintJob{job.value(1).toString(), number, dataDir, {}};

    // A job-wide reason (no printer, bad output) applies to every line.
    QString jobReason;
    // A missing printer row or an output that parseOutput rejects fills jobReason, which later
    // marks every line as failed.
    QSqlQuery printer =
        Sql::exec(db, QStringLiteral("SELECT ausgabe FROM drucker WHERE firma = ? AND name = ?"),
                  {company, work.job.printer});
    if (!printer.next())
        jobReason = QStringLiteral("Drucker \u201e%1\u201c gibt es nicht mehr").arg(work.job.printer);
    else
        work.output = Labels::parseOutput(printer.value(0).toString(), &jobReason);

    const QDate today = QDate::currentDate();
    // The LEFT JOIN keeps lines whose article row is gone; such a line reads a null ean, which the
    // reason chain below treats as a missing article.
    QSqlQuery rows = Sql::exec(
        db,
        QStringLiteral("SELECT z.pos, z.zeile, z.artikel, z.etikettart, z.anzahl, a.ean, a.name, a.regal, "
                       "a.vkpreis, a.inhalt, a.grundeinheit FROM druckzeile z LEFT JOIN artikel a "
                       "ON a.firma = ? AND a.nummer = z.artikel WHERE z.auftrag = ? ORDER BY z.pos"),
        {company, number});
    while (rows.next()) {
        PrintWork::Line line{rows.value(0).toInt(), rows.value(1).toInt(), rows.value(2).toString(),
                             rows.value(4).toLongLong(), QString()};
        const QString type = rows.value(3).toString();
        Labels::LabelRun run;
        run.layout = Labels::layoutFor(type);
        run.copies = int(line.count);
        run.data = {toDisplay(rows.value(6).toString()),
                    line.article,
                    rows.value(5).toString(),
                    toDisplay(rows.value(7).toString()),
                    rows.value(8).toLongLong(),
                    rows.value(9).toLongLong(),
                    toDisplay(rows.value(10).toString()),
                    today};
        // Reasons are tried in this order: job-wide reason, missing article, no layout for the
        // label type, then checkRun on the filled run; the first that applies wins.
        if (!jobReason.isEmpty())
            line.reason = jobReason;
        else if (rows.value(5).isNull())
            line.reason = QStringLiteral("Artikel gibt es nicht mehr");
        else if (!run.layout)
            line.reason = QStringLiteral("Etikettenart \u201e%1\u201c hat kein Layout").arg(type);
        else
            line.reason = Labels::checkRun(run);
        if (line.reason.isEmpty()) {
            work.job.runs.push_back(std::move(run));
            work.lineOfRun.push_back(work.lines.size());
        }
        work.lines.push_back(std::move(line));
    }
    return work;
}

// With no runs this returns a default Delivery, which storePrint ignores. The limit is checked
// before delivery, so a job that used up its time waiting for the printer prints nothing.
Labels::Delivery runPrint(const PrintWork &work, const Labels::Limit &limit)
{
    if (work.job.runs.empty())
        return {};
    // A job that waited for its printer past its time is not printed any more.
    if (limit.reached())
        return {false, QString(), QStringLiteral("Zeitlimit \u00fcberschritten, bevor der Drucker frei war")};
    return Labels::deliver(*work.output, work.job, limit);
}

// labels sums the counts of all lines, but printed sums run copies only after a successful
// delivery. A failed delivery puts its error on every line that had a run, while lines that
// already had a reason keep it.
JobPrint storePrint(QSqlDatabase &db, const PrintWork &work, const Labels::Delivery &delivery)
{
    JobPrint print;
    print.printer = work.job.printer;
    std::vector<QString> reasons;
    for (const PrintWork::Line &line : work.lines) {
        print.labels += line.count;
        reasons.push_back(line.reason);
    }
    if (!work.job.runs.empty()) {
        if (delivery.ok) {
            print.where = delivery.where;
            for (const Labels::LabelRun &run : work.job.runs)
                print.printed += run.copies;
        } else {
            for (size_t index : work.lineOfRun)
                reasons[index] = delivery.error;
        }
    }

    QString firstReason;
    for (size_t i = 0; i < work.lines.size(); ++i) {
        const PrintWork::Line &line = work.lines[i];
        if (reasons[i].isEmpty())
            continue;
        if (firstReason.isEmpty())
            firstReason = reasons[i];
        // failedLines counts every failed line, but only the first kListedLines are added to
        // listed.
        if (++print.failedLines <= kListedLines)
            print.listed.append(QStringLiteral("Zeile %1 (Artikel %2, %3): %4")
                                    .arg(line.line)
                                    .arg(line.article, labelsText(line.count), reasons[i]));
    }
    // With 3 lines of which 1 failed and something printed, the state reads "fehlgeschlagen: 1
    // Zeile von 3 nicht gedruckt: " followed by the first reason. If nothing was printed, the
    // state is just the first reason.
    print.state = print.failedLines == 0 ? QStringLiteral("gedruckt")
                  : print.printed == 0
                      ? QStringLiteral("fehlgeschlagen: ") + firstReason
                      : QStringLiteral("fehlgeschlagen: %1 von %2 nicht gedruckt: %3")
                            .arg(print.failedLines == 1 ? QStringLiteral("1 Zeile")
                                                        : QStringLiteral("%1 Zeilen").arg(print.failedLines))
                            .arg(work.lines.size())
                            .arg(firstReason);

    const qint64 number = work.job.number;
    // The job status and all line statuses commit together. Each line gets "gedruckt" or its own
    // reason.
    Transaction transaction(db);
    Sql::exec(db, QStringLiteral("UPDATE druckauftrag SET status = ?, ausgabe = ? WHERE nr = ?"),
              {print.state, print.where, number});
    Prepared update(db, QStringLiteral("UPDATE druckzeile SET status = ? WHERE auftrag = ? AND pos = ?"));
    for (size_t i = 0; i < work.lines.size(); ++i)
        update.exec(
            {reasons[i].isEmpty() ? QStringLiteral("gedruckt") : reasons[i], number, work.lines[i].pos});
    transaction.commit();
    return print;
}

// The claim key joins namespace, company and printer. Waiting and delivery share one limit of one
// minute, so time spent waiting shortens the time left to deliver. A busy answer becomes a failed
// Delivery, so its text lands on every line that had a run.
JobPrint printJob(const Storage &storage, const QString &nameSpace, QSqlDatabase &db, const QString &dataDir,
                  qint64 number)
{
    const PrintWork work = preparePrint(db, dataDir, number);
    PrinterClaim printer(storage, nameSpace,
                         QStringLiteral("%1/%2/%3").arg(nameSpace, work.company, work.job.printer));
    const Labels::Limit limit{QDeadlineTimer(std::chrono::minutes(1)), {}};
    const QString busy = printer.waitForPrinter(limit);
    return storePrint(db, work,
                      busy.isEmpty() ? runPrint(work, limit) : Labels::Delivery{false, QString(), busy});
}

// Does nothing unless storage is PostgreSQL. Each claim opens its own connection under a unique
// name from the atomic counter, so claims made at the same time never share a session. If opening
// fails, the name is closed and m_error keeps the message.
PrinterClaim::PrinterClaim(const Storage &storage, const QString &nameSpace, const QString &printer)
    : m_printer(printer)
{
    if (!storage.isPostgres())
        return;
    static QAtomicInteger<int> counter;
    const QString name = QStringLiteral("korvel-printer-%1").arg(counter.fetchAndAddRelaxed(1));
    bool created = false;
    if (storage.openNamespace(name, nameSpace, false, &created, &m_error))
        m_connectionName = name;
    else
        Storage::close(name);
}

// The lock is held by this connection's session.
PrinterClaim::~PrinterClaim()
{
    if (!m_connectionName.isEmpty())
        Storage::close(m_connectionName); // ends the session, and with it the lock
}

// Waits for the printer lock first. Then the update succeeds only while the job status is still
// empty, so of several servers only the one changing exactly one row owns the job. Without a
// connection and without an error, it answers "" and has claimed nothing in the database.
QString PrinterClaim::take(qint64 number, const Labels::Limit &limit)
{
    if (const QString busy = waitForPrinter(limit); !busy.isEmpty() || m_connectionName.isEmpty())
        return busy;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    try {
        QSqlQuery claim = Sql::exec(
            db,
            QStringLiteral("UPDATE druckauftrag SET status = 'wird gedruckt' WHERE nr = ? AND status = ''"),
            {number});
        if (claim.numRowsAffected() != 1)
            return QStringLiteral("Druckauftrag %1 druckt schon ein anderer Server").arg(number);
    } catch (const CallFailure &failure) {
        return failure.text;
    }
    return QString();
}

// Without a connection it answers "" when the storage is not PostgreSQL, or the open error.
// Otherwise it polls pg_try_advisory_lock every 50 ms until it gets the lock or the limit is
// reached. The lock belongs to the session, so it stays held until the claim is destroyed.
QString PrinterClaim::waitForPrinter(const Labels::Limit &limit)
{
    if (m_connectionName.isEmpty())
        return m_error.isEmpty() ? QString() : QStringLiteral("Datenbank nicht erreichbar: ") + m_error;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    try {
        // Two keys: one for the printers of korvel-server, one for this printer.
        for (;;) {
            QSqlQuery lock = Sql::exec(
                db, QStringLiteral("SELECT pg_try_advisory_lock(hashtext('korvel-drucker'), hashtext(?))"),
                {m_printer});
            if (lock.next() && lock.value(0).toBool())
                break;
            if (limit.reached())
                return QStringLiteral("Zeitlimit \u00fcberschritten, bevor der Drucker frei war (ein anderer "
                                      "Server druckt auf ihm)");
            QThread::msleep(50);
        }
    } catch (const CallFailure &failure) {
        return failure.text;
    }
    return QString();
}

// 8 labels printed out of 10 with one failed line gives "8 von 10 Etiketten auf P (where).", then
// the failed lines listed, then "… und N weitere" for lines beyond the listed ones.
QString describePrint(const JobPrint &print, qint64 number)
{
    QString out;
    if (print.printed > 0)
        out = (print.failedLines == 0
                   ? labelsText(print.printed)
                   : QStringLiteral("%1 von %2").arg(print.printed).arg(labelsText(print.labels))) +
              QStringLiteral(" auf %1 (%2).").arg(print.printer, print.where);
    else
        out = QStringLiteral("Es wurde nichts gedruckt.");
    if (print.failedLines == 0)
        return out;
    out += print.failedLines == 1
               ? QStringLiteral("\n\nNicht gedruckt wurde 1 Zeile:")
               : QStringLiteral("\n\nNicht gedruckt wurden %1 Zeilen:").arg(print.failedLines);
    for (const QString &line : print.listed)
        out += QLatin1Char('\n') + line;
    if (print.failedLines > print.listed.size())
        out += QStringLiteral("\n\u2026 und %1 weitere").arg(print.failedLines - print.listed.size());
    return out +
           QStringLiteral("\nDer Druckauftrag %1 bleibt gespeichert (Zustand \u201efehlgeschlagen\u201c) "
                          "und kann erneut gedruckt werden.")
               .arg(number);
}

// The output is parsed before anything is written, so a rejected value never reaches the table. If
// no row is changed, there is no printer by that name.
QString setPrinterOutput(QSqlDatabase &db, const QString &printer, const QString &output)
{
    QString error;
    if (!Labels::parseOutput(output, &error))
        throw CallFailure{Error::BadArgument, error};
    QSqlQuery q =
        Sql::exec(db, QStringLiteral("UPDATE drucker SET ausgabe = ? WHERE name = ?"), {output, printer});
    if (q.numRowsAffected() < 1)
        throw CallFailure{Error::BadArgument,
                          QStringLiteral("Drucker \u201e%1\u201c ist unbekannt").arg(printer)};
    return QStringLiteral("Drucker %1: Ausgabe %2").arg(printer, output);
}

} // namespace Korvel
