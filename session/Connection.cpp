#include "session/Connection.h"

#include "platform/CodePage.h"
#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "platform/Waiting.h"
#include "session/LoadedWindows.h"
#include "session/LoginWindows.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"
#include "session/TextHelpers.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <optional>

namespace {

void runXecute(ServerObject &windows, const QString &command)
{
    QVariantList args{command};
    windows.call(QStringLiteral("Xecute"), args);
}

void setJobContext()
{
    SessionValues &s = session();
    // Built before anything is sent: a bad company or branch sends nothing.
    const QString context = contextCommand(s.SessionCompany, s.SessionBranch, s.SessionUser);
    const QString location = locationCommand(s.SessionLocation);
    std::unique_ptr<ServerObject> windows = s.MainConnection->New(QStringLiteral("KV.Windows"));
    runXecute(*windows, context);
    runXecute(*windows, location);
    runXecute(*windows, QStringLiteral("D ^%XTT"));
    CloseServerObject(windows);
}

const QString kConnectSource = QStringLiteral("cacheapi.Connect");

// "Abbrechen" while connecting: the attempts stop as when giving up, but the program
// goes on; the caller's work fails with the reason.
[[noreturn]] void stopAfterCancel()
{
    SessionValues &s = session();
    s.connectCancelled = true;
    WriteLog(kConnectSource, QStringLiteral("Verbindungsaufbau abgebrochen"), s.connectionString(), 0);
    LoginWindows::instance().hideServerList();
    if (s.MainConnection && s.MainConnection->IsConnected())
        s.MainConnection->Disconnect();
    WriteLog(kConnectSource, QStringLiteral("Ende mit Fehler"));
    throw ServerError(ClientError::Cancelled, QStringLiteral("Der Verbindungsaufbau wurde abgebrochen."));
}

QString serverText(const SessionValues &s)
{
    return s.SessionServerAddress + QLatin1Char(':') + s.SessionPort;
}

// Connection data that no further attempt can mend (a company or branch that is not a
// number, an unknown namespace, a certificate refused): said once, then the server
// list, where the user corrects them; closing the list ends the program as the login
// dialog's "Abbruch" does. False when the list cannot be offered now (the user is in
// it already): the caller's work fails with the error and reports it.
bool offerCorrection(const ServerError &error)
{
    SessionValues &s = session();
    LoginWindows &windows = LoginWindows::instance();
    if (!windows.canCorrectConnection())
        return false;
    WriteLog(kConnectSource, QStringLiteral("Verbindungsdaten unbrauchbar"),
             QStringLiteral("Fehler #%1 %2").arg(error.number).arg(error.text), 0);
    showMessage(nullptr, QStringLiteral("Anmeldung an Caché"),
                QStringLiteral("Mit diesen Verbindungsdaten ist keine Anmeldung möglich:\r\n") + error.text +
                    QStringLiteral("\r\n\r\nBitte korrigieren Sie die Verbindungsdaten in der Serverliste "
                                   "(„Ändern“) und fahren Sie mit „Zurück“ fort. Wird die Serverliste "
                                   "geschlossen, endet das Programm."),
                MessageIcon::Exclamation);
    if (ProcessExit::terminated())
        return true;
    if (!windows.showServerListForCorrection()) {
        if (!ProcessExit::terminated()) {
            WriteLog(kConnectSource, QStringLiteral("Serverliste geschlossen, Programmende"), QString(), 0);
            windows.loginExit();
        }
        return true;
    }
    // Until a login with them succeeds they stand in for the stored data.
    ServerFields corrected = s.serverFields;
    corrected.BFIRMA = s.SessionCompany;
    corrected.BFIL = s.SessionBranch;
    corrected.BSERVERIP = s.SessionServerAddress;
    corrected.BPORT = s.SessionPort;
    corrected.BNAMESPACE = s.SessionNamespace;
    s.correctedConnection = corrected;
    WriteLog(kConnectSource, QStringLiteral("Verbindungsdaten korrigiert"), s.connectionString(), 50);
    return true;
}

void giveUp()
{
    SessionValues &s = session();
    WriteLog(QStringLiteral("cacheapi.Connect"), QStringLiteral("Anmeldung aufgegeben"), s.connectionString(),
             0);
    showMessage(nullptr, QStringLiteral("Anmeldung an Caché"),
                QStringLiteral("Der Server ist nicht erreichbar!\r\n"
                               "Bitte Versuchen Sie die Anmeldung zu einem späteren Zeitpunk noch ein mal."),
                MessageIcon::Critical);
    LoginWindows::instance().hideServerList();
    s.SessionUserDisplay.clear();
    if (s.MainConnection && s.MainConnection->IsConnected())
        s.MainConnection->Disconnect();
    LoginWindows::instance().loginExit();
}

// What the window shows during an attempt. Attempts are counted in rounds of three:
// before the server list, and after it.
QString attemptText(const SessionValues &s, bool keepTrying, int failed, bool serverListShown)
{
    if (keepTrying)
        return QStringLiteral("Verbinde mit %1 … Versuch %2").arg(serverText(s)).arg(failed + 1);
    const int attempt = serverListShown ? failed - 3 + 1 : failed + 1;
    const int round = serverListShown ? ConnectAttempts::AfterServerList : 3;
    return QStringLiteral("Verbinde mit %1 … Versuch %2 von %3").arg(serverText(s)).arg(attempt).arg(round);
}

// One attempt with the session's connection data; a new connection's job learns its
// context. True when connected. Data that no further attempt can mend come back in
// unusable; any other failure of the context, and "Abbrechen", throw.
bool attemptConnect(const QString &waitText, bool keepTrying, std::optional<ServerError> *unusable)
{
    SessionValues &s = session();
    s.MainConnection = std::make_unique<CacheFactory>();
    const QString target = s.connectionString();
    s.MainConnection->setConnectWaitText(waitText);
    if (!s.MainConnection->Connect(target) || !s.MainConnection->IsConnected()) {
        WriteLog(kConnectSource, QStringLiteral("Verbindungsversuch fehlgeschlagen"),
                 target + QStringLiteral(" ") + s.MainConnection->lastError(), 50);
        if (Waiting::cancelled())
            stopAfterCancel();
        if (!keepTrying && s.MainConnection->lastErrorPermanent())
            *unusable = ServerError(s.MainConnection->lastErrorNumber(), s.MainConnection->lastError());
        return false;
    }
    try {
        setJobContext();
        return true;
    } catch (const ServerError &e) {
        // A job without company, branch and location must not do any work: the next
        // access connects anew and sets the context again.
        s.MainConnection->Disconnect();
        if (keepTrying || e.number != ClientError::InvalidContext) {
            WriteLog(kConnectSource, QStringLiteral("Ende mit Fehler"));
            throw;
        }
        *unusable = e;
    } catch (...) {
        s.MainConnection->Disconnect();
        WriteLog(kConnectSource, QStringLiteral("Ende mit Fehler"));
        throw;
    }
    return false;
}

} // namespace

QString mString(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString contextCommand(const QString &company, const QString &branch, const QString &user)
{
    if (!isAllDigits(company) || !isAllDigits(branch)) {
        throw ServerError(ClientError::InvalidContext,
                          QStringLiteral("Firma „%1“ und Filiale „%2“ müssen Zahlen sein. "
                                         "Bitte prüfen Sie die Verbindungsdaten.")
                              .arg(company, branch));
    }
    return QStringLiteral("S FIRMA=") + company + QStringLiteral(",FIL=") + branch +
           QStringLiteral(",PERSONAL=") + mString(user);
}

QString locationCommand(const QString &location)
{
    return QStringLiteral("S ^STAND($J)=") + mString(location);
}

void Connect(bool keepTrying)
{
    SessionValues &s = session();
    WriteLog(kConnectSource, QStringLiteral("Start"));
    if (s.MainConnection && s.MainConnection->IsConnected()) {
        WriteLog(kConnectSource, QStringLiteral("Ende"));
        return;
    }

    s.connectCancelled = false;
    // One "Abbrechen" ends all attempts and pauses of this connect.
    Waiting::Cancellable cancellable;
    int failed = 0;
    bool serverListShown = false;
    for (;;) {
        if (ProcessExit::terminated())
            return;
        std::optional<ServerError> unusable;
        if (attemptConnect(attemptText(s, keepTrying, failed, serverListShown), keepTrying, &unusable)) {
            WriteLog(kConnectSource, QStringLiteral("Ende"));
            return;
        }

        if (unusable) {
            // Waiting and trying the same data again would only fail the same way.
            if (!offerCorrection(*unusable)) {
                WriteLog(kConnectSource, QStringLiteral("Ende mit Fehler"));
                throw *unusable;
            }
            if (ProcessExit::terminated()) {
                WriteLog(kConnectSource, QStringLiteral("Ende"));
                return;
            }
            // The corrected data get the round of attempts that follows the server list.
            failed = 3;
            serverListShown = true;
            continue;
        }

        if (!keepTrying) {
            ++failed;
            if (failed >= 3 && !serverListShown) {
                showMessage(nullptr, QStringLiteral("Anmeldung an Caché"),
                            QStringLiteral("Server nach 3 Versuchen nicht erreichbar!\r\n"
                                           "Bitte Kontrollieren Sie die Verbindungsdaten"),
                            MessageIcon::Exclamation);
                LoginWindows::instance().showServerListModal();
                serverListShown = true;
                continue; // the user may have corrected the data: try again at once
            }
            if (serverListShown && failed >= 3 + ConnectAttempts::AfterServerList) {
                giveUp();
                WriteLog(kConnectSource, QStringLiteral("Ende"));
                return;
            }
        }
        const QString pause = QStringLiteral("Keine Verbindung zu %1, nächster Versuch in %2 s …")
                                  .arg(serverText(s))
                                  .arg(ConnectAttempts::PauseHundredths / 100);
        if (s.connectWait)
            s.connectWait(ConnectAttempts::PauseHundredths);
        else
            WaitHundredths(ConnectAttempts::PauseHundredths, pause);
        if (Waiting::cancelled())
            stopAfterCancel();
    }
}

void Disconnect()
{
    SessionValues &s = session();
    s.BusyCount = 0;
    try {
        if (s.MainConnection && s.MainConnection->IsConnected())
            s.MainConnection->Disconnect();
    } catch (...) {
    }
}

void ArchiveDisconnect()
{
    SessionValues &s = session();
    try {
        if (s.ArchiveConnection && s.ArchiveConnection->IsConnected())
            s.ArchiveConnection->Disconnect();
    } catch (...) {
    }
}

void CloseServerObject(std::unique_ptr<ServerObject> &object)
{
    if (object) {
        try {
            object->sys_Close();
        } catch (...) {
        }
    }
    object.reset();
}

void CloseServerObject(std::unique_ptr<ResultSet> &resultSet)
{
    if (resultSet) {
        try {
            resultSet->Close();
        } catch (...) {
        }
    }
    resultSet.reset();
}

QString Scramble(const QString &text)
{
    QString out(text.size(), Qt::Uninitialized);
    QByteArray byte;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (CodePage::encode1252(QString(c), &byte)) {
            byte[0] = static_cast<char>(static_cast<unsigned char>(byte.at(0)) ^ 3);
            out[i] = CodePage::decode1252(byte).at(0);
        } else {
            // Outside the code page: the code point itself, so the round trip holds.
            out[i] = QChar(static_cast<char16_t>(c.unicode() ^ 3));
        }
    }
    return out;
}

void Ende()
{
    WriteLog(QStringLiteral("cacheapi.Ende"), QStringLiteral("Start ENDE"), QString(), 0);
    // A wait that is still running (the program ends from inside it) ends first.
    Waiting::cancel();
    LoadedWindows::unloadAll();
    LoginWindows::instance().unloadAllWindows();
    WriteLog(QStringLiteral("cacheapi.Ende"), QStringLiteral("Ende ENDE"), QStringLiteral("es folgt end"), 0);
    ProcessExit::terminate(0);
}

int WaitHundredths(int hundredths, const QString &text)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = static_cast<qint64>(hundredths) * 10;
    {
        Waiting::Wait wait(text.isEmpty() ? QStringLiteral("Bitte warten …") : text);
        // The deadline lies just past the duration: the wait lasts a little more, never less.
        const QDeadlineTimer deadline(limitMs + 1);
        while (!ProcessExit::terminated() && wait.until(deadline) == Waiting::Result::Woken) {
        }
    }
    return static_cast<int>((clock.elapsed() + 500) / 1000);
}
