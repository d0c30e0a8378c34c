#pragma once

#include "platform/CacheFactory.h"
#include "protocol/FrameReader.h"

#include <QJsonObject>
#include <QTcpSocket>

#include <memory>

// TLS to the server, from the settings store ("Cache Login"/"Login"): "TLS" 1 turns it
// on; "TLSCA" names the PEM file of the certificate authorities to trust instead of the
// system's; "TLSCert" and "TLSKey" a client certificate and its key, for servers that
// ask for one.
struct TlsSettings
{
    bool enabled = false;
    QString caFile;
    QString certFile;
    QString keyFile;

    static TlsSettings fromStore();
};

// One TCP connection to korvel-server, used synchronously: a request is written and
// its answer awaited within the time limit. Once broken or timed out it stays closed;
// objects of it then fail, and the factory opens a new one.
class CacheConnection
{
public:
    explicit CacheConnection(int timeoutMs);
    ~CacheConnection();

    // Opens the socket and the namespace; false and a German reason on failure.
    bool open(const ConnectionString &target, QString *error, const TlsSettings &tls = {});
    // Without touching the socket.
    bool isOpen() const { return m_open; }
    // Looks whether the server has closed the connection meanwhile.
    bool probe();
    void close();

    qint64 job() const { return m_job; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Sends a request and waits for its answer. Throws ServerError: the server's own
    // error (the connection stays), or a client error after which it is closed.
    QJsonObject request(const char *op, QJsonObject fields);
    // A request that wants no answer; never throws.
    void post(const char *op, QJsonObject fields) noexcept;

    CacheConnection(const CacheConnection &) = delete;
    CacheConnection &operator=(const CacheConnection &) = delete;

private:
    [[noreturn]] void fail(qint32 number, const QString &text, bool outcomeUnknown);
    QString timeLimitText() const;
    bool startEncryption(const ConnectionString &target, const TlsSettings &tls, QString *error);

    std::unique_ptr<QTcpSocket> m_socket;
    FrameReader m_reader;
    int m_timeoutMs;
    bool m_open = false;
    qint64 m_nextId = 0;
    qint64 m_job = 0;
    QString m_ticketKey; // the server and namespace a login ticket belongs to
    QString m_farewell;  // what the server said when it gave up on the connection
};

// Login tickets the server handed out, one per server and namespace, for the life of
// the process; presented with every later connect to the same place.
namespace LoginTickets {
QString forTarget(const ConnectionString &target);
void forgetAll();
} // namespace LoginTickets
