// mde-transfer: stands in for the hand-held device's transfer program.
//
//   mde-transfer [--delay MS] [--scans FILE] [--device NAME] [--no-signal] TRANSFERFILE [SCAN...]
//
// Writes TRANSFERFILE in the device's form (Windows-1252, CR LF; fields 1 to 3 are
// running number, date and device, field 4 the article, field 5 the quantity) from
// the scans in FILE (one "article;quantity" or "article" per line) and the SCAN
// arguments, then creates the signal file (the transfer file's path up to its first
// "." plus ".sw") that tells the client the transfer is complete.

#include "platform/CodePage.h"
#include "platform/TextFile.h"
#include "session/Capture.h"

#include <QDate>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "Aufruf: mde-transfer [--delay MS] [--scans DATEI] [--device NAME] [--no-signal] "
                         "TRANSFERDATEI [ARTIKEL[;MENGE]]...\n");
    return 2;
}

void addScan(QStringList *scans, const QString &scan)
{
    if (!scan.trimmed().isEmpty())
        scans->append(scan);
}

} // namespace

int main(int argc, char *argv[])
{
    int delayMs = 0;
    bool signal = true;
    QString device = QStringLiteral("MDE01");
    QString transferFile;
    QStringList scans;

    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                return QString();
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("--delay")) {
            bool ok = false;
            delayMs = value().toInt(&ok);
            if (!ok || delayMs < 0)
                return usage();
        } else if (arg == QLatin1String("--scans")) {
            const QString path = value();
            QString error;
            const auto bytes = TextFile::readAll(path, &error);
            if (!bytes) {
                std::fprintf(stderr, "mde-transfer: %s: %s\n", qPrintable(path), qPrintable(error));
                return 1;
            }
            const QString text = CodePage::decode1252(*bytes);
            for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
                addScan(&scans, line);
        } else if (arg == QLatin1String("--device")) {
            device = value();
        } else if (arg == QLatin1String("--no-signal")) {
            signal = false;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage();
        } else if (transferFile.isEmpty()) {
            transferFile = arg;
        } else {
            addScan(&scans, arg);
        }
    }
    if (transferFile.isEmpty())
        return usage();

    if (delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(delayMs));

    const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QString text;
    int number = 0;
    for (const QString &scan : scans) {
        const qsizetype semicolon = scan.indexOf(QLatin1Char(';'));
        const QString article = semicolon < 0 ? scan : scan.left(semicolon);
        const QString quantity = semicolon < 0 ? QStringLiteral("1") : scan.mid(semicolon + 1);
        text += QStringLiteral("%1;%2;%3;%4;%5\r\n").arg(++number).arg(date, device, article, quantity);
    }

    QByteArray bytes;
    qsizetype bad = -1;
    if (!CodePage::encode1252(text, &bytes, &bad)) {
        std::fprintf(stderr, "mde-transfer: Zeichen an Stelle %lld ist in Windows-1252 nicht darstellbar\n",
                     static_cast<long long>(bad));
        return 1;
    }
    QString error;
    if (!TextFile::writeAll(transferFile, bytes, &error)) {
        std::fprintf(stderr, "mde-transfer: %s: %s\n", qPrintable(transferFile), qPrintable(error));
        return 1;
    }
    if (signal && !TextFile::writeAll(Capture::signalFilePath(transferFile), QByteArray(), &error)) {
        std::fprintf(stderr, "mde-transfer: Signaldatei: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
