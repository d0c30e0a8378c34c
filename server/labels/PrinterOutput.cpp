/*
 * Carries out a print job for one printer by one of four routes: a PDF or ZPL file written under a
 * folder for each printer, a PDF put in a temporary file and handed to lp, or ZPL streamed over a
 * TCP socket. parseOutput turns the stored setting into an Output, and deliver picks the route by
 * its kind; each route returns a Delivery holding either where the labels went or a German reason.
 * Waits carry a fixed timeout for their step cut short by the caller's Limit (see within), and the
 * waits for lp and for the socket are polled in slices of at most kLookMs, so a stop request is
 * seen between slices. Labels are rendered page by page or run by run, so memory does not grow
 * with the number of copies.
 */
#include "server/labels/PrinterOutput.h"

#include "server/labels/PdfLabels.h"
#include "server/labels/ZplLabels.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTemporaryFile>

namespace Labels {

namespace {

constexpr int kConnectMs = 5000;
// One deadline for the whole send of a job, not for each copy.
constexpr int kWriteMs = 30000;
constexpr int kLpMs = 30000;
constexpr int kLookMs = 100; // how often a wait looks at the limit
// What waits in the socket at most: the printer's pace, not a buffer of megabytes,
// says when the labels are out, and a job of many labels never sits there whole.
constexpr qint64 kSocketChunk = 256 * 1024;
// Size asked of the operating system for the socket's send buffer, set once connected.
constexpr int kSendBuffer = 64 * 1024;

// The reason given whenever the deadline or a stop cut the work short.
const QString kTimeLimit = QStringLiteral("Zeitlimit \u00fcberschritten");

// A printer name as one folder name, whatever it holds.
QString folderName(const QString &printer)
{
    QString name = printer;
    // Slash, backslash, colon and control characters become underscores, so "PR/KASSE:1" gives
    // "PR_KASSE_1", one path element.
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:\\x00-\\x1f]")), QStringLiteral("_"));
    // An empty name or one starting with a dot gets a leading underscore, so ".." becomes "_.."
    // and stays inside the output folder.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    return name;
}

Delivery failed(const QString &why)
{
    return {false, QString(), why};
}

// The earlier of ms from now and the limit's deadline.
QDeadlineTimer within(int ms, const Limit &limit)
{
    const QDeadlineTimer own(ms);
    // A Forever limit never wins. With ms 30000 and a limit 10 s away, the limit's deadline is
    // returned; the result is therefore never Forever.
    return limit.deadline.isForever() || own.deadline() < limit.deadline.deadline() ? own : limit.deadline;
}

// The next slice of a wait until by.
int slice(const QDeadlineTimer &by)
{
    // Remaining time clamped to 0..kLookMs: 250 ms left gives 100, 40 gives 40, an expired timer
    // gives 0.
    return int(qBound<qint64>(0, by.remainingTime(), qint64(kLookMs)));
}

// What a rendering or writing into a file left: the file under its folder, written
// in pieces by write(); nothing is kept of a file that failed.
Delivery writeFile(const QString &folder, const PrintJob &job, const QString &suffix, const QString &kind,
                   const std::function<bool(QIODevice *, QString *)> &write)
{
    // absoluteFilePath leaves an absolute folder as it is and puts a relative one under dataDir.
    const QString base = QDir(job.dataDir).absoluteFilePath(folder); // folder itself when absolute
    const QString dir = QDir::cleanPath(base + QLatin1Char('/') + folderName(job.printer));
    if (!QDir().mkpath(dir))
        return failed(QStringLiteral("Ordner %1 l\u00e4sst sich nicht anlegen").arg(dir));
    const QString path = dir + QLatin1Char('/') + QString::number(job.number) + suffix;
    // QSaveFile writes beside the target and renames only on commit, so a failed job leaves
    // neither a partial file nor a changed older one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("%1 l\u00e4sst sich nicht schreiben: %2").arg(path, file.errorString()));
    QString why;
    // The writer's own reason wins; writeZpl gives none on a short write, and then the file's
    // error string is used.
    if (!write(&file, &why)) {
        file.cancelWriting();
        return failed(
            why.isEmpty()
                ? QStringLiteral("%1 l\u00e4sst sich nicht schreiben: %2").arg(path, file.errorString())
                : why);
    }
    // Commit can still fail while flushing or renaming.
    if (!file.commit())
        return failed(QStringLiteral("%1 l\u00e4sst sich nicht schreiben: %2").arg(path, file.errorString()));
    return {true, kind + QLatin1Char(' ') + path, QString()};
}

// The PDF of the job into device; the reason when the limit cut it short.
bool writePdf(const PrintJob &job, QIODevice *device, const Limit &limit, QString *why)
{
    const bool ok =
        renderPdf(job.runs, QStringLiteral("Druckauftrag %1 an %2").arg(job.number).arg(job.printer), device,
                  why, [&limit]() { return limit.reached(); });
    // renderPdf says "abgebrochen" when stopped; when the limit is reached the reason becomes the
    // time limit instead.
    if (!ok && limit.reached())
        *why = QStringLiteral("PDF nicht fertig: ") + kTimeLimit;
    return ok;
}

// The ZPL of the job into a file, a run at a time.
bool writeZpl(const PrintJob &job, QIODevice *device, const Limit &limit, QString *why)
{
    for (const LabelRun &run : job.runs) {
        // Looked at once per run, so the copies of one run are written without looking.
        if (limit.reached()) {
            *why = QStringLiteral("ZPL nicht fertig: ") + kTimeLimit;
            return false;
        }
        // Rendered once per run and written once for each copy.
        const QByteArray one = renderZplLabel(run);
        for (int copy = 0; copy < run.copies; ++copy) {
            if (device->write(one) != one.size())
                return false;
        }
    }
    return true;
}

Delivery sendToQueue(const QString &queue, const PrintJob &job, const Limit &limit)
{
    // The XXXXXX is filled in by QTemporaryFile; the file lives until this function returns, after
    // lp has ended.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("korvel-etiketten-XXXXXX.pdf")));
    if (!file.open())
        return failed(QStringLiteral("Zwischendatei f\u00fcr CUPS l\u00e4sst sich nicht schreiben: %1")
                          .arg(file.errorString()));
    QString why;
    if (!writePdf(job, &file, limit, &why))
        return failed(why);
    // lp reads the file by name, so bytes still buffered in the QFile must reach the disk first.
    if (!file.flush())
        return failed(QStringLiteral("Zwischendatei f\u00fcr CUPS l\u00e4sst sich nicht schreiben: %1")
                          .arg(file.errorString()));
    QProcess lp;
    // QProcess passes the arguments without a shell, and parseOutput keeps a queue name from
    // starting with '-'.
    lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), queue, QStringLiteral("-t"),
                                    QStringLiteral("Druckauftrag %1").arg(job.number), file.fileName()});
    // This wait is not sliced and does not look at the limit.
    if (!lp.waitForStarted(kConnectMs))
        return failed(QStringLiteral("lp l\u00e4sst sich nicht starten (CUPS-Client installiert?)"));
    const QDeadlineTimer by = within(kLpMs, limit);
    // A slice that ends without lp finishing is no failure by itself; with an expired deadline the
    // slice is 0 and the check below runs at once.
    while (lp.state() != QProcess::NotRunning && !lp.waitForFinished(slice(by))) {
        // The state is looked at again so a process that has just ended is not killed.
        if (lp.state() != QProcess::NotRunning && (by.hasExpired() || limit.isStopped())) {
            lp.kill();
            // After the kill, waits at most kConnectMs for lp to be gone.
            lp.waitForFinished(kConnectMs);
            return failed(QStringLiteral("CUPS-Warteschlange %1 antwortet nicht").arg(queue));
        }
    }
    // A crash or a nonzero exit; stderr, folded to one line, becomes the reason.
    if (lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        QString why = QString::fromLocal8Bit(lp.readAllStandardError()).simplified();
        if (why.isEmpty())
            why = QStringLiteral("lp endete mit %1").arg(lp.exitCode());
        return failed(QStringLiteral("CUPS-Warteschlange %1: %2").arg(queue, why));
    }
    // Whatever lp prints on success is appended to where.
    const QString answer = QString::fromLocal8Bit(lp.readAllStandardOutput()).simplified();
    return {true,
            QStringLiteral("CUPS-Warteschlange %1%2")
                .arg(queue, answer.isEmpty() ? QString() : QStringLiteral(", ") + answer),
            QString()};
}

// Waits until the socket holds at most keep unsent bytes; false when the printer
// takes none within the time or the limit says stop.
bool drainTo(QTcpSocket &socket, qint64 keep, const QDeadlineTimer &by, const Limit &limit)
{
    // With keep 0 this waits until Qt has handed every queued byte on.
    while (socket.bytesToWrite() > keep) {
        if (by.hasExpired() || limit.isStopped() || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // A slice's timeout is not a failure; any other error, such as the printer closing the
        // connection, is.
        if (!socket.waitForBytesWritten(slice(by)) && socket.error() != QAbstractSocket::SocketTimeoutError)
            return false;
    }
    return true;
}

Delivery sendToSocket(const QString &host, quint16 port, const PrintJob &job, const Limit &limit)
{
    // IPv6 literals are bracketed for the messages only, e.g. "[fe80::1]:9100".
    const QString address = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                                            : QStringLiteral("%1:%2").arg(host).arg(port);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    const QDeadlineTimer connectBy = within(kConnectMs, limit);
    if (!socket.waitForConnected(int(qMax<qint64>(1, connectBy.remainingTime())))) {
        // The time limit is named only when the caller's finite deadline is past; a plain 5 s
        // connect timeout reports the socket's error.
        const bool late = !limit.deadline.isForever() && limit.deadline.hasExpired();
        return failed(QStringLiteral("Drucker %1 nicht erreichbar: %2")
                          .arg(address, late ? kTimeLimit : socket.errorString()));
    }
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
    const QDeadlineTimer sendBy = within(kWriteMs, limit);
    // Names the time limit when the send deadline passed or the job was stopped, else the socket's
    // error.
    const auto refused = [&]() {
        return failed(
            QStringLiteral("Drucker %1 nimmt die Daten nicht an: %2")
                .arg(address, sendBy.hasExpired() || limit.isStopped() ? kTimeLimit : socket.errorString()));
    };
    for (const LabelRun &run : job.runs) {
        const QByteArray one = renderZplLabel(run);
        for (int copy = 0; copy < run.copies; ++copy) {
            // Before each copy at most kSocketChunk bytes may wait, so with 2 KiB labels Qt's
            // buffer holds at most about 258 KiB.
            if (!drainTo(socket, kSocketChunk, sendBy, limit))
                return refused();
            socket.write(one);
        }
    }
    // Success only once every byte has been taken.
    if (!drainTo(socket, 0, sendBy, limit))
        return refused();
    socket.disconnectFromHost();
    // All data is already sent, so a disconnect that does not finish within min(5 s, limit) is not
    // reported.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(int(qMax<qint64>(1, within(kConnectMs, limit).remainingTime())));
    return {true, QStringLiteral("ZPL an %1").arg(address), QString()};
}

} // namespace

std::optional<Output> parseOutput(const QString &output, QString *error)
{
    Output out;
    // Only the first colon splits kind from rest, so "zpl:[::1]:9100" leaves "[::1]:9100" and
    // folders keep their own colons.
    const QString kind = output.section(QLatin1Char(':'), 0, 0);
    const QString rest = output.section(QLatin1Char(':'), 1);
    auto bad = [&](const QString &why) -> std::optional<Output> {
        *error = QStringLiteral("Ausgabe \u201e%1\u201c: %2").arg(output, why);
        return std::nullopt;
    };
    // Only the exact text "aus"; the default Output is Kind::Off.
    if (output == QLatin1String("aus"))
        return out;
    if (kind == QLatin1String("pdf") || kind == QLatin1String("zpl-file")) {
        // The folder is not checked further; writeFile resolves a relative one.
        if (rest.isEmpty())
            return bad(QStringLiteral("Ordner fehlt"));
        out.kind = kind == QLatin1String("pdf") ? Output::Kind::Pdf : Output::Kind::ZplFile;
        out.folder = rest;
        return out;
    }
    if (kind == QLatin1String("cups")) {
        // CUPS names; never an option for lp.
        static const QRegularExpression queue(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.@-]*$"));
        // The first character cannot be '-', so lp never reads the name as an option.
        if (!queue.match(rest).hasMatch())
            return bad(QStringLiteral("Name der Warteschlange ung\u00fcltig"));
        out.kind = Output::Kind::Cups;
        out.queue = rest;
        return out;
    }
    if (kind == QLatin1String("zpl")) {
        static const QRegularExpression hostPort(
            QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9_.-]+)):(\\d{1,5})$"));
        const QRegularExpressionMatch m = hostPort.match(rest);
        // Without a match the capture is empty and gives 0, which the range check rejects; "99999"
        // matches but exceeds 65535.
        const int port = m.captured(3).toInt();
        if (!m.hasMatch() || port < 1 || port > 65535)
            return bad(QStringLiteral("erwartet HOST:PORT, z. B. 192.168.1.50:9100"));
        out.kind = Output::Kind::Zpl;
        // The brackets are dropped; the host is stored bare.
        out.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        out.port = quint16(port);
        return out;
    }
    // Any other text, an empty one included.
    return bad(QStringLiteral("unbekannte Form"));
}

Delivery deliver(const Output &output, const PrintJob &job, const Limit &limit)
{
    switch (output.kind) {
    case Output::Kind::Off:
        // Off is reported as a failure so the caller learns nothing was printed.
        return failed(QStringLiteral("die Ausgabe des Druckers ist ausgeschaltet"));
    case Output::Kind::Pdf:
        return writeFile(output.folder, job, QStringLiteral(".pdf"), QStringLiteral("PDF"),
                         [&](QIODevice *file, QString *why) { return writePdf(job, file, limit, why); });
    case Output::Kind::Cups:
        return sendToQueue(output.queue, job, limit);
    case Output::Kind::ZplFile:
        return writeFile(output.folder, job, QStringLiteral(".zpl"), QStringLiteral("ZPL"),
                         [&](QIODevice *file, QString *why) { return writeZpl(job, file, limit, why); });
    case Output::Kind::Zpl:
        return sendToSocket(output.host, output.port, job, limit);
    }
    // Reached only for a value outside the enum.
    return failed(QStringLiteral("unbekannte Ausgabe"));
}

} // namespace Labels
