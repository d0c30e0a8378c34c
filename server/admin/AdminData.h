#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class Namespace;

// What the administration commands change in a namespace: the company record, its
// departments, locations, workstations, users, printers, label types and server
// entries. Each change is checked first and runs in one transaction; a refusal or a
// database error throws CallFailure with a German text that says what to do. Texts
// are taken in display form and stored in the 7-bit convention where the classes
// store them so.
namespace AdminData {

// ^FA(0): company name, business year (the client's WJ), company number.
// checkCompanyRecord refuses what setCompanyRecord would, without a namespace.
void checkCompanyRecord(const QString &name, const QString &year, const QString &company);
void setCompanyRecord(Namespace &ns, const QString &name, const QString &year, const QString &company);

void addDepartment(Namespace &ns, const QString &company, const QString &number, const QString &name,
                   const QString &mainDepartment);
void addLocation(Namespace &ns, const QString &company, const QString &code, const QString &name);
// The workstation (its host name, any case) and the location it stands at.
void addWorkstation(Namespace &ns, const QString &company, const QString &name, const QString &location);

struct User
{
    QString company;
    QString code; // 1 to 3 letters or digits, not only digits; upper-cased
    QString name;
    QString personnelNumber;
    QString department;
    QString extension;
    QString group = QStringLiteral("FILIALE");
    bool fixedLocation = false; // only the workstation's own location (FAJN N)
    QString email;
    QString fax;
};

inline constexpr int MinPasswordLength = 8;

// Refuses a password shorter than MinPasswordLength and one that another user of
// the company has already: the login finds the user by the password alone.
void addUser(Namespace &ns, const User &user, const QString &password);
// A new password; the user's tickets end.
void resetPassword(Namespace &ns, const QString &company, const QString &code, const QString &password);
// Deactivating ends the user's tickets: no connection works as the user any more.
void setActive(Namespace &ns, const QString &company, const QString &code, bool active);
// Code, name (display form), active, personnel number, department, per user.
std::vector<QStringList> users(Namespace &ns, const QString &company);

// The output as --output takes it; the default label types must exist.
void addPrinter(Namespace &ns, const QString &company, const QString &name, const QString &output,
                const QString &articleLabel, const QString &shelfLabel);
std::vector<QStringList> printers(Namespace &ns, const QString &company);
// Only label types the server has a layout for; an empty name takes the layout's.
void addLabelType(Namespace &ns, const QString &company, const QString &code, const QString &name);

struct ServerEntry
{
    QString name;
    QString address;
    QString port = QStringLiteral("1973");
    QString company;
    QString branch = QStringLiteral("0");
    QString nameSpace;
};
// Answers the new entry's id.
qint64 addServerEntry(Namespace &ns, const ServerEntry &entry);
std::vector<QStringList> serverEntries(Namespace &ns);

} // namespace AdminData
