#include "session/UserLogin.h"

#include "platform/DialogService.h"
#include "platform/ProbeClock.h"
#include "platform/ProcessExit.h"
#include "session/Connection.h"
#include "session/ErrorReport.h"
#include "session/LoginSettings.h"
#include "session/LoginWindows.h"
#include "session/ProgramLog.h"
#include "session/ServerWork.h"
#include "session/SessionValues.h"
#include "session/TextConversion.h"
#include "session/UserLookup.h"

#include <memory>

namespace {

QString g_programCommandLine;

QString text(ServerObject &object, const QString &property)
{
    return object.property(property).toString();
}

// A display form the record's own conversion method produces from a stored value.
QString display(ServerObject &object, const QString &method, const QString &value)
{
    return object.call(method, QVariantList{value}).toString();
}

std::unique_ptr<ServerObject> open(const QString &className, const QString &key)
{
    return mainConnection().OpenId(className, session().SessionCompany + QStringLiteral("||") + key);
}

void refuse(const QString &title, const QString &message)
{
    showMessage(nullptr, title, message, MessageIcon::Information);
}

// The record's own checks: the password, the active flag and whether the person may
// work at another location. A refusal is shown here.
bool personMayLogIn(ServerObject &person)
{
    const SessionValues &s = session();
    if (text(person, QStringLiteral("Passwort")) != s.SessionPassword ||
        text(person, QStringLiteral("AKTIV")) != QLatin1String("J")) {
        refuse(QStringLiteral("Anmeldung an Caché."),
               QStringLiteral("Passwort Falsch oder Benutzer nicht Aktiv."));
        LoginWindows::instance().selectPassword();
        return false;
    }
    if (text(person, QStringLiteral("FAJN")) == QLatin1String("N") &&
        s.SessionDefaultLocation != s.SessionLocation) {
        refuse(QStringLiteral("Anmeldung an KORVEL."),
               QStringLiteral("Sie dürfen die Filiale nicht verändern."));
        return false;
    }
    return true;
}

// The person's own fields, in the order the server is asked for them; answers the
// number of the person's department.
QString readPerson(ServerObject &person, UserRecord &record)
{
    record.PNAME =
        display(person, QStringLiteral("PNAMELogicalToODBC"), text(person, QStringLiteral("PNAME")));
    record.PNR = text(person, QStringLiteral("PNR"));
    const QString departmentNumber = text(person, QStringLiteral("ABTNR"));
    record.DW = text(person, QStringLiteral("DW"));
    record.BERGRP = text(person, QStringLiteral("BERGRP"));
    return departmentNumber;
}

void readDepartment(ServerObject &department, UserRecord &record)
{
    record.ABTBEZ = display(department, QStringLiteral("ABTBEZlogicaltoodbc"),
                            text(department, QStringLiteral("abtbez")));
    record.ABTNR = text(department, QStringLiteral("ABTNR"));
    record.HAbtNr = text(department, QStringLiteral("HAbtNr"));
}

void readPersonnelBase(ServerObject &base, UserRecord &record)
{
    record.Fax = text(base, QStringLiteral("Fax"));
    record.EMail = display(base, QStringLiteral("EMailLogicalToODBC"), text(base, QStringLiteral("EMail")));
}

// Tells the server job who works in it. Built before anything is sent: a company or
// branch that is not a number never reaches the server's command line.
void sendUserContext(ServerWork &work)
{
    const SessionValues &s = session();
    const QString command = contextCommand(s.SessionCompany, s.SessionBranch, s.SessionUser);
    std::unique_ptr<ServerObject> job = work.connection().New(QStringLiteral("KV.Windows"));
    job->call(QStringLiteral("Xecute"), QVariantList{command});
    CloseServerObject(job);
}

} // namespace

void setProgramCommandLine(const QString &commandLine)
{
    g_programCommandLine = commandLine;
}

QString programCommandLine()
{
    return g_programCommandLine;
}

namespace {

// Reads the login settings and connects inside the login's bracket; a command-line
// login proves its password there. False when that failed (reported) or the program
// is ending.
bool beginLogin(ServerWork &work, const QString &source)
{
    SessionValues &s = session();
    // A command-line login brings its password without the user search by password;
    // the server answers the record's password only to a job that has proved it
    // there, so that search runs for it too (its answer is not used).
    const bool fromCommandLine = !commandLineLogin(s.SessionCommandLine).isEmpty();
    try {
        work.setStep(QStringLiteral("Verbindungsaufbau"));
        ReadLoginSettings();
        if (ProcessExit::terminated())
            return false;
        // The login's data are known ("Anmelden" pressed, or the command line's).
        ProbeClock::mark("login");
        work.begin();
        if (fromCommandLine)
            UserViaPasswort(s.SessionPassword);
    } catch (const std::exception &caught) {
        // The connection could not be set up (for example a company that is not a
        // number): reported, and the next attempt asks again.
        work.fail(caught);
        WriteLog(source, QStringLiteral("Ende mit Fehler"));
        return false;
    }
    return !ProcessExit::terminated();
}

// The user's records, step by step: true when every step went through, and only then
// the session holds the user. Throws what the server throws, the records closed.
bool readUser(ServerWork &work)
{
    SessionValues &s = session();
    if (s.SessionUser.isEmpty()) {
        // Nobody has this password: the same answer as for a wrong one, without
        // asking the server for a record with an empty code.
        refuse(QStringLiteral("Anmeldung an Caché."),
               QStringLiteral("Passwort Falsch oder Benutzer nicht Aktiv."));
        LoginWindows::instance().selectPassword();
        return false;
    }
    std::unique_ptr<ServerObject> person;
    std::unique_ptr<ServerObject> department;
    std::unique_ptr<ServerObject> base;
    try {
        person = open(QStringLiteral("KV.ParPersEdv"),
                      ConvertText(s.SessionUser, QStringLiteral("GUIKORVEL"), true));
        if (!personMayLogIn(*person)) {
            CloseServerObject(person);
            return false;
        }
        UserRecord record;
        const QString departmentNumber = readPerson(*person, record);
        const QString userDisplay = s.SessionUser + QLatin1Char('|') + record.PNAME;

        work.setStep(LoginStep::Abteilung);
        department = open(QStringLiteral("KV.ParPersAbt"), departmentNumber);
        readDepartment(*department, record);
        CloseServerObject(department);

        work.setStep(LoginStep::PersBasis);
        base = open(QStringLiteral("KV.PersBasis"), record.PNR);
        readPersonnelBase(*base, record);
        CloseServerObject(base);
        CloseServerObject(person);

        work.setStep(LoginStep::Kontext);
        sendUserContext(work);

        // Only a login that went through every step counts.
        s.SessionUserRecord = record;
        s.SessionUserDisplay = userDisplay;
        return true;
    } catch (...) {
        CloseServerObject(base);
        CloseServerObject(department);
        CloseServerObject(person);
        throw;
    }
}

} // namespace

bool user_anmeld()
{
    const QString source = QStringLiteral("cacheapi.user_anmeld");
    WriteLog(source, QStringLiteral("Start"));
    SessionValues &s = session();
    s.SessionUserDisplay.clear();
    if (!s.commandLineTaken) {
        s.SessionCommandLine = g_programCommandLine;
        s.commandLineTaken = true;
    }

    ServerWork work(QStringLiteral("cacheapi.user_anmeld "));
    if (!beginLogin(work, source))
        return false;

    bool loggedIn = false;
    work.setStep(LoginStep::Personalcode);
    try {
        loggedIn = readUser(work);
    } catch (const std::exception &caught) {
        s.SessionUserDisplay.clear();
        work.fail(caught);
        WriteLog(source, QStringLiteral("Ende mit Fehler"));
        return false;
    }

    work.end();
    if (loggedIn)
        storeCorrectedConnection();
    LoginWindows::instance().hideLoginWindows();
    WriteLog(source, QStringLiteral("Ende"));
    return loggedIn;
}
