/*
 * Checks a korvel-server address the way a client starts, all against one deadline. It connects,
 * optionally over TLS, sends one connect request for a namespace and waits for the first framed
 * answer. configureTls prepares the socket before connecting. run then reads frames until one is
 * complete, the reader fails or time runs out, and puts the outcome into message either way.
 */
#include "server/HealthCheck.h"

#include "protocol/FrameReader.h"
#include "protocol/Wire.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace HealthCheck {

namespace {

bool configureTls(QSslSocket &socket, const Target &target, QString *message)
{
    // Each named file must exist. Empty names are skipped, so an unset CA or certificate is not an
    // error here.
    for (const QString &file : {target.caFile, target.certFile, target.keyFile}) {
        if (!file.isEmpty() && !QFileInfo::exists(file)) {
            *message = QStringLiteral("%1 fehlt.").arg(file);
            return false;
        }
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    if (target.caFile.isEmpty()) {
        // Whether the server answers, not whom to trust: no verification.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(target.caFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            *message = QStringLiteral("%1 enthält kein Zertifikat (PEM).").arg(target.caFile);
            return false;
        }
        // The given CAs replace the default ones, so only they are trusted for the server.
        configuration.setCaCertificates(authorities);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    if (!target.certFile.isEmpty()) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(target.certFile, QSsl::Pem);
        QFile keyFile(target.keyFile);
        // A certificate given without keyFile fails here, since an empty path cannot be opened.
        if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            *message = QStringLiteral("Client-Zertifikat %1 oder Schlüssel %2 nicht lesbar.")
                           .arg(target.certFile, target.keyFile);
            return false;
        }
        const QByteArray pem = keyFile.readAll();
        // The key is tried as RSA and then as EC; a key of another type ends in the message below.
        QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) {
            *message = QStringLiteral("%1 enthält keinen lesbaren privaten Schlüssel.").arg(target.keyFile);
            return false;
        }
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
    }
    socket.setSslConfiguration(configuration);
    return true;
}

} // namespace

bool run(const Target &target, QString *message)
{
    const QString where = QStringLiteral("%1:%2").arg(target.host).arg(target.port);
    QSslSocket socket;
    if (target.tls && !configureTls(socket, target, message))
        return false;
    const QDeadlineTimer deadline(target.timeoutMs);
    // One deadline covers connect, handshake and every read. At least 1 ms is passed, because an
    // expired deadline gives 0 and -1 would make Qt's waitFor calls wait without limit.
    const auto remaining = [&deadline]() { return int(qMax<qint64>(1, deadline.remainingTime())); };
    if (target.tls)
        socket.connectToHostEncrypted(target.host, target.port);
    else
        socket.connectToHost(target.host, target.port);
    if (!socket.waitForConnected(remaining())) {
        *message = QStringLiteral("%1 antwortet nicht: %2").arg(where, socket.errorString());
        return false;
    }
    if (target.tls && !socket.waitForEncrypted(remaining())) {
        *message = QStringLiteral("%1: TLS-Verbindung fehlgeschlagen: %2").arg(where, socket.errorString());
        return false;
    }
    // Request id 1: only one request is sent, so any decoded answer is taken as its reply.
    QJsonObject connect = Wire::request(1, Wire::Ops::Connect);
    Wire::put(connect, Wire::Fields::Namespace, target.nameSpace);
    socket.write(*Wire::encode(connect));
    FrameReader reader;
    for (;;) {
        // A complete frame is looked for before waiting, since one earlier read may have carried
        // it whole.
        if (const std::optional<QByteArray> payload = reader.next()) {
            const std::optional<QJsonObject> answer = Wire::decode(*payload);
            if (!answer) {
                *message =
                    QStringLiteral("%1 antwortet, aber nicht im Protokoll von korvel-server.").arg(where);
                return false;
            }
            // Any answer without an error field counts as healthy; its contents are not checked
            // further.
            if (answer->contains(QLatin1String(Wire::Error))) {
                const QJsonObject error = answer->value(QLatin1String(Wire::Error)).toObject();
                *message = QStringLiteral("%1 antwortet mit Fehler %2: %3")
                               .arg(where)
                               .arg(error.value(QLatin1String(Wire::Number)).toInt())
                               .arg(error.value(QLatin1String(Wire::Text)).toString());
                return false;
            }
            *message = QStringLiteral("%1 antwortet%2, Namensraum %3 offen.")
                           .arg(where, target.tls ? QStringLiteral(" (TLS)") : QString(), target.nameSpace);
            socket.disconnectFromHost();
            return true;
        }
        if (reader.failed()) {
            *message = QStringLiteral("%1 antwortet, aber nicht im Protokoll von korvel-server.").arg(where);
            return false;
        }
        // The expiry check also stops a server that keeps sending partial frames from holding the
        // loop past the deadline.
        if (deadline.hasExpired() || !socket.waitForReadyRead(remaining())) {
            *message = QStringLiteral("%1 nimmt die Verbindung an, antwortet aber nicht (%2).")
                           .arg(where, socket.errorString());
            return false;
        }
        reader.feed(socket.readAll());
    }
}

} // namespace HealthCheck
