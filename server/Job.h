#pragma once

#include "protocol/FaultSpec.h"
#include "protocol/FrameReader.h"
#include "protocol/Json.h"
#include "server/AuditLog.h"
#include "server/ClassRegistry.h"
#include "server/Identity.h"
#include "server/SideWork.h"
#include "server/m/MInterpreter.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class JobServices;

// Company, branch, user and location as ^%XTT recorded them: what the client declared.
// Who the job is comes from its login (Job::identity()).
struct JobContext
{
    QString company;
    QString branch;
    QString user;
    QString location;
};

// One connection: a server job with its number ($J), locals, open objects and
// result sets. Requests are handled one after another in the order they came. A job
// reads its next request only when its answers so far have been taken (below
// ConnectionLimits::maxUnsentBytes) and none is held back or waits for work beside
// the loop (printing, a password proof: SideWork), so its answers keep their order
// while the other jobs go on, and a peer that does not read its answers stops being
// read. A job whose peer leaves while its answer waits ends once the work is done and
// its states and audit are written. Until it logs in, a job is a stranger on a small
// budget: small frames, a time to log in, few refused requests in a row.
class Job : public QObject
{
    Q_OBJECT
public:
    Job(JobServices &server, QTcpSocket *socket, qint64 number);
    ~Job() override;

    qint64 number() const { return m_m.number; }
    JobServices &server() { return m_server; }
    Namespace *nameSpace() { return m_namespace; }
    MJob &m() { return m_m; }
    JobContext &context() { return m_context; }
    // Writes what the socket holds, as far as the peer takes it now (at the end).
    void flush()
    {
        if (m_socket)
            m_socket->flush();
    }
    // The client's address, for the log.
    QString peerAddress() const { return m_socket ? m_socket->peerAddress().toString() : QString(); }

    // Runs one M command line in this job (globals of its namespace, routines of the
    // registry) inside one transaction.
    MOutcome runM(const QString &line);

    // Who the job is: the user its password proof or ticket established (see Identity).
    Identity &identity() { return m_identity; }
    // FIRMA and PERSONAL as the job's locals declare them now.
    Declaration declaration() const;
    // Tells the identity what the context declares now (after every M line and ^%XTT).
    void declareContext();
    // The proved record's Passwort was read: logs the job in as that user when active;
    // the ticket goes out with the answer.
    void logIn(const QString &recordId);
    // The job's location: as ^%XTT or setStandort recorded it, else ^STAND($J).
    QString location();
    // Sets the job's location (^STAND($J) and the context), under the location rule
    // of its login.
    void moveTo(const QString &location);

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
    void onDisconnected();
    // Handles the requests that arrived, reads more while nothing holds the job back.
    void pump();
    void handleFrame(const QByteArray &payload);
    // After each request: the time to log in runs while the job is a stranger, whose
    // refused requests in a row are counted.
    void updateStanding(bool refused);
    // The peer for the log: its address and the job.
    QString peer() const;
    // An answer: its fields, and its result when that is JSON text already (a fetch's
    // rows, see Wire::rowsResult); otherwise the result is among the fields.
    struct Answer
    {
        Answer(QJsonObject fields = {}) : fields(std::move(fields)) {}
        QJsonObject fields;
        QByteArray resultJson;
    };
    Answer dispatch(const QString &op, const QJsonObject &request, AuditEntry &audit, bool &audited,
                    bool &silent);
    // A request as it goes through the job: what it is answered and audited as.
    struct Request
    {
        qint64 id = 0;
        AuditEntry audit;
        bool audited = false;
        bool silent = false;
    };
    // Runs f; a failure becomes the error answer and the audit's error.
    template <typename F> static Answer guarded(Request &request, F &&f);
    // What a call can change in the job: kept before it, put back when it runs again.
    struct State;
    State saveState() const;
    void restoreState(const State &state);
    // Runs the request's handler. On PostgreSQL a handler that reaches the stored data
    // runs in one serializable transaction, run again from the job's state before it
    // (a few times, the later ones alone) when the database finds it in conflict
    // with another process's; what it sends or prints goes out after the commit.
    Answer run(const QString &op, const QJsonObject &request, Request &handled);
    // The rest of a request once its answer is known: ticket, audit, then the answer
    // (or its end: refused, dropped, held back).
    void finish(Request &request, Answer answer);
    // What a handler leaves when its answer waits for work beside the loop: the work,
    // and on the loop the answer when it is done or let go.
    struct Deferred
    {
        QString outbox; // printing; empty: computing
        std::function<void(const SideWork::Watch &)> work;
        std::function<Answer(AuditEntry &)> done;
        std::function<Answer(AuditEntry &, SideWork::Reason)> letGo;
    };
    // Turns a class's Later into the job's Deferred; answerOf(audit, value) makes the
    // answer of the value then or letGo gives.
    template <typename T, typename F> void defer(Later<T> later, F answerOf);
    // The request waits for its deferred work; the job takes no further request meanwhile.
    void wait(Request request, Deferred deferred);
    void resume(std::optional<SideWork::Reason> letGo);
    // The wire operations, each with one handler.
    using Handler = Answer (Job::*)(const QString &op, const QJsonObject &request, AuditEntry &audit);
    struct Operation
    {
        const char *name;
        Handler handler;
        bool audited = true;        // written to the audit table, failures included
        bool silent = false;        // no answer goes back
        bool needsNamespace = true; // only after connect
        bool stored = false;        // reads or writes the namespace's data: one transaction
    };
    static const std::vector<Operation> &operations();
    Answer onConnect(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onTicket(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onRelease(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onFault(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onNew(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onOpen(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onCall(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onGet(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onSet(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onSave(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onRecordId(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onClose(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onQuery(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onExecute(const QString &op, const QJsonObject &request, AuditEntry &audit);
    Answer onFetch(const QString &op, const QJsonObject &request, AuditEntry &audit);
    qint64 addObject(ServerInstance object, AuditEntry &audit);
    ServerInstance &propertyOwner(const QJsonObject &request, AuditEntry &audit);
    void checkFault(const QString &op, AuditEntry &audit);
    // Before a password proof: throws, and ends the connection, when the job's address
    // has used up its failed proofs of the minute.
    void checkGuessing();
    // After it: a miss is counted for the job and its address, and delays the answer.
    void countProof(bool hit);
    void send(const Answer &answer);
    // Sends the answer after ms; the job handles nothing else meanwhile.
    void sendLater(const Answer &answer, int ms);
    void closeWithError(qint32 number, const QString &text);
    // A limit turns the peer away: one line in the log, the error, the connection closed.
    void refuse(qint32 number, const QString &text);
    void restartIdleTimer();
    void writeAudit(AuditEntry &audit);
    // The row's who, when and where, as writeAudit writes it.
    void completeAudit(AuditEntry &audit) const;
    // Throws NotLoggedIn unless the job is logged in or the request is part of a login.
    void checkAccess(const QString &op, const QString &className, const QString &member,
                     const QStringList &args = {});
    // Whether the job may read this record (records about people: the proved one's);
    // throws when the class refuses the records of others.
    bool mayRead(const ServerClass &serverClass, const QString &id);
    // Throws OtherCompany when the member's company argument is not the login's.
    void checkCompany(const ServerClass &serverClass, const QString &member, const QStringList &args);

    // The arguments of the request being handled as texts: its "args" as the frame's
    // reader took them apart (m_requestArgs), or as the request holds them.
    QStringList requestArguments(const QJsonObject &request) const;
    ServerInstance &instance(const QJsonObject &request);
    ResultSetState &resultSet(const QJsonObject &request);
    // The result set's next rows as an answer's result: as many as the request's "max"
    // asks for (1 to 1000) and about 4 MB of text at most.
    static QByteArray nextRows(ResultSetState &rs, const QJsonObject &request, std::optional<qint64> count);
    qint64 addHandle();
    const ServerClass &serverClass(const QString &name);

    JobServices &m_server;
    QPointer<QTcpSocket> m_socket;
    QString m_address; // as AddressBudget counts it
    FrameReader m_reader;
    bool m_busy = false;     // an answer is being held back (delay fault, failed password)
    bool m_pumping = false;  // pump() is running
    bool m_closing = false;  // no more requests are handled
    bool m_finished = false; // finished() was emitted
    QTimer m_idleTimer;
    // The "args" of the request being handled when they are a list (Wire::decodeRequest).
    std::optional<std::vector<Json::Item>> m_requestArgs;
    QTimer m_loginTimer;                  // runs while the job is a stranger
    std::optional<FaultSpec> m_fault;     // matched by the request being handled
    int m_refusals = 0;                   // a stranger's refused requests in a row
    int m_misses = 0;                     // failed password proofs since the last hit
    int m_answerDelayMs = 0;              // the answer of the request being handled waits this long
    std::optional<CallFailure> m_goodbye; // the request being handled ends the connection
    std::optional<Deferred> m_deferred;   // left by the handler of the request being handled
    struct Waiting
    {
        Request request;
        Deferred deferred;
    };
    std::optional<Waiting> m_waiting; // the request whose answer waits for work beside the loop
    bool m_gone = false;              // the peer left while an answer waited

    Namespace *m_namespace = nullptr;
    MJob m_m;
    JobContext m_context;
    Identity m_identity;
    QString m_newTicket;            // goes out with the next answer
    bool m_ticketPresented = false; // at connect or by "ticket": one per connection
    qint64 m_nextHandle = 0;
    std::map<qint64, ServerInstance> m_objects;
    std::map<qint64, ResultSetState> m_resultSets;
};
