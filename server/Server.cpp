#include "server/Server.h"

#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"
#include "server/Job.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

Server::Server(ServerOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    registerServerClasses(m_classes);
    if (m_options.testClasses)
        registerTestClasses(m_classes);
    connect(&m_listener, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

Server::~Server()
{
    // Jobs refer to the namespaces and the audit; they go first.
    m_listener.close();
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
    m_nextJob = m_audit.lastJob() + 1;
    if (m_options.demo) {
        const QString name = QStringLiteral("KORVEL");
        const bool missing = !QFileInfo::exists(Namespace::filePath(m_options.dataDir, name));
        if (!openNamespace(name, missing, error))
            return false;
    }
    if (!m_listener.listen(m_options.address, m_options.port)) {
        *error = QStringLiteral("%1:%2 lässt sich nicht belegen: %3")
                     .arg(m_options.address.toString())
                     .arg(m_options.port)
                     .arg(m_listener.errorString());
        return false;
    }
    return true;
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

void Server::onNewConnection()
{
    while (QTcpSocket *socket = m_listener.nextPendingConnection()) {
        if (int(m_jobs.size()) >= m_options.maxConnections) {
            if (const auto frame = Wire::encode(Wire::errorAnswer(
                    0, ErrorNumber::TooManyConnections,
                    QStringLiteral("Der Server nimmt keine weiteren Verbindungen an (höchstens %1).")
                        .arg(m_options.maxConnections))))
                socket->write(*frame);
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
            continue;
        }
        const qint64 number = m_nextJob++;
        auto *job = new Job(*this, socket, number);
        m_jobs[number] = job;
        connect(job, &Job::finished, this, [this](Job *finished) {
            m_jobs.erase(finished->number());
            finished->deleteLater();
        });
    }
}
