#pragma once

// Printing a stored print job (druckauftrag with its druckzeile rows) through its
// printer's output, and the state it leaves: "gedruckt" or "fehlgeschlagen: …" for the
// job, "gedruckt" or the reason for each line. Used by ArtikelEtikett/RegalEtikett and
// by korvel-server --reprint.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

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

// Prints job number of the database; dataDir anchors relative output folders.
// Throws CallFailure when the job does not exist or on a database error.
JobPrint printJob(QSqlDatabase &db, const QString &dataDir, qint64 number);

// "3 Etiketten auf PR-KASSE-1 (PDF …)." and the lines not printed, for a reply.
QString describePrint(const JobPrint &print, qint64 number);

// Sets the output of the printer of that name (in every company); the reply names the
// change, a failure throws CallFailure.
QString setPrinterOutput(QSqlDatabase &db, const QString &printer, const QString &output);

} // namespace Korvel
