#include "server/Job.h"

#include "protocol/ErrorNumbers.h"
#include "protocol/Json.h"
#include "protocol/Wire.h"
#include "server/Access.h"
#include "server/AddressBudget.h"
#include "server/CallFailure.h"
#include "server/FaultTable.h"
#include "server/JobServices.h"
#include "server/Namespace.h"
#include "server/RefusalLog.h"
#include "server/ServerLog.h"
#include "server/ServerOptions.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"
#include "server/m/MError.h"
#include "server/m/MValue.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSslSocket>

#include <QDeadlineTimer>
#include <QSqlQuery>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace {

constexpr qint64 kReadChunk = 64 * 1024; // also what the socket keeps unread at most
constexpr int kRequestsPerTurn = 32;     // then the other jobs get their turn
constexpr size_t kMaxHandles = 10000;    // open objects and result sets per job
constexpr qsizetype kFetchBatchCharacters = 4 * 1024 * 1024;
// A call in conflict with other processes' runs this often at most, each new run at once:
// a pause would hold the loop that serves every other client. From kAloneFrom on it runs alone:
// every call holds the database's call lock shared, a call that lost that often takes
// it exclusively, so calls that keep hitting the same rows cannot starve one another.
constexpr int kCallAttempts = 8;
constexpr int kAloneFrom = 4;
// The call lock's number: "KORVEC" in ASCII.
const QString kCallLock = QStringLiteral("x'4b4f52564543'::bigint");

// The call lock held alone by the connection until the end of the scope.
class CallLock
{
public:
    explicit CallLock(QSqlDatabase &db) : m_db(db)
    {
        Sql::exec(m_db, QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kCallLock));
    }
    ~CallLock()
    {
        QSqlQuery unlock(m_db);
        unlock.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kCallLock));
    }
    CallLock(const CallLock &) = delete;
    CallLock &operator=(const CallLock &) = delete;

private:
    QSqlDatabase m_db;
};

QString field(const QJsonObject &request, Wire::Field name)
{
    return Wire::get(request, name).toString();
}

// Wire values become M values: texts stay, numbers take canonical form.
QString toValue(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        try {
            return MValue::fromNumber(v.toDouble());
        } catch (const MError &) {
            throw CallFailure{ErrorNumber::BadRequest, QStringLiteral("Zahl außerhalb des Wertebereichs")};
        }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    default:
        throw CallFailure{ErrorNumber::BadRequest, QStringLiteral("Argumente müssen Texte oder Zahlen sein")};
    }
}

QString checkedLength(QString value, const ConnectionLimits &limits, qsizetype index = 0)
{
    if (value.size() > limits.maxArgumentLength)
        throw CallFailure{ErrorNumber::BadRequest,
                          QStringLiteral("Argument %1 ist zu lang: %2 Zeichen, höchstens %3.")
                              .arg(index + 1)
                              .arg(value.size())
                              .arg(limits.maxArgumentLength)};
    return value;
}

void checkCount(qsizetype count, const ConnectionLimits &limits)
{
    if (count > limits.maxArguments)
        throw CallFailure{
            ErrorNumber::BadRequest,
            QStringLiteral("Zu viele Argumente: %1, höchstens %2.").arg(count).arg(limits.maxArguments)};
}

QStringList toValues(const QJsonValue &v, const ConnectionLimits &limits)
{
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        throw CallFailure{ErrorNumber::BadRequest, QStringLiteral("\"args\" muss eine Liste sein")};
    const QJsonArray array = v.toArray();
    checkCount(array.size(), limits);
    QStringList out;
    for (const QJsonValue &item : array)
        out.append(checkedLength(toValue(item), limits, out.size()));
    return out;
}

QStringList toValues(const std::vector<Json::Item> &items, const ConnectionLimits &limits)
{
    checkCount(qsizetype(items.size()), limits);
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const Json::Item &item : items)
        out.append(checkedLength(item.isText ? item.text : toValue(item.value), limits, out.size()));
    return out;
}

// Per argument its JSON text as the request carried it, where that is how it is written
// again (Json::Item); empty where not, and for every one when they are not a list.
std::vector<QByteArray> sentJsonOf(const std::optional<std::vector<Json::Item>> &items)
{
    std::vector<QByteArray> out;
    if (items) {
        for (const Json::Item &item : *items)
            out.push_back(item.json);
    }
    return out;
}

// The arguments as the audit's JSON array, put together from their JSON texts; empty
// unless every argument has one.
QByteArray argumentsJsonOf(const std::vector<QByteArray> &sent)
{
    qsizetype size = 2;
    for (const QByteArray &json : sent) {
        if (json.isEmpty())
            return {};
        size += json.size() + 1;
    }
    QByteArray out;
    out.reserve(size);
    out.append('[');
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(sent[i]);
    }
    out.append(']');
    return out;
}

// How long the answer to a failed password proof waits: nothing for the first few of
// a connection, then a delay that doubles with every further one, up to 16 times the
// first.
int missDelayMs(int misses, const ConnectionLimits &limits)
{
    const int beyond = misses - limits.freeMisses;
    if (beyond <= 0)
        return 0;
    return int(
        qMin<qint64>(qint64(limits.missDelayMs) << qMin(beyond - 1, 4), std::numeric_limits<int>::max()));
}

// The by-reference arguments a method changed, null where it left one as sent; empty
// when it changed none. The client keeps what it sent, so a long argument that comes
// back unchanged costs no bytes.
QJsonArray changedArguments(const QStringList &sent, const QStringList &now)
{
    QJsonArray changed;
    qsizetype last = -1;
    for (qsizetype i = 0; i < now.size(); ++i) {
        if (i >= sent.size() || now[i] != sent[i])
            last = i;
    }
    for (qsizetype i = 0; i <= last; ++i)
        changed.append(i < sent.size() && now[i] == sent[i] ? QJsonValue() : QJsonValue(now[i]));
    return changed;
}

QJsonObject result(const QJsonValue &value)
{
    QJsonObject answer;
    answer.insert(QLatin1String(Wire::Result), value);
    return answer;
}

// A text shown in an error, shortened.
QString quoted(const QString &text)
{
    return QStringLiteral("„%1“").arg(text.size() > 60 ? text.left(60) + QStringLiteral("…") : text);
}

// Audit rows never hold a password: the argument of the user search and the
// Passwort property are stored as "***", whatever class or operation names them.
const QString kMasked = QStringLiteral("***");

bool isPasswordMember(const QString &member)
{
    return member.compare(QLatin1String("Passwort"), Qt::CaseInsensitive) == 0 ||
           member.compare(QLatin1String("UserViaPasswort"), Qt::CaseInsensitive) == 0;
}

class JobHost : public MHost
{
public:
    JobHost(Job &job, Namespace &ns, const ClassRegistry &registry)
        : m_job(job), m_ns(ns), m_registry(registry), m_globals(ns, job.identity(), job.number())
    {
    }

    MGlobals &globals() override { return m_globals; }

    bool doRoutine(const QString &label, const QString &routine, MJob &m) override
    {
        const Routine *r = m_registry.findRoutine(label, routine);
        if (!r)
            return false;
        RoutineCall call{m_job, m_ns, m};
        (*r)(call);
        return true;
    }

private:
    Job &m_job;
    Namespace &m_ns;
    const ClassRegistry &m_registry;
    GuardedGlobals m_globals;
};

} // namespace

Job::Job(JobServices &server, QTcpSocket *socket, qint64 number)
    : m_server(server), m_socket(socket), m_address(AddressBudget::keyOf(socket->peerAddress()))
{
    m_m.number = number;
    socket->setParent(this);
    // What the job does not read yet stays with the peer (TCP holds it back).
    socket->setReadBufferSize(kReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, &Job::pump);
    connect(socket, &QTcpSocket::bytesWritten, this, &Job::pump);
    // Encrypted, an answer waits as ciphertext too; its leaving is a signal of its own.
    if (auto *secure = qobject_cast<QSslSocket *>(socket))
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &Job::pump);
    connect(socket, &QTcpSocket::disconnected, this, &Job::onDisconnected);
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this]() {
        closeWithError(ErrorNumber::IdleTimeout,
                       QStringLiteral("Die Verbindung war %1 Sekunden ohne Anfrage und wird getrennt.")
                           .arg(m_server.options().idleTimeoutSeconds));
    });
    m_loginTimer.setSingleShot(true);
    connect(&m_loginTimer, &QTimer::timeout, this, [this]() {
        refuse(
            ErrorNumber::IdleTimeout,
            QStringLiteral("Die Verbindung hat sich nicht binnen %1 Sekunden angemeldet und wird getrennt.")
                .arg(m_server.options().limits.loginTimeoutSeconds));
    });
    restartIdleTimer();
    updateStanding(false);
}

Job::~Job() = default;

void Job::restartIdleTimer()
{
    const int seconds = m_server.options().idleTimeoutSeconds;
    if (seconds > 0 && !m_closing)
        m_idleTimer.start(seconds * 1000);
}

void Job::pump()
{
    // Requests are handled one at a time, never from within one another.
    if (m_pumping)
        return;
    m_pumping = true;
    const ConnectionLimits &limits = m_server.options().limits;
    // A stranger's frames are small. The limit holds for each frame when its turn
    // comes, so a login (a ticket at connect) lifts it for the frames behind it.
    auto tooLarge = [&](qint64 length) { return !m_identity.user() && length > limits.maxLoginFrameBytes; };
    bool oversized = false;
    int handled = 0;
    while (!m_closing && m_socket && !m_busy && !m_server.stopping() &&
           m_socket->bytesToWrite() <= limits.maxUnsentBytes) {
        if (m_reader.hasFrame()) {
            if (handled++ == kRequestsPerTurn) {
                // The rest after the other jobs' turn.
                QMetaObject::invokeMethod(this, &Job::pump, Qt::QueuedConnection);
                break;
            }
            const QByteArray frame = *m_reader.next();
            if ((oversized = tooLarge(frame.size())))
                break;
            handleFrame(frame);
            continue;
        }
        if ((oversized = tooLarge(m_reader.partialLength())))
            break;
        const QByteArray chunk = m_socket->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        if (!m_reader.feed(chunk)) {
            closeWithError(ErrorNumber::FrameError,
                           QStringLiteral("Ungültiger Datenrahmen: %1").arg(m_reader.errorString()));
            break;
        }
    }
    m_pumping = false;
    if (oversized)
        refuse(ErrorNumber::FrameError,
               QStringLiteral("Ungültiger Datenrahmen: Vor der Anmeldung sind Anfragen bis %1 Bytes erlaubt.")
                   .arg(limits.maxLoginFrameBytes));
}

void Job::onDisconnected()
{
    if (m_finished)
        return;
    if (m_waiting) {
        // The work goes on (a print job's states must be written); the job ends with it.
        m_gone = true;
        m_closing = true;
        m_idleTimer.stop();
        m_loginTimer.stop();
        return;
    }
    m_gone = false;
    m_finished = true;
    m_closing = true;
    m_idleTimer.stop();
    m_loginTimer.stop();
    if (m_namespace) {
        AuditEntry audit;
        audit.operation = QStringLiteral("disconnect");
        writeAudit(audit);
    }
    m_socket = nullptr;
    Q_EMIT finished(this);
}

void Job::handleFrame(const QByteArray &payload)
{
    restartIdleTimer();
    QString why;
    const std::optional<QJsonObject> request = Wire::decodeRequest(payload, m_requestArgs, &why);
    if (!request) {
        closeWithError(ErrorNumber::BadRequest, QStringLiteral("Ungültige Anfrage: %1").arg(why));
        return;
    }
    Request handled;
    handled.id = Wire::requestId(*request);
    if (handled.id == 0) {
        closeWithError(ErrorNumber::BadRequest, QStringLiteral("Anfrage ohne gültige Nummer (id)."));
        return;
    }
    const QString op = field(*request, Wire::Field{Wire::Op});
    handled.audit.operation = op;
    m_fault.reset();
    m_deferred.reset();
    Answer answer = guarded(handled, [&]() { return run(op, *request, handled); });
    std::optional<Deferred> deferred = std::exchange(m_deferred, std::nullopt);
    if (deferred && !handled.audit.failed()) {
        wait(std::move(handled), std::move(*deferred));
        return;
    }
    finish(handled, std::move(answer));
}

template <typename F> Job::Answer Job::guarded(Request &request, F &&f)
{
    AuditEntry &audit = request.audit;
    try {
        return f();
    } catch (const CallFailure &failure) {
        audit.errorNumber = failure.number;
        audit.errorText = failure.text;
        return Wire::errorAnswer(request.id, failure.number, failure.text);
    } catch (const MError &error) {
        audit.errorNumber = error.number;
        audit.errorText = error.text;
        return Wire::errorAnswer(request.id, error.number, error.text);
    } catch (const std::bad_alloc &) {
        audit.errorNumber = ErrorNumber::Internal;
        audit.errorText = QStringLiteral("Speicher erschöpft");
        return Wire::errorAnswer(request.id, ErrorNumber::Internal,
                                 QStringLiteral("Der Server hat keinen Speicher mehr."));
    } catch (...) {
        // A class that fails in an unforeseen way costs its call, never the server.
        audit.errorNumber = ErrorNumber::Internal;
        audit.errorText = QStringLiteral("unerwartete Ausnahme");
        return Wire::errorAnswer(request.id, ErrorNumber::Internal,
                                 QStringLiteral("Interner Fehler des Servers."));
    }
}

struct Job::State
{
    MJob m;
    JobContext context;
    Identity identity;
    QString newTicket;
    qint64 nextHandle = 0;
    std::map<qint64, ServerInstance> objects;
    std::map<qint64, ResultSetState> resultSets;
    int misses = 0;
    int answerDelayMs = 0;
    std::optional<CallFailure> goodbye;
    AuditEntry audit;
};

Job::State Job::saveState() const
{
    return State{m_m,      m_context,       m_identity, m_newTicket, m_nextHandle, m_objects, m_resultSets,
                 m_misses, m_answerDelayMs, m_goodbye,  {}};
}

void Job::restoreState(const State &state)
{
    m_m = state.m;
    m_context = state.context;
    m_identity = state.identity;
    m_newTicket = state.newTicket;
    m_nextHandle = state.nextHandle;
    m_objects = state.objects;
    m_resultSets = state.resultSets;
    m_misses = state.misses;
    m_answerDelayMs = state.answerDelayMs;
    m_goodbye = state.goodbye;
    m_deferred.reset();
}

Job::Answer Job::run(const QString &op, const QJsonObject &request, Request &handled)
{
    const auto dispatched = [&]() {
        return dispatch(op, request, handled.audit, handled.audited, handled.silent);
    };
    const auto &table = operations();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&op](const Operation &o) { return op == QLatin1String(o.name); });
    // SQLite has one writer and a transaction per method or M line already.
    if (row == table.end() || !row->stored || !m_namespace ||
        !SqlDialect::isPostgres(m_namespace->database()))
        return dispatched();
    State before = saveState();
    before.audit = handled.audit;
    for (int attempt = 1;; ++attempt) {
        try {
            QSqlDatabase &db = m_namespace->database();
            // Alone: taken before the transaction, whose snapshot its first statement
            // takes, so the snapshot is not older than the calls it waited for.
            std::optional<CallLock> alone;
            if (attempt >= kAloneFrom)
                alone.emplace(db);
            // Begun, with the shared call lock, by the call's first statement: a call
            // that touches no stored data (Echo) costs the database nothing.
            Sql::Transaction transaction(
                db, Sql::Transaction::Isolation::Serializable,
                Sql::Transaction::Deferred{
                    alone ? QStringList()
                          : QStringList{
                                QStringLiteral("SELECT pg_advisory_xact_lock_shared(%1)").arg(kCallLock)}});
            Answer answer;
            try {
                answer = dispatched();
            } catch (const RetryableFailure &) {
                throw;
            } catch (...) {
                // A failed call keeps what it wrote before it failed, as without the
                // transaction.
                transaction.keep();
                throw;
            }
            if (handled.audited && !m_deferred && transaction.begun()) {
                // The audit row goes with the call's writes and the same commit: one
                // commit (one flush of the log) for both. A run that is taken back takes
                // its row along; a call that fails, or whose commit fails, gets its row
                // from finish, as does a call that read and wrote nothing.
                AuditEntry row = handled.audit;
                completeAudit(row);
                const AuditLog::Insert insert = m_server.audit().insertOnPostgres(row);
                transaction.commitAfter(insert.statement, insert.values);
                handled.audited = false;
                return answer;
            }
            transaction.commit();
            return answer;
        } catch (const RetryableFailure &failure) {
            if (attempt == kCallAttempts) {
                ServerLog::warning(QStringLiteral("%1: nach %2 Versuchen aufgegeben: %3")
                                       .arg(peer())
                                       .arg(attempt)
                                       .arg(failure.text));
                throw CallFailure{
                    ErrorNumber::Internal,
                    QStringLiteral("Die Datenbank war mit gleichzeitigen Änderungen anderer "
                                   "beschäftigt; nichts wurde gespeichert. Bitte erneut versuchen.")};
            }
        }
        restoreState(before);
        handled.audit = before.audit;
    }
}

void Job::finish(Request &request, Answer answer)
{
    answer.fields.insert(QLatin1String(Wire::Id), request.id);
    if (!m_newTicket.isEmpty()) {
        answer.fields.insert(QLatin1String(Wire::Ticket), m_newTicket);
        m_newTicket.clear();
    }
    if (request.audited)
        writeAudit(request.audit);
    if (m_goodbye) {
        const CallFailure goodbye = *m_goodbye;
        m_goodbye.reset();
        refuse(goodbye.number, goodbye.text);
        return;
    }
    const int delayMs = std::exchange(m_answerDelayMs, 0);
    if (request.silent) {
        updateStanding(false);
        return;
    }
    if (m_fault && m_fault->action == FaultSpec::Action::Drop) {
        m_closing = true;
        if (m_socket)
            m_socket->abort();
        onDisconnected();
        return;
    }
    if (m_fault && m_fault->action == FaultSpec::Action::Delay)
        sendLater(answer, m_fault->delayMs);
    else if (delayMs > 0)
        sendLater(answer, delayMs);
    else
        send(answer);
    updateStanding(request.audit.failed());
}

template <typename T, typename F> void Job::defer(Later<T> later, F answerOf)
{
    Deferred deferred;
    deferred.outbox = later.outbox;
    deferred.work = std::move(later.work);
    deferred.done = [then = std::move(later.then), answerOf](AuditEntry &audit) {
        return answerOf(audit, then());
    };
    deferred.letGo = [letGo = std::move(later.letGo), answerOf](AuditEntry &audit, SideWork::Reason why) {
        return answerOf(audit, letGo(why));
    };
    m_deferred = std::move(deferred);
}

void Job::wait(Request request, Deferred deferred)
{
    // Like a held-back answer: the other jobs go on, this one's next requests wait.
    m_busy = true;
    m_idleTimer.stop();
    SideWork::Task task{std::move(deferred.work), [this]() { resume(std::nullopt); },
                        [this](SideWork::Reason why) { resume(why); }};
    const QString outbox = deferred.outbox;
    m_waiting = Waiting{std::move(request), std::move(deferred)};
    SideWork &side = m_server.sideWork();
    if (outbox.isEmpty())
        side.compute(std::move(task));
    else
        side.print(outbox, QDeadlineTimer(qint64(m_server.options().printTimeoutSeconds) * 1000),
                   std::move(task));
}

void Job::resume(std::optional<SideWork::Reason> letGo)
{
    Waiting waiting = std::move(*m_waiting);
    m_waiting.reset();
    m_busy = false;
    Request &request = waiting.request;
    Answer answer = guarded(request, [&]() {
        return letGo ? waiting.deferred.letGo(request.audit, *letGo) : waiting.deferred.done(request.audit);
    });
    finish(request, std::move(answer));
    if (m_gone) {
        onDisconnected();
        return;
    }
    // Inline (no workers) this runs within pump(), which then goes on by itself.
    pump();
}

void Job::sendLater(const Answer &answer, int ms)
{
    // Other jobs go on meanwhile; this job's later requests wait their turn.
    m_busy = true;
    m_idleTimer.stop();
    // Precise: a coarse timer may fire a twentieth early, and a delay is a promise.
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, answer]() {
        m_busy = false;
        send(answer);
        pump();
    });
}

void Job::updateStanding(bool refused)
{
    if (m_closing)
        return;
    const ConnectionLimits &limits = m_server.options().limits;
    if (m_identity.user()) {
        m_loginTimer.stop();
        m_refusals = 0;
        return;
    }
    if (!m_loginTimer.isActive())
        m_loginTimer.start(limits.loginTimeoutSeconds * 1000);
    m_refusals = refused ? m_refusals + 1 : 0;
    if (m_refusals >= limits.maxRefusals)
        refuse(
            ErrorNumber::TooManyAttempts,
            QStringLiteral("%1 abgelehnte Anfragen in Folge vor der Anmeldung; die Verbindung wird getrennt.")
                .arg(m_refusals));
}

QString Job::peer() const
{
    return QStringLiteral("%1 (Job %2)").arg(m_address).arg(number());
}

void Job::checkFault(const QString &op, AuditEntry &audit)
{
    if (!m_server.options().allowFaults || m_server.faults().isEmpty())
        return;
    std::optional<FaultSpec> fault =
        m_server.faults().take(op, audit.className, audit.member, audit.command());
    if (!fault)
        return;
    audit.fault = fault->describe();
    if (fault->action == FaultSpec::Action::Fail) {
        throw CallFailure{fault->number != 0 ? fault->number : ErrorNumber::InjectedFault,
                          fault->text.isEmpty() ? QStringLiteral("Fehler auf Anforderung") : fault->text};
    }
    m_fault = fault;
}

Declaration Job::declaration() const
{
    Declaration declared;
    if (const QString *company = m_m.locals.get(QStringLiteral("FIRMA"), {}))
        declared.company = *company;
    if (const QString *user = m_m.locals.get(QStringLiteral("PERSONAL"), {}))
        declared.user = *user;
    return declared;
}

void Job::declareContext()
{
    m_identity.declare(declaration());
}

void Job::logIn(const QString &recordId)
{
    Q_ASSERT(m_namespace);
    const QString ticket = m_identity.logIn(*m_namespace, recordId, location(), declaration());
    if (!ticket.isEmpty())
        m_newTicket = ticket;
}

QString Job::location()
{
    if (!m_context.location.isEmpty() || !m_namespace)
        return m_context.location;
    return m_namespace->globals()
        .get(QStringLiteral("STAND"), {QString::number(number())})
        .value_or(QString());
}

void Job::moveTo(const QString &location)
{
    Q_ASSERT(m_namespace);
    m_identity.checkLocation(*m_namespace, location);
    m_namespace->globals().set(QStringLiteral("STAND"), {QString::number(number())}, location);
    m_context.location = location;
}

void Job::checkAccess(const QString &op, const QString &className, const QString &member,
                      const QStringList &args)
{
    if (m_identity.user() || Access::allowedBeforeLogin(op, className, member, args))
        return;
    QString what;
    if (op == QLatin1String(Wire::Ops::New) || op == QLatin1String(Wire::Ops::Open))
        what = QStringLiteral("die Klasse %1").arg(className);
    else if (op == QLatin1String(Wire::Ops::Save))
        what = QStringLiteral("das Speichern von %1").arg(className);
    else if (op == QLatin1String(Wire::Ops::Set))
        what = QStringLiteral("das Setzen von %1.%2").arg(className, member);
    else if (op == QLatin1String(Wire::Ops::Query))
        what = QStringLiteral("die Abfrage %1.%2").arg(className, member);
    else if (member == QLatin1String("Xecute"))
        what = QStringLiteral("die Befehlszeile %1").arg(quoted(args.value(0)));
    else
        what = QStringLiteral("%1.%2").arg(className, member);
    throw CallFailure{ErrorNumber::NotLoggedIn,
                      QStringLiteral("Nicht angemeldet: %1 ist erst nach der Anmeldung erlaubt.").arg(what)};
}

bool Job::mayRead(const ServerClass &serverClass, const QString &id)
{
    if (!serverClass.recordOwner())
        return true;
    const ProvedUser *person = m_identity.subject();
    if (person && serverClass.recordOwner()(*person, id))
        return true;
    if (serverClass.foreignRecord() == ForeignRecord::Empty)
        return false;
    if (!person)
        throw CallFailure{ErrorNumber::NotLoggedIn,
                          QStringLiteral("Nicht angemeldet: %1 %2 ist erst nach der Anmeldung lesbar.")
                              .arg(serverClass.name(), quoted(id))};
    throw CallFailure{ErrorNumber::NoPermission,
                      QStringLiteral("Keine Berechtigung: %1 %2 gehört nicht zu dieser Anmeldung.")
                          .arg(serverClass.name(), quoted(id))};
}

void Job::checkCompany(const ServerClass &serverClass, const QString &member, const QStringList &args)
{
    const std::optional<int> index = serverClass.companyArgumentOf(member);
    const ProvedUser *user = m_identity.user();
    if (!index || !user || args.value(*index) == user->company)
        return;
    throw CallFailure{ErrorNumber::OtherCompany,
                      QStringLiteral("Falsche Firma: Die Anmeldung gilt für Firma %1, nicht für Firma %2.")
                          .arg(user->company, quoted(args.value(*index)))};
}

const ServerClass &Job::serverClass(const QString &name)
{
    const ServerClass *c = m_server.classes().find(name);
    if (!c)
        throw CallFailure{ErrorNumber::UnknownClass, QStringLiteral("Klasse %1 ist unbekannt.").arg(name)};
    return *c;
}

qint64 Job::addHandle()
{
    if (m_objects.size() + m_resultSets.size() >= kMaxHandles)
        throw CallFailure{
            ErrorNumber::TooManyObjects,
            QStringLiteral("Zu viele offene Objekte in diesem Job (höchstens %1).").arg(kMaxHandles)};
    return ++m_nextHandle;
}

QStringList Job::requestArguments(const QJsonObject &request) const
{
    const ConnectionLimits &limits = m_server.options().limits;
    return m_requestArgs ? toValues(*m_requestArgs, limits)
                         : toValues(Wire::get(request, Wire::Fields::Args), limits);
}

ServerInstance &Job::instance(const QJsonObject &request)
{
    const qint64 handle = Wire::get(request, Wire::Fields::Handle).toInteger();
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        throw CallFailure{ErrorNumber::InvalidHandle,
                          QStringLiteral("Kein offenes Objekt mit Nummer %1.").arg(handle)};
    return it->second;
}

Job::ResultSetState &Job::resultSet(const QJsonObject &request)
{
    const qint64 handle = Wire::get(request, Wire::Fields::Handle).toInteger();
    auto it = m_resultSets.find(handle);
    if (it == m_resultSets.end())
        throw CallFailure{ErrorNumber::InvalidHandle,
                          QStringLiteral("Keine offene Ergebnismenge mit Nummer %1.").arg(handle)};
    return it->second;
}

// One row per wire operation: its handler, whether its calls go into the audit, and
// whether it is answered at all. Every operation but connect, release and fault needs
// the namespace the job connected to.
const std::vector<Job::Operation> &Job::operations()
{
    static const std::vector<Operation> table{
        {.name = Wire::Ops::Connect, .handler = &Job::onConnect, .needsNamespace = false},
        {.name = Wire::Ops::Ticket, .handler = &Job::onTicket},
        {.name = Wire::Ops::Release,
         .handler = &Job::onRelease,
         .audited = false,
         .silent = true,
         .needsNamespace = false},
        {.name = Wire::Ops::Fault, .handler = &Job::onFault, .audited = false, .needsNamespace = false},
        {.name = Wire::Ops::New, .handler = &Job::onNew},
        {.name = Wire::Ops::Open, .handler = &Job::onOpen, .stored = true},
        {.name = Wire::Ops::Call, .handler = &Job::onCall, .stored = true},
        {.name = Wire::Ops::Get, .handler = &Job::onGet, .stored = true},
        {.name = Wire::Ops::Set, .handler = &Job::onSet},
        {.name = Wire::Ops::Save, .handler = &Job::onSave, .stored = true},
        {.name = Wire::Ops::RecordId, .handler = &Job::onRecordId},
        {.name = Wire::Ops::Close, .handler = &Job::onClose},
        {.name = Wire::Ops::Query, .handler = &Job::onQuery, .audited = false},
        {.name = Wire::Ops::Execute, .handler = &Job::onExecute, .stored = true},
        {.name = Wire::Ops::Fetch, .handler = &Job::onFetch, .audited = false},
    };
    return table;
}

Job::Answer Job::dispatch(const QString &op, const QJsonObject &request, AuditEntry &audit, bool &audited,
                          bool &silent)
{
    const auto &table = operations();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&op](const Operation &o) { return op == QLatin1String(o.name); });
    if (row == table.end())
        throw CallFailure{ErrorNumber::UnknownOperation,
                          QStringLiteral("Unbekannte Operation \"%1\".").arg(op)};
    audited = row->audited;
    silent = row->silent;
    if (row->needsNamespace && !m_namespace)
        throw CallFailure{ErrorNumber::NoNamespace,
                          QStringLiteral("Erst verbinden (\"connect\" mit Namensraum).")};
    if (m_namespace) {
        m_identity.recheck(*m_namespace);
        declareContext();
    }
    return (this->*row->handler)(op, request, audit);
}

Job::Answer Job::onFault(const QString &, const QJsonObject &request, AuditEntry &)
{
    if (!m_server.options().allowFaults)
        throw CallFailure{ErrorNumber::FaultsNotAllowed,
                          QStringLiteral("Fehlerinjektion ist nicht erlaubt (--allow-faults fehlt).")};
    const QString action = field(request, Wire::Fields::Action);
    if (action == QLatin1String("clear")) {
        m_server.faults().clear();
    } else if (action == QLatin1String("set")) {
        QString why;
        const std::optional<FaultSpec> fault =
            FaultSpec::fromJson(Wire::get(request, Wire::Fields::Fault).toObject(), &why);
        if (!fault)
            throw CallFailure{ErrorNumber::BadRequest, QStringLiteral("Ungültige Fehlerangabe: %1").arg(why)};
        m_server.faults().add(*fault);
    } else {
        throw CallFailure{ErrorNumber::BadRequest,
                          QStringLiteral("\"action\" muss \"set\" oder \"clear\" sein.")};
    }
    return result(QString());
}

Job::Answer Job::onConnect(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    const QString name = field(request, Wire::Fields::Namespace).toUpper();
    audit.arguments = QStringList{name};
    if (m_namespace)
        throw CallFailure{ErrorNumber::AlreadyConnected,
                          QStringLiteral("Der Job ist schon mit %1 verbunden.").arg(m_namespace->name())};
    checkFault(op, audit);
    QString why;
    Namespace *ns = m_server.nameSpace(name, &why);
    if (!ns)
        throw CallFailure{ErrorNumber::UnknownNamespace, why};
    m_namespace = ns;
    // A ticket from an earlier login; an unknown, ended or expired one, or one of a
    // user no longer active, leaves the job a stranger.
    const QString ticket = field(request, Wire::Field{Wire::Ticket});
    m_ticketPresented = !ticket.isEmpty();
    m_identity.presentTicket(*ns, ticket, declaration());
    QJsonObject info;
    Wire::put(info, Wire::Fields::Job, number());
    Wire::put(info, Wire::Fields::Namespace, name);
    Wire::put(info, Wire::Fields::Database, m_server.databaseIdentity());
    audit.answer = QString::number(number());
    return result(info);
}

Job::Answer Job::onTicket(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    // The ticket of an earlier login, sent once the connect answer has named the
    // database; a job that is somebody already keeps who it is.
    if (m_identity.user() || m_ticketPresented)
        throw CallFailure{ErrorNumber::BadRequest,
                          QStringLiteral("Der Job hat schon eine Anmeldung vorgelegt.")};
    checkFault(op, audit);
    m_ticketPresented = true;
    m_identity.presentTicket(*m_namespace, field(request, Wire::Field{Wire::Ticket}), declaration());
    // Whether it counted: a stale ticket leaves the job a stranger, and the client
    // then logs in anew.
    const bool accepted = m_identity.user() != nullptr;
    audit.answer = accepted ? QStringLiteral("1") : QStringLiteral("0");
    return result(accepted ? QStringLiteral("1") : QStringLiteral("0"));
}

Job::Answer Job::onRelease(const QString &, const QJsonObject &request, AuditEntry &)
{
    // The client dropped its reference without sys_Close: no answer wanted.
    const qint64 handle = Wire::get(request, Wire::Fields::Handle).toInteger();
    m_objects.erase(handle);
    m_resultSets.erase(handle);
    return {};
}

Job::Answer Job::onNew(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    audit.className = field(request, Wire::Fields::Class);
    const ServerClass &c = serverClass(audit.className);
    checkAccess(op, c.name(), QString());
    checkFault(op, audit);
    ServerInstance object;
    object.serverClass = &c;
    for (const QString &p : c.properties())
        object.properties.insert(p, QString());
    return result(addObject(std::move(object), audit));
}

Job::Answer Job::onOpen(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    audit.className = field(request, Wire::Fields::Class);
    const ServerClass &c = serverClass(audit.className);
    checkAccess(op, c.name(), QString());
    ServerInstance object;
    object.serverClass = &c;
    object.id = field(request, Wire::Fields::ObjectId);
    audit.arguments = QStringList{object.id};
    if (!c.isPersistent())
        throw CallFailure{ErrorNumber::NotPersistent,
                          QStringLiteral("Klasse %1 hat keine gespeicherten Objekte.").arg(c.name())};
    const bool readable = mayRead(c, object.id);
    checkFault(op, audit);
    if (!readable) {
        for (const QString &p : c.properties())
            object.properties.insert(p, QString());
        return result(addObject(std::move(object), audit));
    }
    StorageCall storage{*this, *m_namespace};
    std::optional<Properties> loaded = c.loader()(storage, object.id);
    if (!loaded)
        throw CallFailure{ErrorNumber::ObjectNotFound,
                          QStringLiteral("%1 mit Id \"%2\" gibt es nicht.").arg(c.name(), object.id)};
    object.properties = *loaded;
    return result(addObject(std::move(object), audit));
}

qint64 Job::addObject(ServerInstance object, AuditEntry &audit)
{
    const qint64 handle = addHandle();
    m_objects.emplace(handle, std::move(object));
    audit.answer = QString::number(handle);
    return handle;
}

Job::Answer Job::onCall(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    ServerInstance &self = instance(request);
    audit.className = self.serverClass->name();
    audit.member = field(request, Wire::Fields::Method);
    QStringList args = requestArguments(request);
    // No class has such a method; whatever was sent under that name stays out.
    audit.arguments = isPasswordMember(audit.member) ? QStringList(args.size(), kMasked) : args;
    // Long texts as the request wrote them: the audit's argument list and an answer that
    // hands an argument back unchanged take them as they are instead of writing them again.
    std::vector<QByteArray> sentJson = sentJsonOf(m_requestArgs);
    if (!isPasswordMember(audit.member)) {
        audit.argumentsJson = argumentsJsonOf(sentJson);
        audit.argumentsJsonOf = args;
    }
    const Method *method = self.serverClass->findMethod(audit.member);
    if (!method)
        throw CallFailure{
            ErrorNumber::UnknownMethod,
            QStringLiteral("Methode %1 der Klasse %2 ist unbekannt.").arg(audit.member, audit.className)};
    checkAccess(op, audit.className, audit.member, args);
    checkCompany(*self.serverClass, audit.member, args);
    checkFault(op, audit);
    const QStringList sent = args;
    MethodCall call{*this, *m_namespace, self, args};
    const QString value = (*method)(call);
    // The arguments go back as the method left them, also when its answer comes later.
    // The answer's text goes straight into the frame: a long one is not copied into a
    // QJsonValue and out again.
    const auto answerOf = [sent, sentJson = std::move(sentJson), now = args](AuditEntry &audit,
                                                                             const QString &value) -> Answer {
        audit.answer = value;
        Answer answer;
        const qsizetype same = sentJson.empty() ? -1 : sent.indexOf(value);
        if (same >= 0 && size_t(same) < sentJson.size() && !sentJson[size_t(same)].isEmpty())
            answer.resultJson = sentJson[size_t(same)];
        else
            Json::appendString(answer.resultJson, value);
        if (const QJsonArray changed = changedArguments(sent, now); !changed.isEmpty())
            Wire::put(answer.fields, Wire::Fields::Args, changed);
        return answer;
    };
    if (call.later) {
        defer(std::move(*call.later), answerOf);
        return {};
    }
    return answerOf(audit, value);
}

ServerInstance &Job::propertyOwner(const QJsonObject &request, AuditEntry &audit)
{
    ServerInstance &self = instance(request);
    audit.className = self.serverClass->name();
    audit.member = field(request, Wire::Fields::Property);
    if (!self.serverClass->hasProperty(audit.member))
        throw CallFailure{
            ErrorNumber::UnknownProperty,
            QStringLiteral("Eigenschaft %1 der Klasse %2 ist unbekannt.").arg(audit.member, audit.className)};
    return self;
}

Job::Answer Job::onGet(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    ServerInstance &self = propertyOwner(request, audit);
    checkFault(op, audit);
    QString value = self.properties.value(audit.member);
    if (const Getter *getter = self.serverClass->findGetter(audit.member)) {
        StorageCall storage{*this, *m_namespace};
        value = (*getter)(storage, self);
    }
    audit.answer = isPasswordMember(audit.member) && !value.isEmpty() ? kMasked : value;
    return result(value);
}

Job::Answer Job::onSet(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    ServerInstance &self = propertyOwner(request, audit);
    const QString value =
        checkedLength(toValue(Wire::get(request, Wire::Fields::Value)), m_server.options().limits);
    audit.arguments = QStringList{isPasswordMember(audit.member) ? kMasked : value};
    checkAccess(op, audit.className, audit.member);
    if (!self.serverClass->isEditable())
        throw CallFailure{ErrorNumber::ReadOnly,
                          QStringLiteral("%1 ist nur lesbar: Eigenschaften lassen sich nicht setzen.")
                              .arg(audit.className)};
    checkFault(op, audit);
    self.properties.insert(audit.member, value);
    return result(QString());
}

Job::Answer Job::onSave(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    ServerInstance &self = instance(request);
    audit.className = self.serverClass->name();
    if (!self.serverClass->isPersistent())
        throw CallFailure{
            ErrorNumber::NotPersistent,
            QStringLiteral("Objekte der Klasse %1 lassen sich nicht speichern.").arg(audit.className)};
    checkAccess(op, audit.className, QString());
    if (!self.serverClass->isEditable())
        throw CallFailure{
            ErrorNumber::ReadOnly,
            QStringLiteral("%1 ist nur lesbar: Objekte lassen sich nicht speichern.").arg(audit.className)};
    if (const QString group = self.serverClass->editGroup();
        !group.isEmpty() && m_identity.user()->group != group)
        throw CallFailure{ErrorNumber::NoPermission, Access::AdminOnly};
    checkFault(op, audit);
    StorageCall storage{*this, *m_namespace};
    self.id = self.serverClass->saver()(storage, self.id, self.properties);
    audit.answer = self.id;
    return result(self.id);
}

Job::Answer Job::onRecordId(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    ServerInstance &self = instance(request);
    audit.className = self.serverClass->name();
    checkFault(op, audit);
    audit.answer = self.id;
    return result(self.id);
}

Job::Answer Job::onClose(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    const qint64 handle = Wire::get(request, Wire::Fields::Handle).toInteger();
    if (auto it = m_objects.find(handle); it != m_objects.end()) {
        audit.className = it->second.serverClass->name();
        checkFault(op, audit);
        m_objects.erase(it);
    } else if (auto rs = m_resultSets.find(handle); rs != m_resultSets.end()) {
        audit.className = rs->second.serverClass->name();
        audit.member = rs->second.query;
        checkFault(op, audit);
        // Hundreds of rows are freed on the loop's next turn, once the answer has gone.
        QMetaObject::invokeMethod(
            this, [rows = std::move(rs->second.rows)]() {}, Qt::QueuedConnection);
        m_resultSets.erase(rs);
    } else {
        throw CallFailure{ErrorNumber::InvalidHandle,
                          QStringLiteral("Kein offenes Objekt mit Nummer %1.").arg(handle)};
    }
    return result(QString());
}

Job::Answer Job::onQuery(const QString &op, const QJsonObject &request, AuditEntry &)
{
    const ServerClass &c = serverClass(field(request, Wire::Fields::Class));
    const QString query = field(request, Wire::Fields::Query);
    if (!c.findQuery(query))
        throw CallFailure{ErrorNumber::UnknownQuery,
                          QStringLiteral("Abfrage %1 der Klasse %2 ist unbekannt.").arg(query, c.name())};
    checkAccess(op, c.name(), query);
    ResultSetState state;
    state.serverClass = &c;
    state.query = query;
    const qint64 handle = addHandle();
    m_resultSets.emplace(handle, std::move(state));
    return result(handle);
}

Job::Answer Job::onExecute(const QString &op, const QJsonObject &request, AuditEntry &audit)
{
    ResultSetState &rs = resultSet(request);
    audit.className = rs.serverClass->name();
    audit.member = rs.query;
    const QStringList args = requestArguments(request);
    audit.arguments = args;
    if (isPasswordMember(audit.member) && !audit.arguments.isEmpty())
        audit.arguments[0] = kMasked;
    // The login may have ended since the result set was opened.
    checkAccess(QLatin1String(Wire::Ops::Query), audit.className, audit.member);
    checkCompany(*rs.serverClass, rs.query, args);
    const bool proof = Access::isPasswordProof(audit.className, audit.member) && !args.value(0).isEmpty();
    if (proof)
        checkGuessing();
    checkFault(op, audit);
    QueryCall call{*this, *m_namespace, args};
    std::vector<QStringList> rows = (*rs.serverClass->findQuery(rs.query))(call);
    const auto answerOf = [this, proof, request](AuditEntry &audit, std::vector<QStringList> rows) -> Answer {
        if (proof)
            countProof(!rows.empty());
        ResultSetState &rs = resultSet(request);
        rs.rows = std::move(rows);
        rs.executed = true;
        rs.cursor = 0;
        audit.answer = QStringLiteral("%1 Zeilen").arg(rs.rows.size());
        // Asked with "max", the answer brings the first rows along and saves the client
        // its first fetch, one round trip to the central server.
        if (!request.contains(Wire::Fields::Max.key()))
            return result(qint64(rs.rows.size()));
        Answer answer;
        answer.resultJson = nextRows(rs, request, qint64(rs.rows.size()));
        return answer;
    };
    if (call.later) {
        Later<std::vector<QStringList>> later = std::move(*call.later);
        // Proofs of other jobs of the address may have failed meanwhile: the address's
        // budget counts when the answer would tell, so a guess beyond it tells nothing.
        if (proof)
            later.then = [this, then = std::move(later.then)]() {
                checkGuessing();
                return then();
            };
        defer(std::move(later), answerOf);
        return {};
    }
    return answerOf(audit, std::move(rows));
}

Job::Answer Job::onFetch(const QString &, const QJsonObject &request, AuditEntry &)
{
    ResultSetState &rs = resultSet(request);
    if (!rs.executed)
        throw CallFailure{ErrorNumber::NotExecuted,
                          QStringLiteral("Die Abfrage %1 wurde nicht ausgeführt.").arg(rs.query)};
    Answer answer;
    answer.resultJson = nextRows(rs, request, std::nullopt);
    return answer;
}

QByteArray Job::nextRows(ResultSetState &rs, const QJsonObject &request, std::optional<qint64> count)
{
    const int max = qBound(1, Wire::get(request, Wire::Fields::Max).toInt(100), 1000);
    const size_t first = rs.cursor;
    qsizetype characters = 0;
    while (rs.cursor < rs.rows.size() && rs.cursor - first < size_t(max) &&
           characters < kFetchBatchCharacters) {
        for (const QString &column : rs.rows[rs.cursor])
            characters += column.size();
        ++rs.cursor;
    }
    return Wire::rowsResult(std::span(rs.rows).subspan(first, rs.cursor - first), rs.cursor >= rs.rows.size(),
                            count);
}

void Job::checkGuessing()
{
    const ConnectionLimits &limits = m_server.options().limits;
    if (m_server.addresses().admitsProof(m_address))
        return;
    const CallFailure refusal{
        ErrorNumber::TooManyAttempts,
        QStringLiteral("Zu viele falsche Passwörter von dieser Adresse (höchstens %1 je Minute); die "
                       "Verbindung wird getrennt. Bitte in einer Minute erneut anmelden.")
            .arg(limits.missesPerMinute)};
    m_goodbye = refusal;
    throw refusal;
}

void Job::countProof(bool hit)
{
    if (hit) {
        m_misses = 0;
        return;
    }
    ++m_misses;
    m_server.addresses().addMiss(m_address);
    m_answerDelayMs = missDelayMs(m_misses, m_server.options().limits);
}

MOutcome Job::runM(const QString &line)
{
    Q_ASSERT(m_namespace);
    Namespace &ns = *m_namespace;
    JobHost host(*this, ns, m_server.classes());
    // One transaction per line (in a call's, a savepoint); what ran before an error
    // stays, as in M. A failure worth running the call again goes up as it is.
    Sql::Transaction transaction(ns.database());
    MOutcome outcome;
    try {
        outcome = MInterpreter::execute(line, m_m, host);
    } catch (const RetryableFailure &) {
        declareContext();
        throw;
    } catch (...) {
        transaction.keep();
        declareContext();
        throw;
    }
    try {
        transaction.commit();
    } catch (const RetryableFailure &) {
        throw;
    } catch (const CallFailure &) {
        throw CallFailure{ErrorNumber::Internal, QStringLiteral("Die Globals ließen sich nicht speichern.")};
    }
    declareContext();
    return outcome;
}

void Job::writeAudit(AuditEntry &audit)
{
    completeAudit(audit);
    m_server.audit().append(audit);
}

void Job::completeAudit(AuditEntry &audit) const
{
    audit.time = QDateTime::currentDateTime();
    audit.job = number();
    audit.nameSpace = m_namespace ? m_namespace->name() : QString();
    // Who: the proved user; branch and location as the job declared them.
    const ProvedUser *user = m_identity.user();
    audit.company = user ? user->company : QString();
    audit.branch = m_context.branch;
    audit.user = user ? user->user : QString();
    audit.location = m_context.location;
    m_server.classes().summarizeAudit(audit); // bulk calls (many keys at once) as their class keeps them
    // A stranger's long texts cost the audit no more than their length and digest.
    if (!user)
        AuditLog::digestLongTexts(audit, m_server.options().limits.strangerTextLength);
}

void Job::send(const Answer &answer)
{
    if (!m_socket || m_closing)
        return;
    std::optional<QByteArray> frame = answer.resultJson.isEmpty()
                                          ? Wire::encode(answer.fields)
                                          : Wire::encode(answer.fields, answer.resultJson);
    if (!frame)
        frame = Wire::encode(Wire::errorAnswer(Wire::requestId(answer.fields), ErrorNumber::Internal,
                                               QStringLiteral("Die Antwort ist größer als erlaubt.")));
    m_socket->write(*frame);
    // Handling requests, the answer goes out at once instead of on the loop's next turn:
    // one wake-up less per answer. (The bytesWritten this signals finds pump() running.)
    if (m_pumping)
        m_socket->flush();
    restartIdleTimer();
}

void Job::closeWithError(qint32 number, const QString &text)
{
    if (m_closing || !m_socket)
        return;
    send(Wire::errorAnswer(0, number, text));
    m_closing = true;
    m_idleTimer.stop();
    m_loginTimer.stop();
    m_socket->disconnectFromHost();
    // A peer that never reads would keep the socket open for ever.
    QTimer::singleShot(5000, this, [this]() {
        if (m_socket)
            m_socket->abort();
        onDisconnected();
    });
}

void Job::refuse(qint32 number, const QString &text)
{
    if (m_closing || !m_socket)
        return;
    logRefusal(peer(), text);
    closeWithError(number, text);
}
