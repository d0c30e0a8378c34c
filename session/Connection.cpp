#include "session/Connection.h"

#include "platform/CodePage.h"
#include "platform/DialogService.h"
#include "platform/ProcessExit.h"
#include "session/LoginWindows.h"
#include "session/ProgramLog.h"
#include "session/SessionValues.h"
#include "session/TextHelpers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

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

void giveUp()
{
    SessionValues &s = session();
    WriteLog(QStringLiteral("cacheapi.Connect"), QStringLiteral("Anmeldung aufgegeben"), s.connectionString(), 0);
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
        throw ServerError(SessionError::InvalidContext,
                          QStringLiteral("Firma „%1“ und Filiale „%2“ müssen Zahlen sein. "
                                         "Bitte prüfen Sie die Verbindungsdaten.")
                              .arg(company, branch));
    }
    return QStringLiteral("S FIRMA=") + company + QStringLiteral(",FIL=") + branch + QStringLiteral(",PERSONAL=") +
           mString(user);
}

QString locationCommand(const QString &location)
{
    return QStringLiteral("S ^STAND($J)=") + mString(location);
}

void Connect(bool keepTrying)
{
    SessionValues &s = session();
    if (s.MainConnection && s.MainConnection->IsConnected())
        return;

    int failed = 0;
    bool serverListShown = false;
    for (;;) {
        if (ProcessExit::terminated())
            return;
        s.MainConnection = std::make_unique<CacheFactory>();
        const QString target = s.connectionString();
        if (s.MainConnection->Connect(target) && s.MainConnection->IsConnected()) {
            setJobContext();
            return;
        }
        WriteLog(QStringLiteral("cacheapi.Connect"), QStringLiteral("Verbindungsversuch fehlgeschlagen"),
                 target + QStringLiteral(" ") + s.MainConnection->lastError(), 50);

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
            if (serverListShown && failed >= 3 + kConnectAttemptsAfterServerList) {
                giveUp();
                return;
            }
        }
        if (s.connectWait)
            s.connectWait(kConnectRetryHundredths);
        else
            WaitHundredths(kConnectRetryHundredths);
    }
}

void Disconnect()
{
    SessionValues &s = session();
    s.BusyCount = 0;
    LoginWindows::instance().setLockTimerEnabled(false);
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
    LoginWindows::instance().unloadAllWindows();
    WriteLog(QStringLiteral("cacheapi.Ende"), QStringLiteral("Ende ENDE"), QStringLiteral("es folgt end"), 0);
    ProcessExit::terminate(0);
}

int WaitHundredths(int hundredths)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = static_cast<qint64>(hundredths) * 10;
    while (clock.elapsed() <= limitMs && !ProcessExit::terminated()) {
        QEventLoop loop;
        const qint64 left = limitMs - clock.elapsed() + 1;
        QTimer::singleShot(static_cast<int>(qBound<qint64>(qint64(1), left, qint64(50))), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return static_cast<int>((clock.elapsed() + 500) / 1000);
}
