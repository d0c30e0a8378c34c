#pragma once

#include "server/AuditLog.h"
#include "server/ClassRegistry.h"
#include "server/FaultTable.h"
#include "server/Namespace.h"
#include "server/ServerOptions.h"

#include <QObject>
#include <QTcpServer>

#include <map>
#include <memory>

class Job;

// korvel-server: accepts connections, one job each, all on this thread. Slow work
// is never waited for: a held-back answer runs on a timer.
class Server : public QObject
{
    Q_OBJECT
public:
    explicit Server(ServerOptions options, QObject *parent = nullptr);
    ~Server() override;

    // Opens the audit table, creates the demo namespace if asked, starts listening.
    bool start(QString *error);
    quint16 port() const { return m_listener->serverPort(); }
    QHostAddress address() const { return m_listener->serverAddress(); }
    bool encrypted() const { return !m_options.tlsCertFile.isEmpty(); }

    const ServerOptions &options() const { return m_options; }
    const ClassRegistry &classes() const { return m_classes; }
    AuditLog &audit() { return m_audit; }
    FaultTable &faults() { return m_faults; }
    // DATA/server.key: the secret password lookup keys are derived with.
    static QString secretPath(const QString &dataDir);
    // The namespace by (upper-case) name, opened on first use; nullptr and a reason
    // when it does not exist.
    Namespace *nameSpace(const QString &name, QString *error);

private:
    void onNewConnection();
    Namespace *openNamespace(const QString &name, bool create, QString *error);
    bool setUpTls(QString *error);

    ServerOptions m_options;
    ClassRegistry m_classes;
    AuditLog m_audit;
    FaultTable m_faults;
    QByteArray m_secret;
    // A QSslServer with --tls-cert: it hands over connections once their handshake is done.
    std::unique_ptr<QTcpServer> m_listener;
    std::map<QString, std::unique_ptr<Namespace>> m_namespaces;
    std::map<qint64, Job *> m_jobs;
    qint64 m_nextJob = 1;
};
