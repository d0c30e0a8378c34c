#pragma once

#include "protocol/FaultSpec.h"
#include "protocol/FrameReader.h"
#include "server/AuditLog.h"
#include "server/ClassRegistry.h"
#include "server/m/MInterpreter.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>

class Server;

// Company, branch, user and location as ^%XTT recorded them.
struct JobContext
{
    QString company;
    QString branch;
    QString user;
    QString location;
};

// One connection: a server job with its number ($J), locals, open objects and
// result sets. Requests are handled one after another in the order they came.
class Job : public QObject
{
    Q_OBJECT
public:
    Job(Server &server, QTcpSocket *socket, qint64 number);
    ~Job() override;

    qint64 number() const { return m_m.number; }
    Server &server() { return m_server; }
    Namespace *nameSpace() { return m_namespace; }
    MJob &m() { return m_m; }
    JobContext &context() { return m_context; }

    // Runs one M command line in this job (globals of its namespace, routines of the
    // registry) inside one transaction.
    MOutcome runM(const QString &line);

Q_SIGNALS:
    void finished(Job *job);

private:
    struct ResultSetState
    {
        const ServerClass *serverClass = nullptr;
        QString query;
        bool executed = false;
        std::vector<QStringList> rows;
        size_t cursor = 0;
    };
    struct Reply
    {
        QJsonObject message;
        std::optional<FaultSpec> fault;
        bool silent = false; // release: no answer
    };

    void onReadyRead();
    void onDisconnected();
    void processPending();
    void handleFrame(const QByteArray &payload);
    QJsonObject dispatch(const QString &op, const QJsonObject &request, AuditEntry &audit, bool &audited,
                         bool &silent);
    void checkFault(const QString &op, AuditEntry &audit);
    void send(const QJsonObject &message);
    void closeWithError(qint32 number, const QString &text);
    void restartIdleTimer();
    void writeAudit(AuditEntry &audit);

    ServerInstance &instance(const QJsonObject &request);
    ResultSetState &resultSet(const QJsonObject &request);
    qint64 addHandle();
    const ServerClass &serverClass(const QString &name);

    Server &m_server;
    QPointer<QTcpSocket> m_socket;
    FrameReader m_reader;
    std::deque<QByteArray> m_pending;
    bool m_busy = false;     // an answer is being held back (delay fault)
    bool m_closing = false;  // no more requests are handled
    bool m_finished = false; // finished() was emitted
    QTimer m_idleTimer;
    std::optional<FaultSpec> m_fault; // matched by the request being handled

    Namespace *m_namespace = nullptr;
    MJob m_m;
    JobContext m_context;
    qint64 m_nextHandle = 0;
    std::map<qint64, ServerInstance> m_objects;
    std::map<qint64, ResultSetState> m_resultSets;
};
