/*
 * Fills the session's connection data and login identity from one of three sources: the command
 * line, the stored "Cache Login"/"Login" settings, or the server list's fields and the login
 * dialog. ReadLoginSettings takes the command line when it has the login form. Otherwise it reads
 * the stored settings, which makes the first server call for WJ, shows the login dialog, and takes
 * the dialog's values. Every change of connection data goes through changeConnection, which
 * rebuilds the connection string. storeDefaultConnection and storeCorrectedConnection write back
 * to the stored settings after checking that company and branch are numbers.
 */
#include "session/LoginSettings.h"

#include "platform/ProcessExit.h"
#include "platform/SettingsStore.h"
#include "session/Connection.h"
#include "session/LoginWindows.h"
#include "session/MCommand.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"
#include "session/TextHelpers.h"
#include "session/UserLookup.h"

#include <functional>

namespace {

using namespace LoginSettingsKeys;

QString stored(const QString &key, const QString &defaultValue = QString())
{
    return SettingsStore::read(App, Section, key, defaultValue);
}

// Changes the session's connection data. A connection that stands to the server
// the session used before is closed, so the next access goes where the session
// now says.
void changeConnection(const std::function<void(SessionValues &)> &change)
{
    SessionValues &s = session();
    // Taken before the change because the string comparison below is the only test: changed fields
    // that leave the string equal keep the connection open.
    const QString before = s.connectionString();
    change(s);
    s.buildConnectionString();
    if (s.SessionConnectionString != before && s.MainConnection && s.MainConnection->IsConnected())
        Disconnect();
}

void writeServerFields(const SessionValues &s)
{
    ServerFields &f = session().serverFields;
    f.BFIRMA = s.SessionCompany;
    f.BFIL = s.SessionBranch;
    f.BSERVERIP = s.SessionServerAddress;
    f.BPORT = s.SessionPort;
    f.BNAMESPACE = s.SessionNamespace;
    f.BWJ = s.SessionWJ;
    // WJ goes into the fields here as well, and then the windows are told to show them.
    LoginWindows::instance().serverFieldsChanged();
}

} // namespace

QStringList commandLineLogin(const QString &commandLine)
{
    if (commandLine.isEmpty())
        return {};
    const QString sep = QStringLiteral(" ");
    // StrPiece counts blank-separated pieces from 1: "12 3 AB" gives company 12, branch 3 and user
    // AB, and passes. A user of 123 (a number) or ABCD (four characters) makes the line no login.
    const QString company = StrPiece(commandLine, sep, 1);
    const QString branch = StrPiece(commandLine, sep, 2);
    const QString user = StrPiece(commandLine, sep, 3);
    if (!isAllDigits(company) || !isAllDigits(branch) || user.size() > 3 || isAllDigits(user))
        return {};
    const QStringList defaults{QStringLiteral("1"),
                               QStringLiteral("0"),
                               QString(),
                               QString(),
                               SessionValues::defaultServerAddress(),
                               QStringLiteral("1973"),
                               QStringLiteral("KORVEL"),
                               QString(),
                               QString()};
    QStringList fields;
    for (int i = 0; i < defaults.size(); ++i)
        fields.append(StrPiece(commandLine, sep, i + 1, defaults.at(i)));
    return fields;
}

void ReadLoginSettings()
{
    const QString source = QStringLiteral("cacheapi.ReadLoginSettings");
    WriteLog(source, QStringLiteral("Start"));
    SessionValues &s = session();
    const QStringList fields = commandLineLogin(s.SessionCommandLine);
    if (!fields.isEmpty()) {
        changeConnection([&](SessionValues &v) {
            v.SessionCompany = fields.at(0);
            v.SessionBranch = fields.at(1);
            v.SessionUser = fields.at(2);
            v.SessionPassword = fields.at(3);
            v.SessionServerAddress = fields.at(4);
            v.SessionPort = fields.at(5);
            v.SessionNamespace = fields.at(6);
            v.SessionWJ = fields.at(7);
        });
        // One login attempt only: the next one goes through the stored settings.
        s.SessionCommandLine.clear();
        // The server entry still comes from the stored ServerObjekt, since the command line
        // carries none.
        s.SessionServerEntry = stored(ServerObjekt);
        writeServerFields(s);
        LoginWindows::instance().setUserField(s.SessionUser);
    } else {
        ReadStoredSettings(false);
        // Reading the stored settings makes the first server call. When the program is ending
        // after it, nothing more is read or shown.
        if (ProcessExit::terminated())
            return;
        LoginWindows &windows = LoginWindows::instance();
        // A dialog that is already open modelessly is not shown again; its current values are
        // read.
        if (!windows.loginDialogVisible())
            windows.showLoginDialogModal();
        if (ProcessExit::terminated())
            return;
        ReadDialogSettings();
    }
    s.buildConnectionString();
    WriteLog(source, QStringLiteral("Ende"));
}

void ReadStoredSettings(bool connectionOnly)
{
    SessionValues &s = session();
    // The flag only; the login dialog reads its locations when it is first shown,
    // once the connection data below are in place.
    s.SessionServerEntry = stored(ServerObjekt);
    // The flag is only set here, never cleared; storeDefaultConnection clears it.
    if (s.SessionServerEntry.isEmpty())
        LoginWindows::instance().setKeinDefaultEintrag(true);

    changeConnection([](SessionValues &v) {
        // A correction replaces all five stored values, while WJ still comes from the server
        // below.
        if (const std::optional<ServerFields> &corrected = v.correctedConnection) {
            // The stored data could not be used; the user's correction stands in for them.
            v.SessionServerAddress = corrected->BSERVERIP;
            v.SessionCompany = corrected->BFIRMA;
            v.SessionBranch = corrected->BFIL;
            v.SessionPort = corrected->BPORT;
            v.SessionNamespace = corrected->BNAMESPACE;
            return;
        }
        v.SessionServerAddress = stored(Server, SessionValues::defaultServerAddress());
        v.SessionCompany = stored(Firma, QStringLiteral("1"));
        v.SessionBranch = stored(Filiale, QStringLiteral("0"));
        v.SessionPort = stored(Port, QStringLiteral("1973"));
        v.SessionNamespace = stored(Namespace, QStringLiteral("KORVEL"));
    });

    // The first server access of a login: it opens the connection.
    bool failed = false;
    // failed is not looked at here: a failed call leaves dbCall's one-blank answer as SessionWJ.
    const QString wj = dbCall(MCommands::WJ, failed);
    if (ProcessExit::terminated())
        return;
    s.SessionWJ = wj;

    // connectionOnly stops here and leaves the user, the server list and the dialog as they are.
    if (connectionOnly)
        return;
    s.SessionUser = stored(Name);
    writeServerFields(s);
    LoginWindows::instance().setUserField(s.SessionUser);
}

void ReadDialogSettings()
{
    SessionValues &s = session();
    const ServerFields f = s.serverFields;
    // 255 means no list entry was chosen, and the entry taken from the stored settings then stays.
    if (f.CurrentId != 255)
        s.SessionServerEntry = QString::number(f.CurrentId);
    changeConnection([&](SessionValues &v) {
        v.SessionCompany = f.BFIRMA;
        v.SessionBranch = f.BFIL;
        v.SessionServerAddress = f.BSERVERIP;
        v.SessionPort = f.BPORT;
        v.SessionNamespace = f.BNAMESPACE;
    });
    s.SessionWJ = f.BWJ;
    s.SessionPassword = LoginWindows::instance().passwordText();
    // The user is found from the password; the personnel code field is not read.
    s.SessionUser = UserViaPasswort(s.SessionPassword);
    s.buildConnectionString();
}

QString companyProblem(const QString &company)
{
    return isAllDigits(company) ? QString() : QStringLiteral("Die Firma „%1“ ist keine Nummer.").arg(company);
}

QString branchProblem(const QString &branch)
{
    return isAllDigits(branch) ? QString() : QStringLiteral("Die Filiale „%1“ ist keine Nummer.").arg(branch);
}

QString storeDefaultConnection(const QString &entry, const ServerFields &fields)
{
    // At the next start these go into the job's context, which takes numbers only.
    for (const QString &problem : {companyProblem(fields.BFIRMA), branchProblem(fields.BFIL)}) {
        if (!problem.isEmpty())
            return problem;
    }
    // Cleared only after both checks pass, so a refused call changes nothing at all.
    LoginWindows::instance().setKeinDefaultEintrag(false);
    SettingsStore::write(App, Section, ServerObjekt, entry);
    SettingsStore::write(App, Section, Firma, fields.BFIRMA);
    SettingsStore::write(App, Section, Filiale, fields.BFIL);
    SettingsStore::write(App, Section, Server, fields.BSERVERIP);
    SettingsStore::write(App, Section, Port, fields.BPORT);
    SettingsStore::write(App, Section, Namespace, fields.BNAMESPACE);
    return QString();
}

void storeCorrectedConnection()
{
    SessionValues &s = session();
    // Only a correction made for this login is stored. It is reset first, so a repeated call
    // stores nothing.
    if (!s.correctedConnection)
        return;
    s.correctedConnection.reset();
    // Copied from serverFields to keep CurrentId. The connection fields come from the session,
    // which holds the corrected data after ReadStoredSettings.
    ServerFields used = s.serverFields;
    used.BFIRMA = s.SessionCompany;
    used.BFIL = s.SessionBranch;
    used.BSERVERIP = s.SessionServerAddress;
    used.BPORT = s.SessionPort;
    used.BNAMESPACE = s.SessionNamespace;
    // The entry chosen in the list, else the one stored before (none chosen: 255).
    const QString entry = used.CurrentId != 255            ? QString::number(used.CurrentId)
                          : s.SessionServerEntry.isEmpty() ? QStringLiteral("255")
                                                           : s.SessionServerEntry;
    // Example: CurrentId 255 with a stored entry "3" stores entry 3; with no entry stored, it
    // stores "255" itself.
    const QString problem = storeDefaultConnection(entry, used);
    // A refusal is logged at level 0 with its message, and success at level 40.
    WriteLog(QStringLiteral("cacheapi.user_anmeld"),
             problem.isEmpty() ? QStringLiteral("Korrigierte Verbindungsdaten als Standard gespeichert")
                               : problem,
             s.connectionString(), problem.isEmpty() ? 40 : 0);
}
