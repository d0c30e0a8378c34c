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
constexpr int kWriteMs = 30000;
constexpr int kLpMs = 30000;

// A printer name as one folder name, whatever it holds.
QString folderName(const QString &printer)
{
    QString name = printer;
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:\\x00-\\x1f]")), QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    return name;
}

Delivery failed(const QString &why)
{
    return {false, QString(), why};
}

Delivery writeFile(const QString &folder, const PrintJob &job, const QString &suffix, const QByteArray &bytes,
                   const QString &kind)
{
    const QString base = QDir(job.dataDir).absoluteFilePath(folder); // folder itself when absolute
    const QString dir = QDir::cleanPath(base + QLatin1Char('/') + folderName(job.printer));
    if (!QDir().mkpath(dir))
        return failed(QStringLiteral("Ordner %1 l\u00e4sst sich nicht anlegen").arg(dir));
    const QString path = dir + QLatin1Char('/') + QString::number(job.number) + suffix;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("%1 l\u00e4sst sich nicht schreiben: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        return failed(QStringLiteral("%1 l\u00e4sst sich nicht schreiben: %2").arg(path, file.errorString()));
    return {true, kind + QLatin1Char(' ') + path, QString()};
}

Delivery sendToQueue(const QString &queue, const PrintJob &job, const QByteArray &pdf)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("korvel-etiketten-XXXXXX.pdf")));
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return failed(QStringLiteral("Zwischendatei f\u00fcr CUPS l\u00e4sst sich nicht schreiben: %1")
                          .arg(file.errorString()));
    QProcess lp;
    lp.start(QStringLiteral("lp"), {QStringLiteral("-d"), queue, QStringLiteral("-t"),
                                    QStringLiteral("Druckauftrag %1").arg(job.number), file.fileName()});
    if (!lp.waitForStarted(kConnectMs))
        return failed(QStringLiteral("lp l\u00e4sst sich nicht starten (CUPS-Client installiert?)"));
    if (!lp.waitForFinished(kLpMs)) {
        lp.kill();
        lp.waitForFinished(kConnectMs);
        return failed(QStringLiteral("CUPS-Warteschlange %1 antwortet nicht").arg(queue));
    }
    if (lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
        QString why = QString::fromLocal8Bit(lp.readAllStandardError()).simplified();
        if (why.isEmpty())
            why = QStringLiteral("lp endete mit %1").arg(lp.exitCode());
        return failed(QStringLiteral("CUPS-Warteschlange %1: %2").arg(queue, why));
    }
    const QString answer = QString::fromLocal8Bit(lp.readAllStandardOutput()).simplified();
    return {true,
            QStringLiteral("CUPS-Warteschlange %1%2")
                .arg(queue, answer.isEmpty() ? QString() : QStringLiteral(", ") + answer),
            QString()};
}

Delivery sendToSocket(const QString &host, quint16 port, const QByteArray &zpl)
{
    const QString address = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                                            : QStringLiteral("%1:%2").arg(host).arg(port);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(kConnectMs))
        return failed(QStringLiteral("Drucker %1 nicht erreichbar: %2").arg(address, socket.errorString()));
    socket.write(zpl);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteMs))
            return failed(
                QStringLiteral("Drucker %1 nimmt die Daten nicht an: %2").arg(address, socket.errorString()));
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return {true, QStringLiteral("ZPL an %1").arg(address), QString()};
}

} // namespace

std::optional<Output> parseOutput(const QString &output, QString *error)
{
    Output out;
    const QString kind = output.section(QLatin1Char(':'), 0, 0);
    const QString rest = output.section(QLatin1Char(':'), 1);
    auto bad = [&](const QString &why) -> std::optional<Output> {
        *error = QStringLiteral("Ausgabe \u201e%1\u201c: %2").arg(output, why);
        return std::nullopt;
    };
    if (output == QLatin1String("aus"))
        return out;
    if (kind == QLatin1String("pdf") || kind == QLatin1String("zpl-file")) {
        if (rest.isEmpty())
            return bad(QStringLiteral("Ordner fehlt"));
        out.kind = kind == QLatin1String("pdf") ? Output::Kind::Pdf : Output::Kind::ZplFile;
        out.folder = rest;
        return out;
    }
    if (kind == QLatin1String("cups")) {
        // CUPS names; never an option for lp.
        static const QRegularExpression queue(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.@-]*$"));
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
        const int port = m.captured(3).toInt();
        if (!m.hasMatch() || port < 1 || port > 65535)
            return bad(QStringLiteral("erwartet HOST:PORT, z. B. 192.168.1.50:9100"));
        out.kind = Output::Kind::Zpl;
        out.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        out.port = quint16(port);
        return out;
    }
    return bad(QStringLiteral("unbekannte Form"));
}

Delivery deliver(const Output &output, const PrintJob &job)
{
    QString error;
    switch (output.kind) {
    case Output::Kind::Off:
        return failed(QStringLiteral("die Ausgabe des Druckers ist ausgeschaltet"));
    case Output::Kind::Pdf:
    case Output::Kind::Cups: {
        const std::optional<QByteArray> pdf = renderPdf(
            job.runs, QStringLiteral("Druckauftrag %1 an %2").arg(job.number).arg(job.printer), &error);
        if (!pdf)
            return failed(error);
        return output.kind == Output::Kind::Pdf
                   ? writeFile(output.folder, job, QStringLiteral(".pdf"), *pdf, QStringLiteral("PDF"))
                   : sendToQueue(output.queue, job, *pdf);
    }
    case Output::Kind::ZplFile:
        return writeFile(output.folder, job, QStringLiteral(".zpl"), renderZpl(job.runs),
                         QStringLiteral("ZPL"));
    case Output::Kind::Zpl:
        return sendToSocket(output.host, output.port, renderZpl(job.runs));
    }
    return failed(QStringLiteral("unbekannte Ausgabe"));
}

} // namespace Labels
