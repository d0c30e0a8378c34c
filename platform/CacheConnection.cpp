/*
 * Carries requests to the server over a TCP or TLS socket, one at a time, and keeps the login
 * tickets the servers hand out for the life of the process. open() connects the socket within the
 * connect limit, sends the connect request, records which database the server named and then
 * presents any ticket kept for that database. Every request goes through exchange():
 * checkCanSend() first probes for a connection the server has dropped, then the frame is written
 * and frames are read into m_reader until takeAnswer() finds the one with the request's id.
 * Client-side failures go through fail(), which closes before throwing, so a broken connection is
 * never used again. Two process-wide maps guarded by ticketMutex hold the tickets and the database
 * each server last named.
 */
#include "platform/CacheConnection.h"

#include "platform/SettingsStore.h"
#include "platform/Waiting.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonValue>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <cerrno>
#include <climits>
#include <map>

#include <sys/socket.h>

namespace {

// Used when the request may already have reached the server, so the caller must not assume it was
// not carried out.
const QString kLostAfterSending =
    QStringLiteral("Die Verbindung zum Server wurde während der Anfrage unterbrochen. "
                   "Der Server hat die Anfrage möglicherweise ausgeführt.");
const QString kLostBeforeSending =
    QStringLiteral("Die Verbindung zum Server ist unterbrochen; die Anfrage wurde nicht gesendet.");

// Guards both tickets() and databasesByServer(); it is not recursive, so no function may call
// another that locks it while holding it.
QMutex ticketMutex;
std::map<QString, QString> &tickets()
{
    // A function-local static, so the map exists before its first use from any translation unit.
    static std::map<QString, QString> store;
    return store;
}

// A ticket belongs to the database that issued it (its identity, from the connect
// answer) and the namespace, whichever process of that database answers.
// The database each server named in its last connect answer, by address and port.
std::map<QString, QString> &databasesByServer()
{
    static std::map<QString, QString> store;
    return store;
}

QString serverKey(const ConnectionString &target)
{
    // The address is lower-cased, so the same host written in different case maps to one entry,
    // for example "|1972" appended to the address for port 1972.
    return target.address.toLower() + QLatin1Char('|') + QString::number(target.port);
}

QString ticketKey(const QString &databaseIdentity, const QString &nameSpace)
{
    // The namespace is upper-cased, so "user" and "USER" share one ticket.
    return databaseIdentity + QLatin1Char('|') + nameSpace.toUpper();
}

// Why a server certificate was not accepted, in the user's words.
QString certificateReason(const QSslError &error, const QString &address)
{
    // Only the first handshake error is passed in; the trust-related errors all map to one
    // sentence.
    switch (error.error()) {
    case QSslError::HostNameMismatch:
        return QStringLiteral("Das Zertifikat des Servers gilt nicht für „%1“.").arg(address);
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
        return QStringLiteral("Das Zertifikat des Servers stammt von keiner vertrauenswürdigen "
                              "Zertifizierungsstelle.");
    case QSslError::CertificateExpired:
        return QStringLiteral("Das Zertifikat des Servers ist abgelaufen.");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("Das Zertifikat des Servers ist noch nicht gültig.");
    case QSslError::CertificateRevoked:
        return QStringLiteral("Das Zertifikat des Servers wurde widerrufen.");
    case QSslError::NoPeerCertificate:
        return QStringLiteral("Der Server hat kein Zertifikat gesendet.");
    default:
        return QStringLiteral("Das Zertifikat des Servers wurde abgelehnt (%1).").arg(error.errorString());
    }
}

const QString kCancelledDuringCall =
    QStringLiteral("Die Anfrage wurde abgebrochen und die Verbindung zum Server getrennt. "
                   "Der Server hat die Anfrage möglicherweise ausgeführt.");

QString invalidAnswer(const QString &why)
{
    return QStringLiteral(
               "Der Server hat eine ungültige Antwort gesendet (%1). Die Verbindung wurde getrennt; "
               "der Server hat die Anfrage möglicherweise ausgeführt.")
        .arg(why);
}

QString secondsText(int ms)
{
    // Whole seconds print without a fraction (30000 gives "30"); otherwise one decimal with a
    // German comma (2500 gives "2,5").
    if (ms % 1000 == 0)
        return QString::number(ms / 1000);
    return QString::number(ms / 1000.0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

TlsSettings TlsSettings::fromStore()
{
    auto read = [](const char *key) {
        return SettingsStore::read(QStringLiteral("Cache Login"), QStringLiteral("Login"), QLatin1String(key))
            .trimmed();
    };
    TlsSettings tls;
    // Only the exact text "1", after trimming, turns TLS on; any other value leaves it off.
    tls.enabled = read("TLS") == QLatin1String("1");
    tls.caFile = read("TLSCA");
    tls.certFile = read("TLSCert");
    tls.keyFile = read("TLSKey");
    return tls;
}

QString LoginTickets::forDatabase(const QString &databaseIdentity, const QString &nameSpace)
{
    // A server that named no database never matches a ticket, even if one was stored under an
    // empty identity.
    if (databaseIdentity.isEmpty())
        return QString();
    QMutexLocker lock(&ticketMutex);
    const auto it = tickets().find(ticketKey(databaseIdentity, nameSpace));
    return it == tickets().end() ? QString() : it->second;
}

QString LoginTickets::forTarget(const ConnectionString &target)
{
    QString identity;
    {
        QMutexLocker lock(&ticketMutex);
        // An entry may hold an empty identity when that server named no database; forDatabase()
        // then returns an empty ticket.
        const auto it = databasesByServer().find(serverKey(target));
        if (it == databasesByServer().end())
            return QString();
        identity = it->second;
    }
    // The lock is released before this call because forDatabase() takes the same non-recursive
    // mutex.
    return forDatabase(identity, target.nameSpace);
}

void LoginTickets::forgetAll()
{
    QMutexLocker lock(&ticketMutex);
    tickets().clear();
    databasesByServer().clear();
}

CacheConnection::CacheConnection(int timeoutMs, int connectTimeoutMs)
    : m_timeoutMs(timeoutMs), m_connectTimeoutMs(connectTimeoutMs)
{
}

CacheConnection::~CacheConnection()
{
    // Aborts the socket, so destroying the object never leaves a connection behind.
    close();
}

bool CacheConnection::configureTls(const ConnectionString &target, const TlsSettings &tls, QString *error)
{
    const QString where =
        QStringLiteral("Verschlüsselte Verbindung zu %1 (Port %2): ").arg(target.address).arg(target.port);
    if (!QSslSocket::supportsSsl()) {
        *error = where + QStringLiteral("TLS ist auf diesem Rechner nicht verfügbar (OpenSSL fehlt).");
        return false;
    }
    // Starts from the default configuration, so without TLSCA the system's certificate authorities
    // stay in force.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!tls.caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(tls.caFile, QSsl::Pem);
        // An unreadable or empty PEM file yields no certificates and fails here, rather than
        // silently trusting nothing.
        if (authorities.isEmpty()) {
            *error =
                where +
                QStringLiteral("Die Zertifizierungsstelle „%1“ (TLSCA) ist nicht lesbar.").arg(tls.caFile);
            return false;
        }
        configuration.setCaCertificates(authorities);
    }
    if (!tls.certFile.isEmpty()) {
        const QList<QSslCertificate> own = QSslCertificate::fromPath(tls.certFile, QSsl::Pem);
        QFile keyFile(tls.keyFile);
        // An unreadable key file gives an empty buffer, which makes both key attempts null and
        // ends in the error below.
        const QByteArray pem = keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
        QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
        // The key is tried as RSA first and then as EC, so either kind of PEM key is accepted.
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (own.isEmpty() || key.isNull()) {
            *error =
                where + QStringLiteral("Client-Zertifikat „%1“ oder Schlüssel „%2“ (TLSCert, TLSKey) ist "
                                       "nicht lesbar.")
                            .arg(tls.certFile, tls.keyFile);
            return false;
        }
        configuration.setLocalCertificateChain(own);
        configuration.setPrivateKey(key);
    }
    // Only valid when connectSocket() has just created a QSslSocket; it is called only on that
    // path.
    static_cast<QSslSocket *>(m_socket.get())->setSslConfiguration(configuration);
    return true;
}

bool CacheConnection::open(const ConnectionString &target, const QString &waitText, QString *error,
                           const TlsSettings &tls, qint32 *errorNumber)
{
    qint32 ignoredNumber = 0;
    // Lets callers pass no errorNumber without every assignment below having to check for null.
    if (!errorNumber)
        errorNumber = &ignoredNumber;
    *errorNumber = ClientError::NotConnected;
    // A fresh reader and an empty goodbye keep half-read frames or an old server's reason from
    // leaking into this connection.
    m_reader = FrameReader(); // nothing of an earlier connection carries over
    m_goodbye.reset();
    if (!connectSocket(target, waitText, tls, error, errorNumber))
        return false;
    // Request and answer go one at a time: do not let small frames wait.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Set before openNamespace() because its requests go through checkCanSend(), which refuses to
    // send while m_open is false.
    m_open = true;
    return openNamespace(target, tls, error, errorNumber);
}

bool CacheConnection::connectSocket(const ConnectionString &target, const QString &waitText,
                                    const TlsSettings &tls, QString *error, qint32 *errorNumber)
{
    QSslSocket *secure = nullptr;
    if (tls.enabled) {
        m_socket = std::make_unique<QSslSocket>();
        secure = static_cast<QSslSocket *>(m_socket.get());
        if (!configureTls(target, tls, error)) {
            m_socket.reset();
            *errorNumber = ClientError::TlsRefused;
            return false;
        }
    } else {
        m_socket = std::make_unique<QTcpSocket>();
    }
    QString certificateWhy;
    const QString why = waitForConnect(target, waitText, secure, &certificateWhy);
    // A certificate or handshake reason takes precedence over the plain socket error and is
    // reported as TlsRefused; a plain unreachable server keeps the NotConnected number open()
    // preset.
    if (!certificateWhy.isEmpty()) {
        *error = QStringLiteral("Verschlüsselte Verbindung zu %1 (Port %2): %3")
                     .arg(target.address)
                     .arg(target.port)
                     .arg(certificateWhy);
        *errorNumber = ClientError::TlsRefused;
    } else if (!why.isEmpty()) {
        *error = QStringLiteral("Der Server %1 (Port %2) ist nicht erreichbar: %3")
                     .arg(target.address)
                     .arg(target.port)
                     .arg(why);
    } else {
        return true;
    }
    // On any failure the socket is dropped, so a later open() always starts with a new one.
    m_socket->abort();
    m_socket.reset();
    return false;
}

QString CacheConnection::waitForConnect(const ConnectionString &target, const QString &waitText,
                                        QSslSocket *secure, QString *certificateWhy)
{
    // The connect has a limit of its own: an address that does not answer is known to
    // be wrong long before a slow call would be. With TLS the handshake belongs to the
    // connect.
    Waiting::Wait wait(waitText);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::connected);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::stateChanged);
    wait.wakeOn(m_socket.get(), &QAbstractSocket::errorOccurred);
    if (secure)
        wait.wakeOn(secure, &QSslSocket::encrypted);
    // The deadline starts before the connect call, so name lookup, TCP connect and TLS handshake
    // together share one limit.
    const QDeadlineTimer deadline(m_connectTimeoutMs);
    if (secure)
        secure->connectToHostEncrypted(target.address, target.port);
    else
        m_socket->connectToHost(target.address, target.port);
    for (;;) {
        // State is checked before every wait, so a connect that completes before the first wait is
        // still seen; with TLS the socket must also be encrypted.
        if (m_socket->state() == QAbstractSocket::ConnectedState && (!secure || secure->isEncrypted()))
            return QString();
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            const QString why = m_socket->errorString();
            // A handshake error list names the exact certificate problem; failing that, a
            // handshake failure or a closed remote host during TLS is treated as the server
            // refusing the handshake.
            if (secure && !secure->sslHandshakeErrors().isEmpty())
                *certificateWhy = certificateReason(secure->sslHandshakeErrors().front(), target.address);
            else if (secure && (secure->error() == QAbstractSocket::SslHandshakeFailedError ||
                                secure->error() == QAbstractSocket::RemoteHostClosedError))
                *certificateWhy = QStringLiteral("Der Server hat den Aufbau abgelehnt (%1).").arg(why);
            // The socket's own error text is returned as well, so the caller always gets a
            // non-empty reason on failure.
            return why;
        }
        switch (wait.until(deadline)) {
        case Waiting::Result::Cancelled:
            return QStringLiteral("Verbindungsaufbau abgebrochen");
        case Waiting::Result::TimedOut:
            return QStringLiteral("keine Antwort innerhalb von %1 Sekunden")
                .arg(secondsText(m_connectTimeoutMs));
        case Waiting::Result::Woken:
            break;
        }
    }
}

bool CacheConnection::openNamespace(const ConnectionString &target, const TlsSettings &tls, QString *error,
                                    qint32 *errorNumber)
{
    try {
        QJsonObject fields;
        Wire::put(fields, Wire::Fields::Namespace, target.nameSpace);
        // Throws ServerError on any failure; the catch below turns it into the error text and
        // number open() promises.
        const QJsonObject answer = request(Wire::Ops::Connect, fields);
        const QJsonObject info = answer.value(QLatin1String(Wire::Result)).toObject();
        m_job = Wire::get(info, Wire::Fields::Job).toInteger();
        m_databaseIdentity = Wire::get(info, Wire::Fields::Database).toString();
        // A server that names no database (an older one) gets no ticket, and keeps
        // none of its logins for later connections.
        m_ticketKey =
            m_databaseIdentity.isEmpty() ? QString() : ticketKey(m_databaseIdentity, target.nameSpace);
        {
            QMutexLocker lock(&ticketMutex);
            // Recorded even when the identity is empty, so forTarget() then finds that this server
            // names no database.
            databasesByServer()[serverKey(target)] = m_databaseIdentity;
        }
        presentTicket(target.nameSpace);
    } catch (const ServerError &e) {
        *error = e.text;
        *errorNumber = e.number;
        // With TLS 1.3 a server that wants a client certificate says no only now.
        if (tls.enabled && (e.number == ClientError::ConnectionLost || e.number == ClientError::BadAnswer)) {
            *error =
                QStringLiteral("Verschlüsselte Verbindung zu %1 (Port %2): Der Server hat die Verbindung "
                               "abgelehnt; er verlangt wohl ein Client-Zertifikat (TLSCert, TLSKey), das "
                               "fehlt oder nicht anerkannt wird.")
                    .arg(target.address)
                    .arg(target.port);
            *errorNumber = ClientError::TlsRefused;
        }
        // Leaves the connection closed after any failure of the connect step.
        close();
        return false;
    }
    return true;
}

void CacheConnection::presentTicket(const QString &nameSpace)
{
    // Only now that the server has named its database: a server of another database
    // never sees the ticket.
    const QString ticket = LoginTickets::forDatabase(m_databaseIdentity, nameSpace);
    // Without a stored ticket no request is sent, and the job stays unauthenticated until a login.
    if (ticket.isEmpty())
        return;
    QJsonObject fields;
    fields.insert(QLatin1String(Wire::Ticket), ticket);
    try {
        request(Wire::Ops::Ticket, fields);
    } catch (const ServerError &) {
        // A server that refuses it leaves the job a stranger, as a stale ticket does;
        // the login asks again. A lost connection is the connect's failure.
        if (!m_open)
            throw;
    }
}

bool CacheConnection::probe()
{
    if (!m_open)
        return false;
    if (m_busy)
        return true; // a request is under way; its own wait watches the socket
    // Between calls the server speaks only to give up on the connection (idle limit,
    // connection cap), and its close may not have been seen yet: anything waiting to
    // be read means the connection is over. Qt has seen it if the event loop ran since;
    // otherwise the kernel is asked, without waiting.
    bool over = m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesAvailable() > 0;
    // Drains Qt's buffer in every case, so those bytes can be searched for the server's goodbye
    // below.
    QByteArray unread = m_socket->readAll();
    if (!over) {
        const KernelState kernel = kernelState();
        // Encrypted, waiting bytes may be the protocol's own housekeeping (a session
        // ticket); there only a close counts.
        const bool encrypted = qobject_cast<QSslSocket *>(m_socket.get()) != nullptr;
        // For a plain socket any waiting byte means the server spoke unasked and so gave up; for
        // TLS only a kernel-reported close counts.
        over = kernel == KernelState::Closed || (kernel == KernelState::Data && !encrypted);
        // Raw bytes of an encrypted socket are TLS records, not frames, so they are read from the
        // kernel only for a plain socket.
        if (over && !encrypted)
            unread += readFromKernel();
    }
    if (over) {
        keepGoodbye(unread);
        close();
    }
    return m_open;
}

CacheConnection::KernelState CacheConnection::kernelState() const
{
    char byte;
    // Peeks one byte without blocking and without removing it from the socket.
    const ssize_t n = ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return KernelState::Data;
    // A zero-length read is the peer's orderly close.
    if (n == 0)
        return KernelState::Closed;
    // EAGAIN, EWOULDBLOCK and EINTR only mean nothing is there yet; any other error is treated as
    // a closed connection.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? KernelState::Nothing
                                                                     : KernelState::Closed;
}

QByteArray CacheConnection::readFromKernel()
{
    // The connection is given up after this, so Qt's own buffer no longer matters.
    QByteArray bytes;
    char buffer[4096];
    // At most 16 reads of 4096 bytes, so at most 64 KiB is collected, and the loop stops at the
    // first empty or failed read.
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(int(m_socket->socketDescriptor()), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

void CacheConnection::keepGoodbye(const QByteArray &unread)
{
    // The server says why it gives up as an answer without a request (id 0); keep that
    // reason for the request that now cannot be sent.
    FrameReader reader;
    // A broken frame stream gives no reason, and the caller then falls back to the generic
    // lost-connection error.
    if (!reader.feed(unread))
        return;
    while (std::optional<QByteArray> payload = reader.next()) {
        const std::optional<QJsonObject> answer = Wire::decode(*payload);
        // Only unsolicited frames (id 0) can carry the goodbye; answers to earlier requests are
        // skipped.
        if (!answer || Wire::requestId(*answer) != 0)
            continue;
        const QJsonObject error = answer->value(QLatin1String(Wire::Error)).toObject();
        if (!error.isEmpty()) {
            // The first goodbye found is kept, with a note that the pending request was not sent.
            m_goodbye = ServerError(error.value(QLatin1String(Wire::Number)).toInt(),
                                    error.value(QLatin1String(Wire::Text)).toString() +
                                        QStringLiteral(" Die Anfrage wurde nicht gesendet."));
            return;
        }
    }
}

void CacheConnection::close()
{
    m_open = false;
    m_job = 0;
    if (m_socket) {
        m_socket->abort();
        // While a request waits, its exchange() loop still holds a raw pointer to the socket, so
        // the socket is only aborted here and Busy's destructor frees it.
        if (!m_busy)
            m_socket.reset();
    }
}

void CacheConnection::fail(qint32 number, const QString &text, bool outcomeUnknown)
{
    // Closing before throwing keeps every client failure from leaving a usable-looking connection.
    close();
    throw ServerError(number, text, outcomeUnknown);
}

QString CacheConnection::timeLimitText() const
{
    return secondsText(m_timeoutMs);
}

void CacheConnection::checkCanSend()
{
    if (!m_open)
        throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
    if (m_busy) {
        // Something ran while this connection waited for an answer (a window opened by a
        // timer): a second request now would take the first one's answer.
        throw ServerError(
            ClientError::Busy,
            QStringLiteral("Es läuft bereits eine Anfrage an den Server; die neue wurde nicht gesendet."));
    }
    if (!probe()) {
        // The goodbye is handed out once and then cleared, so a second attempt gets the generic
        // lost-connection error.
        if (m_goodbye) {
            const ServerError reason = *m_goodbye;
            m_goodbye.reset();
            throw reason;
        }
        // Not sent, so the request certainly was not carried out (outcomeUnknown false).
        throw ServerError(ClientError::ConnectionLost, kLostBeforeSending, false);
    }
}

std::optional<QJsonObject> CacheConnection::takeAnswer(qint64 id, Taken taken)
{
    while (std::optional<QByteArray> payload = m_reader.next()) {
        QString why;
        // A late answer's rows or text are replaced by those of the answer asked for.
        const std::optional<QJsonObject> answer =
            taken.rows         ? Wire::decodeWithRows(*payload, *taken.rows, &why)
            : taken.resultText ? Wire::decodeWithResultText(*payload, *taken.resultText, &why)
                               : Wire::decode(*payload, &why);
        if (!answer)
            fail(ClientError::BadAnswer, invalidAnswer(why), true);
        const qint64 answerId = Wire::requestId(*answer);
        const QJsonObject error = answer->value(QLatin1String(Wire::Error)).toObject();
        // An id-0 error is the server ending the whole connection, so fail() closes even though it
        // arrived while this request waited.
        if (answerId == 0 && !error.isEmpty()) {
            // The server gives up on the whole connection (bad frame, idle, full).
            fail(error.value(QLatin1String(Wire::Number)).toInt(),
                 error.value(QLatin1String(Wire::Text)).toString() +
                     QStringLiteral(
                         " Der Server hat die Verbindung getrennt; er hat die Anfrage möglicherweise "
                         "ausgeführt."),
                 true);
        }
        // Frames with another id are dropped and the loop reads on until this id or the end of the
        // buffered frames.
        if (answerId != id)
            continue; // the late answer of an earlier request
        // The server's own error for this request is thrown without closing: the connection stays
        // usable.
        if (!error.isEmpty())
            throw ServerError(error.value(QLatin1String(Wire::Number)).toInt(),
                              error.value(QLatin1String(Wire::Text)).toString());
        // A login hands out a ticket for the connections to come.
        if (const QString ticket = answer->value(QLatin1String(Wire::Ticket)).toString();
            !ticket.isEmpty() && !m_ticketKey.isEmpty()) {
            QMutexLocker lock(&ticketMutex);
            tickets()[m_ticketKey] = ticket;
        }
        return *answer;
    }
    // No complete matching frame yet; the caller waits for more bytes and asks again.
    return std::nullopt;
}

QJsonObject CacheConnection::request(const char *op, QJsonObject fields)
{
    return exchange(op, std::move(fields), nullptr, {});
}

QJsonObject CacheConnection::request(const char *op, QJsonObject fields, std::vector<QStringList> &rows)
{
    return exchange(op, std::move(fields), nullptr, {.rows = &rows});
}

QJsonObject CacheConnection::request(const char *op, QJsonObject fields, Wire::Field member,
                                     QByteArrayView json, std::optional<QString> &resultText)
{
    const RawMember raw{member, json};
    return exchange(op, std::move(fields), &raw, {.resultText = &resultText});
}

QJsonObject CacheConnection::exchange(const char *op, QJsonObject fields, const RawMember *raw, Taken taken)
{
    checkCanSend();

    // Ids start at 1 and only grow, so 0 is never a request's id and stays free for the server's
    // unsolicited frames.
    const qint64 id = ++m_nextId;
    fields.insert(QLatin1String(Wire::Id), id);
    fields.insert(QLatin1String(Wire::Op), QLatin1String(op));
    const std::optional<QByteArray> frame =
        raw ? Wire::encode(fields, raw->field, raw->json) : Wire::encode(fields);
    // Wire::encode gives nothing when the frame would exceed the size limit; nothing has been
    // written, so the connection stays open.
    if (!frame)
        throw ServerError(
            ClientError::RequestTooLarge,
            QStringLiteral("Die Anfrage ist zu groß (höchstens 16 MiB); sie wurde nicht gesendet."));

    // One deadline covers both writing the request and reading its answer.
    const QDeadlineTimer deadline(m_timeoutMs);
    const QString timedOut =
        QStringLiteral("Der Server hat nicht innerhalb von %1 Sekunden geantwortet. Die Verbindung "
                       "wurde getrennt; der Server hat die Anfrage möglicherweise ausgeführt.")
            .arg(timeLimitText());

    // The window keeps working while we wait; a close from outside (the program
    // ending) only aborts the socket, which this loop then sees.
    struct Busy
    {
        CacheConnection *self;
        // Busy marks the request as running for its whole scope; on every exit, including a throw,
        // the destructor clears the flag and frees a socket that close() only aborted meanwhile.
        explicit Busy(CacheConnection *c) : self(c) { self->m_busy = true; }
        ~Busy()
        {
            self->m_busy = false;
            if (!self->m_open)
                self->m_socket.reset();
        }
    } busy(this);
    // Kept as a raw pointer, which stays valid because close() does not free the socket while
    // m_busy is set.
    QTcpSocket *socket = m_socket.get();
    Waiting::Wait wait(QStringLiteral("Warte auf Antwort des Servers …"));
    wait.wakeOn(socket, &QIODevice::readyRead);
    wait.wakeOn(socket, &QIODevice::bytesWritten);
    wait.wakeOn(socket, &QAbstractSocket::stateChanged);
    wait.wakeOn(socket, &QAbstractSocket::errorOccurred);
    auto waitOnce = [&] {
        switch (wait.until(deadline)) {
        case Waiting::Result::Cancelled:
            // fail() never returns, so these cases do not fall through.
            fail(ClientError::Cancelled, kCancelledDuringCall, true);
        case Waiting::Result::TimedOut:
            fail(ClientError::TimedOut, timedOut, true);
        case Waiting::Result::Woken:
            break;
        }
        // A close from outside during the wait shows up here as m_open being false.
        if (!m_open)
            fail(ClientError::ConnectionLost, kLostAfterSending, true);
    };

    // From the first byte on, the server may carry the request out.
    socket->write(*frame);
    socket->flush();
    // Waits until the whole frame has left Qt's buffer, failing if the connection drops meanwhile.
    while (socket->bytesToWrite() > 0) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            fail(ClientError::ConnectionLost, kLostAfterSending, true);
        waitOnce();
    }

    for (;;) {
        // Bytes are fed before looking for the answer, so an answer already buffered is returned
        // without waiting.
        if (socket->bytesAvailable() > 0 && !m_reader.feed(socket->readAll()))
            fail(ClientError::BadAnswer, invalidAnswer(m_reader.errorString()), true);
        if (std::optional<QJsonObject> answer = takeAnswer(id, taken))
            return *answer;
        // A disconnected socket with no bytes left means the answer can no longer arrive; bytes
        // still buffered are read first.
        if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            fail(ClientError::ConnectionLost, kLostAfterSending, true);
        waitOnce();
    }
}

void CacheConnection::post(const char *op, QJsonObject fields) noexcept
{
    try {
        if (!m_open || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // A request id is still used, so ids stay unique across posted and awaited requests.
        fields.insert(QLatin1String(Wire::Id), ++m_nextId);
        fields.insert(QLatin1String(Wire::Op), QLatin1String(op));
        // Tells the server to send no answer, since nothing will read one.
        fields.insert(QLatin1String(Wire::NoReply), true);
        if (const std::optional<QByteArray> frame = Wire::encode(fields)) {
            m_socket->write(*frame);
            m_socket->flush();
        }
    } catch (...) {
        // Releasing is a courtesy to the server; nothing depends on it.
    }
}
