#pragma once

#include "platform/ConnectionString.h"
#include "platform/ServerError.h"
#include "protocol/FrameReader.h"

#include <QJsonObject>
#include <QTcpSocket>

#include <memory>
#include <optional>
#include <vector>

class QSslSocket;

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

// One TCP connection to korvel-server, one request at a time: a request is written and
// its answer awaited within the time limit, while the window keeps working (see
// platform/Waiting.h). Once broken, timed out or cancelled it stays closed; objects of it then
// fail, and the factory opens a new one.
class CacheConnection
{
public:
    CacheConnection(int timeoutMs, int connectTimeoutMs);
    ~CacheConnection();

    // Opens the socket (with TLS: and its handshake) within the connect limit, then the
    // namespace within the call limit; false and a German reason on failure.
    // waitText: what the window shows meanwhile. errorNumber: the server's number where it gave one,
    // ClientError::TlsRefused for an encrypted connection refused or its settings unusable, else
    // NotConnected.
    bool open(const ConnectionString &target, const QString &waitText, QString *error,
              const TlsSettings &tls = {}, qint32 *errorNumber = nullptr);
    // Without touching the socket.
    bool isOpen() const { return m_open; }
    // Looks whether the server has closed the connection meanwhile.
    bool probe();
    void close();

    qint64 job() const { return m_job; }
    // The identity of the database behind the server, from its connect answer; empty
    // for a server that names none.
    const QString &databaseIdentity() const { return m_databaseIdentity; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Sends a request and waits for its answer. Throws ServerError: the server's own
    // error (the connection stays), or a client error after which it is closed.
    QJsonObject request(const char *op, QJsonObject fields);
    // The same for an execute or fetch: the answer's rows come as texts in `rows`,
    // not in the answer (Wire::decodeWithRows).
    QJsonObject request(const char *op, QJsonObject fields, std::vector<QStringList> &rows);
    // The same for a call: `member` written as JSON text already (the arguments, straight
    // from their texts), and a result that is a text in `resultText`, not in the answer
    // (Wire::decodeWithResultText); a long text costs more as a QJsonValue than to read.
    QJsonObject request(const char *op, QJsonObject fields, Wire::Field member, QByteArrayView json,
                        std::optional<QString> &resultText);
    // A request that wants no answer; never throws.
    void post(const char *op, QJsonObject fields) noexcept;

    CacheConnection(const CacheConnection &) = delete;
    CacheConnection &operator=(const CacheConnection &) = delete;

private:
    [[noreturn]] void fail(qint32 number, const QString &text, bool outcomeUnknown);
    // Throws what keeps a request from being sent now (no connection, another request
    // under way, a connection the server has given up on).
    void checkCanSend();
    // The answer to request id among the frames read so far; throws the server's error
    // for it, or fails the connection on a broken frame or a server that gives up.
    // The answer's parts taken out of it as they are read, where the caller wants them.
    struct Taken
    {
        std::vector<QStringList> *rows = nullptr; // an execute's or fetch's rows
        std::optional<QString> *resultText = nullptr;
    };
    // A member of the request that is JSON text already.
    struct RawMember
    {
        Wire::Field field;
        QByteArrayView json;
    };
    std::optional<QJsonObject> takeAnswer(qint64 id, Taken taken);
    // request(), with a member written already and parts of the answer taken out.
    QJsonObject exchange(const char *op, QJsonObject fields, const RawMember *raw, Taken taken);
    void keepGoodbye(const QByteArray &unread);
    // What waits for this socket in the kernel, asked without blocking.
    enum class KernelState { Nothing, Data, Closed };
    KernelState kernelState() const;
    QByteArray readFromKernel();
    QString timeLimitText() const;
    bool configureTls(const ConnectionString &target, const TlsSettings &tls, QString *error);
    // The steps of open(): the socket (and its handshake) within the connect limit, then
    // the namespace. waitForConnect answers why the connect failed, empty when it stands;
    // a refused certificate or handshake also in certificateWhy.
    bool connectSocket(const ConnectionString &target, const QString &waitText, const TlsSettings &tls,
                       QString *error, qint32 *errorNumber);
    QString waitForConnect(const ConnectionString &target, const QString &waitText, QSslSocket *secure,
                           QString *certificateWhy);
    bool openNamespace(const ConnectionString &target, const TlsSettings &tls, QString *error,
                       qint32 *errorNumber);
    // Once connected: the login ticket kept for this database and namespace, if any.
    void presentTicket(const QString &nameSpace);

    std::unique_ptr<QTcpSocket> m_socket;
    FrameReader m_reader;
    std::optional<ServerError> m_goodbye; // why the server gave up, until a request asks
    int m_timeoutMs;
    int m_connectTimeoutMs;
    bool m_open = false;
    // A request is waiting for its answer: a close meanwhile only aborts the socket,
    // the request sees it and ends.
    bool m_busy = false;
    qint64 m_nextId = 0;
    qint64 m_job = 0;
    QString m_databaseIdentity;
    QString m_ticketKey; // the database and namespace a login ticket belongs to
};

// Login tickets the servers handed out, one per database identity and namespace, for
// the life of the process. After a connect whose answer names the database, the ticket
// of that database goes out in a "ticket" request: any process of the same database
// takes it, and a server of another database never sees it.
namespace LoginTickets {
QString forDatabase(const QString &databaseIdentity, const QString &nameSpace);
// The ticket for the database the server at target named when last connected to, for
// tools and tests that connect by hand; "" when it named none or there is no ticket.
QString forTarget(const ConnectionString &target);
void forgetAll();
} // namespace LoginTickets
