#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class CacheFactory;

// What the benchmark programs share: the data they work on, a korvel-server of their
// own, and memory figures of a process.
namespace Bench {

// A capture file of `lines` lines as the device or a user leaves it: article numbers
// and EANs of the demo articles with quantities, now and then an umlaut, Windows-1252,
// CR LF.
QByteArray captureFile(int lines);
// The device's transfer file of `lines` scans (number;date;device;article;quantity).
QByteArray transferFile(int lines);
// `bytes` of server list text: items separated by "`", fields by "|", in the server's
// 7-bit convention for the umlauts.
QString serverListText(qsizetype bytes);

// Windows-1252 both ways by a plain table, for the baselines.
QString decode1252Table(const QByteArray &bytes);
QByteArray encode1252Table(const QString &text);

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 statusKiB(qint64 pid, const char *field);

// korvel-server with the demo data on a free loopback port and a temporary data folder.
class Server
{
public:
    Server();
    ~Server();
    bool start(QString *error, const QStringList &extraArguments = {});
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QString connectionString() const;
    QString namespaceFile() const;
    // A fault the server applies to matching requests (slow calls for the waits).
    bool setFault(const QJsonObject &fault);
    QString dataDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// Logs the factory's job in as the client does (user by password, then the record's
// Passwort); its ticket then serves every later connect of the process to that server.
bool logIn(CacheFactory &factory, const QString &password = QStringLiteral("muster"));

} // namespace Bench
