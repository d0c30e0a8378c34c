#pragma once

// Where a printer's labels go, as stored with the printer:
//   pdf:FOLDER          one PDF per print job, FOLDER/<printer>/<job>.pdf
//   cups:QUEUE          the PDF handed to a CUPS queue (lp -d QUEUE)
//   zpl:HOST:PORT       ZPL over a raw socket (label printers listen on 9100)
//   zpl-file:FOLDER     the ZPL kept as FOLDER/<printer>/<job>.zpl
//   aus                 switched off: nothing is printed
// A relative FOLDER lies in the server's data folder.

#include "server/labels/Label.h"

#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <optional>

namespace Labels {

struct Output
{
    enum class Kind { Off, Pdf, Cups, Zpl, ZplFile };
    Kind kind = Kind::Off;
    QString folder; // Pdf, ZplFile
    QString queue;  // Cups
    QString host;   // Zpl
    quint16 port = 0;
};

// nullopt and a German reason for a text of none of the forms.
std::optional<Output> parseOutput(const QString &output, QString *error);

struct Delivery
{
    bool ok = false;
    QString where; // "PDF /data/etiketten/PR-KASSE-1/17.pdf"
    QString error; // why nothing was printed
};

struct PrintJob
{
    QString printer;
    qint64 number = 0;
    QString dataDir;            // for relative folders
    std::vector<LabelRun> runs; // those that pass checkRun
};

// When handing over gives up: at the deadline, or as soon as stopped() says so (the
// job was let go). Every wait looks at it at least every 100 ms; only the connect to a
// printer (at most 5 s) and a name lookup do not.
struct Limit
{
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    std::function<bool()> stopped;

    bool isStopped() const { return stopped && stopped(); }
    bool reached() const { return deadline.hasExpired() || isStopped(); }
};

// Renders and hands over all copies of the job's runs, in pieces, so memory stays
// bounded however many labels the job has. Blocks until the file is written, lp has
// ended or the socket has taken the bytes: 5 s to connect, 30 s to send, 30 s for lp,
// and never past the limit.
Delivery deliver(const Output &output, const PrintJob &job, const Limit &limit = {});

} // namespace Labels
