#pragma once

// Printing a stored print job (druckauftrag with its druckzeile rows) through its
// printer's output, and the state it leaves: "gedruckt" or "fehlgeschlagen: …" for the
// job, "gedruckt" or the reason for each line. Used by ArtikelEtikett/RegalEtikett and
// by korvel-server --reprint.
//
// Three steps, so that only the first and the last need the database (and the
// server's loop): preparePrint reads the job, runPrint renders and hands the labels
// over (anywhere, e.g. in the printer's outbox), storePrint writes the states.

#include "server/labels/PrinterOutput.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Storage;

namespace Korvel {

struct JobPrint
{
    QString printer;
    qint64 labels = 0;  // all copies of the job
    qint64 printed = 0; // those that went out
    QString where;      // "PDF /…/PR-KASSE-1/17.pdf"; empty when nothing went out
    int failedLines = 0;
    QStringList listed; // the first failed lines: "Zeile 3 (Artikel 10003, 2 Etiketten): why"
    QString state;      // as stored
};

// A stored job made ready to print: plain data, no database.
struct PrintWork
{
    struct Line
    {
        int pos = 0;
        int line = 0;
        QString article;
        qint64 count = 0;
        QString reason; // why it cannot print; empty: it goes out with the runs
    };
    QString company;
    std::optional<Labels::Output> output; // none: every line has the job-wide reason
    Labels::PrintJob job;                 // the runs of the lines that can print
    std::vector<Line> lines;
    std::vector<size_t> lineOfRun; // lines index of each run
};

// Reads job number of the database; dataDir anchors relative output folders. Throws
// CallFailure when the job does not exist or on a database error.
PrintWork preparePrint(QSqlDatabase &db, const QString &dataDir, qint64 number);
// Renders and hands over what can print; the failure of the whole output otherwise.
Labels::Delivery runPrint(const PrintWork &work, const Labels::Limit &limit = {});
// Stores the states the delivery left, in one transaction, and answers what came out.
JobPrint storePrint(QSqlDatabase &db, const PrintWork &work, const Labels::Delivery &delivery);
// The three at once, for --reprint: beside running servers after the job they print on
// the printer now (PrinterClaim, without claiming: a reprint is asked for).
JobPrint printJob(const Storage &storage, const QString &nameSpace, QSqlDatabase &db, const QString &dataDir,
                  qint64 number);

// A printer among the servers of one PostgreSQL database: one of them prints to it at a
// time, so its jobs go out one after the other as each server's outbox sends them, and
// a job is printed by the server that claims it, once. Held by a connection of its own
// (PostgreSQL frees the lock when it ends, however the process ends); made and used in
// the thread that prints. Nothing to wait for and nothing to claim on SQLite, where one
// server has one outbox per printer.
class PrinterClaim
{
public:
    // printer: namespace, company and printer, as the outbox is named.
    PrinterClaim(const Storage &storage, const QString &nameSpace, const QString &printer);
    ~PrinterClaim();

    // Waits until no other server prints to the printer (as long as limit allows), then
    // claims the job: its state goes from "" to "wird gedruckt". Answers "" when this
    // server prints it, else why not (nobody claims it twice).
    QString take(qint64 number, const Labels::Limit &limit);
    // Only the wait for the printer; "" once it is ours, else why not.
    QString waitForPrinter(const Labels::Limit &limit);

    PrinterClaim(const PrinterClaim &) = delete;
    PrinterClaim &operator=(const PrinterClaim &) = delete;

private:
    QString m_printer;
    QString m_connectionName; // empty on SQLite or when the database could not be reached
    QString m_error;
};

// "3 Etiketten auf PR-KASSE-1 (PDF …)." and the lines not printed, for a reply.
QString describePrint(const JobPrint &print, qint64 number);

// Sets the output of the printer of that name (in every company); the reply names the
// change, a failure throws CallFailure.
QString setPrinterOutput(QSqlDatabase &db, const QString &printer, const QString &output);

} // namespace Korvel
