#include "server/Server.h"

#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"
#include "server/Credentials.h"
#include "server/Job.h"
#include "server/RefusalLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

Server::Server(ServerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_addresses(m_options.limits, m_options.maxConnections)
{
    registerServerClasses(m_classes);
    if (m_options.testClasses)
        registerTestClasses(m_classes);
}

Server::~Server()
{
    // Jobs refer to the namespaces and the audit; they go first.
    if (m_listener)
        m_listener->close();
    const auto jobs = m_jobs;
    m_jobs.clear();
    for (const auto &[number, job] : jobs)
        delete job;
    m_namespaces.clear();
}

bool Server::start(QString *error)
{
    if (!m_audit.open(AuditLog::filePath(m_options.dataDir), error))
        return false;
    m_audit.setMaxRowLength(m_options.limits.maxAuditRowLength);
    m_nextJob = m_audit.lastJob() + 1;
    m_secret = Credentials::loadOrCreateSecret(secretPath(m_options.dataDir), error);
    if (m_secret.isEmpty())
        return false;
    if (m_options.demo) {
        const QString name = QStringLiteral("KORVEL");
        const bool missing = !QFileInfo::exists(Namespace::filePath(m_options.dataDir, name));
        if (!openNamespace(name, missing, error))
            return false;
    }
    m_listener = std::make_unique<Listener>(m_addresses, m_options.limits);
    if (encrypted() && !setUpTls(error))
        return false;
    connect(m_listener.get(), &Listener::readyConnection, this, &Server::onConnection);
    if (!m_listener->listen(m_options.address, m_options.port)) {
        *error = QStringLiteral("%1:%2 lässt sich nicht belegen: %3")
                     .arg(m_options.address.toString())
                     .arg(m_options.port)
                     .arg(m_listener->errorString());
        return false;
    }
    return true;
}

bool Server::setUpTls(QString *error)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS ist nicht verfügbar (OpenSSL fehlt?).");
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_options.tlsCertFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 enthält kein Zertifikat (PEM).").arg(m_options.tlsCertFile);
        return false;
    }
    QFile keyFile(m_options.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 ist nicht lesbar: %2").arg(m_options.tlsKeyFile, keyFile.errorString());
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("%1 enthält keinen lesbaren privaten Schlüssel (PEM, RSA oder EC, ohne "
                                "Passphrase).")
                     .arg(m_options.tlsKeyFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    if (!m_options.tlsClientCaFile.isEmpty()) {
        const QList<QSslCertificate> authorities =
            QSslCertificate::fromPath(m_options.tlsClientCaFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            *error = QStringLiteral("%1 enthält kein Zertifikat (PEM).").arg(m_options.tlsClientCaFile);
            return false;
        }
        configuration.setCaCertificates(authorities);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    } else {
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    m_listener->setTls(configuration);
    return true;
}

QString Server::secretPath(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("server.key"));
}

Namespace *Server::nameSpace(const QString &name, QString *error)
{
    auto it = m_namespaces.find(name);
    if (it != m_namespaces.end())
        return it->second.get();
    return openNamespace(name, false, error);
}

Namespace *Server::openNamespace(const QString &name, bool create, QString *error)
{
    if (!Namespace::isValidName(name)) {
        *error = QStringLiteral("Namensraum %1 ist unbekannt").arg(name);
        return nullptr;
    }
    auto ns = std::make_unique<Namespace>(name, Namespace::filePath(m_options.dataDir, name));
    ns->setSecret(m_secret);
    if (!ns->open(create, error))
        return nullptr;
    try {
        // Schema and demo data go in as one transaction; a new namespace that fails
        // here is removed, so the next start creates it again.
        ns->database().transaction();
        m_classes.prepare(*ns, create && m_options.demo);
        if (!ns->database().commit())
            throw CallFailure{ErrorNumber::Internal,
                              QStringLiteral("Namensraum %1: Commit fehlgeschlagen").arg(name)};
    } catch (const CallFailure &failure) {
        ns->database().rollback();
        *error = failure.text;
        if (create) {
            const QString path = Namespace::filePath(m_options.dataDir, name);
            ns.reset();
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(path + QLatin1String(suffix));
        }
        return nullptr;
    }
    Namespace *opened = ns.get();
    m_namespaces[name] = std::move(ns);
    return opened;
}

void Server::onConnection(QTcpSocket *socket)
{
    const QString key = AddressBudget::keyOf(socket->peerAddress());
    QString refusal;
    if (int(m_jobs.size()) >= m_options.maxConnections)
        refusal = QStringLiteral("Der Server nimmt keine weiteren Verbindungen an (höchstens %1).")
                      .arg(m_options.maxConnections);
    else if (!m_addresses.admitsConnection(key))
        refusal = QStringLiteral("Der Server nimmt von dieser Adresse keine weiteren Verbindungen an "
                                 "(höchstens %1 je Adresse).")
                      .arg(m_options.limits.maxPerAddress);
    if (!refusal.isEmpty()) {
        logRefusal(key, refusal);
        if (const auto frame = Wire::encode(Wire::errorAnswer(0, ErrorNumber::TooManyConnections, refusal)))
            socket->write(*frame);
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        return;
    }
    const qint64 number = m_nextJob++;
    auto *job = new Job(*this, socket, number);
    m_jobs[number] = job;
    m_addresses.addConnection(key);
    connect(job, &Job::finished, this, [this, key](Job *finished) {
        m_jobs.erase(finished->number());
        m_addresses.removeConnection(key);
        finished->deleteLater();
    });
}
