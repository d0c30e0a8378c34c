#pragma once

#include <QString>

// One line on stderr for each connection or request a limit turned away: who (the
// peer's address, the job when there is one) and why, e.g.
//   korvel-server: abgewiesen: 127.0.0.2: 64 Verbindungen von dieser Adresse
// Under a flood at most a few lines a second; the ones left out are counted in the next.
void logRefusal(const QString &peer, const QString &why);
