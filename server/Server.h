#pragma once

#include "server/AddressBudget.h"
#include "server/AuditLog.h"
#include "server/ClassRegistry.h"
#include "server/DataFolder.h"
#include "server/FaultTable.h"
#include "server/JobServices.h"
#include "server/Listener.h"
#include "server/Namespace.h"
#include "server/ServerOptions.h"
#include "server/SideWork.h"
#include "server/Storage.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>

class Job;

// korvel-server: accepts connections, one job each, all on this thread. Slow work
// is never waited for: a held-back answer runs on a timer, printing and password
// proofs run beside the loop (SideWork) and come back to it with their result.
class Server : public QObject, public JobServices
{
    Q_OBJECT
public:
    explicit Server(ServerOptions options, QObject *parent = nullptr);
    ~Server() override;

    // Takes the storage (one server per data folder or database), opens the audit
    // table and every namespace (bringing older schemas up to date), creates the demo
    // namespace if asked, starts listening.
    bool start(QString *error);
    // What administration commands need without serving: the storage and the server
    // key (made when missing and no namespace needs the old one). start() does it too.
    bool prepareData(QString *error);
    // Where the namespaces and the audit are; valid after prepareData() or start().
    const Storage &storage() const { return *m_storage; }
    quint16 port() const override { return m_listener->serverPort(); }
    QHostAddress address() const { return m_listener->serverAddress(); }
    bool encrypted() const { return !m_options.tlsCertFile.isEmpty(); }
    AddressBudget &addresses() override { return m_addresses; }
    SideWork &sideWork() override { return *m_sideWork; }
    bool stopping() const override { return m_stopping; }

    // SIGTERM: takes no further connection or request and waits for the work in flight,
    // at most --stop-timeout; what is left then is let go (a print job is stored as
    // failed, a waiting client answered so). Then stopped().
    void stop();
    // After stopped(): ends the jobs and the work beside the loop and closes the
    // databases. Answers how many printer threads had to be left running (stuck where
    // no time limit reaches); the process should then end without running anything
    // more. The destructor does it too.
    int shutDown();

    const ServerOptions &options() const override { return m_options; }
    const ClassRegistry &classes() const override { return m_classes; }
    AuditLog &audit() override { return m_audit; }
    const QString &databaseIdentity() const override { return m_databaseIdentity; }
    FaultTable &faults() override { return m_faults; }
    // The namespace by (upper-case) name, opened on first use; nullptr and a reason
    // when it does not exist.
    Namespace *nameSpace(const QString &name, QString *error) override;
    // A new, empty namespace (tables, no data); nullptr and a reason when the name is
    // not valid or the namespace exists.
    Namespace *createNamespace(const QString &name, QString *error);
    // The namespaces of the storage by name; empty and *error when unreadable.
    QStringList namespaceNames(QString *error) const;
    // Administration beside a running server checks schemas but leaves the steps to
    // the server (Schema::Mode::CheckOnly).
    void setSchemaMode(Schema::Mode mode) { m_schemaMode = mode; }

Q_SIGNALS:
    void stopped();

private:
    void onConnection(QTcpSocket *socket);
    // The wait of stop() is over; left: the pieces of work it had to let go.
    void stopWaiting(int left);
    bool prepareStorage(QString *error);
    // The steps of start(): the audit and every namespace opened (and brought up to
    // date), then the listener.
    bool startData(QString *error);
    bool listen(QString *error);
    bool keyNeeded(const QStringList &names) const;
    Namespace *openNamespace(const QString &name, bool create, QString *error);
    bool setUpTls(QString *error);

    ServerOptions m_options;
    ClassRegistry m_classes;
    AuditLog m_audit;
    FaultTable m_faults;
    QByteArray m_secret;
    QString m_databaseIdentity;
    bool m_dataPrepared = false;
    Schema::Mode m_schemaMode = Schema::Mode::Update;
    std::optional<Storage> m_storage;
    StorageLock m_lock;
    AddressBudget m_addresses;
    // With --tls-cert it hands over connections once their handshake is done.
    std::unique_ptr<Listener> m_listener;
    std::map<QString, std::unique_ptr<Namespace>> m_namespaces;
    std::map<qint64, Job *> m_jobs;
    std::unique_ptr<SideWork> m_sideWork;
    bool m_stopping = false;
    bool m_stopped = false;
    bool m_shutDown = false;
};
