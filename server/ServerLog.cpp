/*
 * Writes each server event as one line on stderr, where the line starts with a syslog priority
 * when stderr is the journal's stream and with the local time and program name otherwise. Every
 * public call below builds a fixed German sentence from its arguments and hands it to write(),
 * which flattens control characters and lets one thread print at a time. takeOverQtMessages()
 * sends Qt's own warnings and errors through the same path, drops debug and info, and aborts after
 * logging a fatal message.
 */
#include "server/ServerLog.h"

#include <QDateTime>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace ServerLog {

namespace {

// syslog priorities, as the journal reads them from a "<n>" prefix
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// JOURNAL_STREAM is "device:inode" of the stream systemd connected; it counts only
// while that is still our stderr (a child with redirected output must not prefix).
bool toJournal()
{
    // Decided once, on the first call, and kept for the whole process. Later changes to descriptor
    // 2 or to the environment are not seen. For example, JOURNAL_STREAM "8:12345" counts only
    // while fstat on descriptor 2 reports device 8 and inode 12345.
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        const qsizetype colon = stream.indexOf(':');
        struct stat st = {};
        // Without a colon, or when fstat fails, lines get the timestamp form instead of the
        // priority prefix.
        if (colon < 0 || ::fstat(2, &st) != 0)
            return false;
        return stream.left(colon).toULongLong() == quint64(st.st_dev) &&
               stream.mid(colon + 1).toULongLong() == quint64(st.st_ino);
    }();
    return journal;
}

// A line never spans lines: whatever a peer or a file put into a text stays on it.
QString oneLine(const QString &text)
{
    QString out = text;
    // Every C0 control character and DEL becomes a space in place, so the length stays the same. A
    // newline or carriage return inside a peer's text therefore cannot start a second log line.
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return out;
}

void write(Priority priority, const QString &text)
{
    static std::mutex mutex; // the audit's checkpoint thread logs too
    const QByteArray line = oneLine(text).toUtf8();
    // The lock is taken after the UTF-8 conversion, so it guards only the print and the flush, and
    // lines from two threads never interleave.
    const std::lock_guard<std::mutex> lock(mutex);
    if (toJournal()) {
        // The journal reads the number in angle brackets as the priority; a warning "x" is printed
        // as "<4>x".
        std::fprintf(stderr, "<%d>%s\n", int(priority), line.constData());
    } else {
        // Local time to the second, used only off the journal, which stamps lines itself.
        const QByteArray now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        std::fprintf(stderr, "%s korvel-server: %s\n", now.constData(), line.constData());
    }
    // Flushed per line so each event reaches the journal or file at once, even when stderr is
    // buffered.
    std::fflush(stderr);
}

QString peerText(const QString &peer)
{
    // An empty peer becomes a phrase for an unknown address, so messages never read "von :" with a
    // hole.
    return peer.isEmpty() ? QStringLiteral("unbekannter Adresse") : peer;
}

void onQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        return;
    case QtWarningMsg:
        // Only this one warning is skipped; every other Qt warning is logged at warning priority.
        if (message.contains(QLatin1String("XDG_RUNTIME_DIR")))
            return;
        write(Priority::Warning, QStringLiteral("Qt: ") + message);
        return;
    case QtCriticalMsg:
        write(Priority::Error, QStringLiteral("Qt: ") + message);
        return;
    case QtFatalMsg:
        write(Priority::Error, QStringLiteral("Qt: ") + message);
        // Aborts only after write() has printed and flushed the line, so the reason is on record;
        // a fatal message must not return.
        std::abort();
    }
}

} // namespace

void started(const QString &version, const QStringList &options)
{
    write(Priority::Notice,
          QStringLiteral("korvel-server %1 startet: %2").arg(version, options.join(QLatin1Char(' '))));
}

void ready(const QString &address, quint16 port, bool tls)
{
    write(Priority::Notice, QStringLiteral("bereit auf %1:%2%3")
                                .arg(address)
                                .arg(port)
                                .arg(tls ? QStringLiteral(", TLS") : QString()));
}

void connectionRefused(const QString &peer, const QString &limit)
{
    write(Priority::Warning, QStringLiteral("Verbindung von %1 abgewiesen: %2").arg(peerText(peer), limit));
}

void loginFailed(const QString &peer, qint64 job, const QString &nameSpace, const QString &company,
                 const QString &reason)
{
    // The job number fills %1 through its own arg() call, then the multi-string arg() fills %2 to
    // %5 in order, because that overload takes only strings.
    write(Priority::Warning,
          QStringLiteral("Anmeldung fehlgeschlagen: Job %1 von %2, Namensraum %3, Firma %4: %5")
              .arg(job)
              .arg(peerText(peer), nameSpace, company, reason));
}

void handshakeRefused(const QString &peer, const QString &reason)
{
    write(Priority::Warning,
          QStringLiteral("TLS-Verbindung von %1 abgewiesen: %2").arg(peerText(peer), reason));
}

void printFailed(const QString &nameSpace, const QString &printer, qint64 printJob, const QString &state)
{
    write(Priority::Warning, QStringLiteral("Druckauftrag %1 (Namensraum %2, Drucker %3): %4")
                                 .arg(printJob)
                                 .arg(nameSpace, printer, state));
}

void migrated(const QString &what, int fromVersion, int toVersion, const QString &copy)
{
    // An empty copy path leaves the suffix out, e.g. "X: Schemaversion 3 auf 4 umgestellt".
    write(Priority::Notice,
          QStringLiteral("%1: Schemaversion %2 auf %3 umgestellt%4")
              .arg(what)
              .arg(fromVersion)
              .arg(toVersion)
              .arg(copy.isEmpty() ? QString() : QStringLiteral(" (Kopie vorher: %1)").arg(copy)));
}

void waitingToStop(int pending, int seconds)
{
    // One pending piece reads "Arbeit", any other count "Arbeiten"; workLeft and threadsLeft pick
    // their plural the same way.
    write(Priority::Notice, QStringLiteral("beendet sich: wartet höchstens %1 s auf %2 laufende Arbeit%3 "
                                           "(Drucken, Passwortprüfung)")
                                .arg(seconds)
                                .arg(pending)
                                .arg(pending == 1 ? QString() : QStringLiteral("en")));
}

void workLeft(int count, int seconds)
{
    write(Priority::Warning,
          QStringLiteral(
              "beendet sich: %1 laufende Arbeit%2 nach %3 s aufgegeben; Druckaufträge darunter sind als "
              "fehlgeschlagen gespeichert und lassen sich mit --reprint drucken")
              .arg(count)
              .arg(count == 1 ? QString() : QStringLiteral("en"))
              .arg(seconds));
}

void threadsLeft(int count)
{
    write(Priority::Warning,
          QStringLiteral("beendet sich ohne %1 Drucker-Thread%2, der nicht aufhört (Verbindung "
                         "oder Namensauflösung eines Druckers, der nicht antwortet)")
              .arg(count)
              .arg(count == 1 ? QString() : QStringLiteral("s")));
}

void stopped(const QString &why)
{
    write(Priority::Notice, QStringLiteral("beendet (%1)").arg(why));
}

void warning(const QString &text)
{
    write(Priority::Warning, text);
}

void error(const QString &text)
{
    write(Priority::Error, text);
}

void takeOverQtMessages()
{
    // Replaces whatever handler was installed before; from then on every Qt message goes through
    // onQtMessage.
    qInstallMessageHandler(onQtMessage);
}

} // namespace ServerLog
