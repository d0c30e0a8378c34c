#pragma once

#include <QString>
#include <QStringList>

// Where the connection data and the identity of a login come from: the program's
// command line, or the stored settings ("Cache Login"/"Login") together with the
// server list's fields and the login dialog (module "cacheapi").

namespace LoginSettingsKeys {
inline const QString App = QStringLiteral("Cache Login");
inline const QString Section = QStringLiteral("Login");
inline const QString ServerObjekt = QStringLiteral("ServerObjekt");
inline const QString Server = QStringLiteral("Server");
inline const QString Firma = QStringLiteral("Firma");
inline const QString Filiale = QStringLiteral("Filiale");
inline const QString Port = QStringLiteral("Port");
inline const QString Namespace = QStringLiteral("Namespace");
inline const QString Name = QStringLiteral("Name");
inline const QString Passwort = QStringLiteral("Passwort");
} // namespace LoginSettingsKeys

// The nine blank-separated fields of a login command line (company, branch,
// personnel code, password, server, port, namespace, WJ, unused), missing ones
// filled with their defaults; empty when the line does not have the login form:
// company and branch numbers, the personnel code at most 3 characters and not a
// number.
QStringList commandLineLogin(const QString &commandLine);

// Fills the session for one login attempt from the command line (once per run)
// or from the stored settings and the login dialog, shown modally when it is not
// visible yet.
void ReadLoginSettings();

// Reads the stored connection defaults and asks the server for the WJ value (the
// first server access of a login). Without connectionOnly it also takes the
// stored user and writes everything into the server list and the login dialog.
void ReadStoredSettings(bool connectionOnly);

// Takes the server list's fields and the login dialog's password into the
// session and finds the user from the password.
void ReadDialogSettings();

struct ServerFields;

// "Die Firma „1a“ ist keine Nummer." for a company that is not a number, else empty;
// the same for the branch. Neither can go into the server job's context.
QString companyProblem(const QString &company);
QString branchProblem(const QString &branch);

// Stores the default connection ("Eintrag als Standard"): the entry, then company,
// branch, server, port and namespace of the fields, and clears the login dialog's
// KeinDefaultEintrag. A company or branch that is not a number is refused: nothing is
// stored and the answer is the message naming the field; empty when stored.
QString storeDefaultConnection(const QString &entry, const ServerFields &fields);

// After a login: connection data the user corrected because they could not be used
// become the stored default, since they have now proved to work.
void storeCorrectedConnection();
