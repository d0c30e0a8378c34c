#pragma once

#include <QString>

// One log line (server/ServerLog.h) for each connection or request a limit turned
// away: who (the peer's address, the job when there is one) and why, e.g.
//   Verbindung von 127.0.0.2 abgewiesen: 64 Verbindungen von dieser Adresse
// Under a flood at most a few lines a second; the ones left out are counted in the next.
void logRefusal(const QString &peer, const QString &why);
// The same for a TLS handshake that did not finish.
void logHandshakeRefusal(const QString &peer, const QString &why);
