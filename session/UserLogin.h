#pragma once

#include <QString>

// The login of a KORVEL user (module "cacheapi").

// The program's command line (the arguments after the program name, joined by
// single blanks); the first login of the run takes it.
void setProgramCommandLine(const QString &commandLine);
QString programCommandLine();

// Logs a user in: connection data and identity (command line, or stored settings
// and the login dialog), the personnel record with password, active state and the
// location rule, the user's details, and the server job told who works. True when
// the user is logged in; every refusal or failure has been shown to the user.
bool user_anmeld();

// The step names of the login's error reports.
namespace LoginStep {
inline const QString Personalcode = QStringLiteral("Anmeldung mit nicht existierendem Personalcode");
inline const QString Abteilung = QStringLiteral("Abteilungsermittlung");
inline const QString PersBasis = QStringLiteral("PersBasis Nummern");
inline const QString Kontext = QStringLiteral("Firma Filiale Personal Setzen");
} // namespace LoginStep
