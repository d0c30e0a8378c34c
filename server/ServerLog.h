#pragma once

#include <QString>
#include <QStringList>

// The server's log: one line per event on stderr, which is the journal when the
// server runs as a systemd service. Each event has a call of its own, so the lines
// stay alike wherever they come from. No line carries a secret: no password, no
// ticket, no key; who and where, and why not.
//
// Under the journal (JOURNAL_STREAM names our stderr) a line starts with its
// priority, "<4>…", and the journal adds time and program; elsewhere it starts with
// the local time and "korvel-server:".
namespace ServerLog {

// The start: version and the options in force (file names, addresses, limits).
void started(const QString &version, const QStringList &options);
// Listening, and where.
void ready(const QString &address, quint16 port, bool tls);
// A connection turned away by a limit (connection cap, budget of an address, …).
void connectionRefused(const QString &peer, const QString &limit);
// A login that found nobody: reason like "kein Passwort", "Benutzer unbekannt".
void loginFailed(const QString &peer, qint64 job, const QString &nameSpace, const QString &company,
                 const QString &reason);
// A TLS handshake that did not finish, with what went wrong.
void handshakeRefused(const QString &peer, const QString &reason);
// A print job whose labels did not all go out; state as stored in druckauftrag.
void printFailed(const QString &nameSpace, const QString &printer, qint64 printJob, const QString &state);
// A schema step done on a database, with the copy made before it.
void migrated(const QString &what, int fromVersion, int toVersion, const QString &copy);
// SIGTERM with work in flight: the server waits at most seconds for it.
void waitingToStop(int pending, int seconds);
// The wait was over before the work: what was let go (print jobs stored as failed).
void workLeft(int count, int seconds);
// Printer threads still stuck at the very end (a connect or name lookup).
void threadsLeft(int count);
// The end of the server and why ("SIGTERM").
void stopped(const QString &why);

// Anything else worth an operator's attention, and errors.
void warning(const QString &text);
void error(const QString &text);

// Qt's own messages: warnings and errors become log lines, its chatter (debug, info,
// and the note about a missing XDG_RUNTIME_DIR, which a service never has) is dropped.
void takeOverQtMessages();

} // namespace ServerLog
