#pragma once

#include "server/CallFailure.h"
#include "server/SideWork.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class Job;
class Namespace;
struct AuditEntry;
class ServerClass;
struct MJob;
struct ProvedUser;

using Properties = QMap<QString, QString>;

// An object a job opened or created.
struct ServerInstance
{
    const ServerClass *serverClass = nullptr;
    QString id;            // empty until stored
    Properties properties; // persistent classes only
};

// The slow part of a method or query (printing, a password hash), done beside the
// server's loop so that the other jobs go on (server/SideWork.h). The handler does its
// SQL, sets `later` on its call and returns; the job then waits, taking no further
// request, and answers with what `then` gives, or `letGo` when the work was let go
// (a printer past the deadline, the server stopping). Both run on the loop and may
// use the job and the database; `work` may not: it gets plain data only.
template <typename T> struct Later
{
    QString outbox; // printing: the printer's outbox (and the print deadline); empty: computing
    std::function<void(const SideWork::Watch &)> work;
    std::function<T()> then;
    std::function<T(SideWork::Reason)> letGo;
};

struct MethodCall
{
    Job &job;
    Namespace &ns;
    ServerInstance &self;
    QStringList &args; // by reference: what the method leaves here goes back to the client
    std::optional<Later<QString>> later = std::nullopt;

    QString arg(qsizetype i) const { return args.value(i); }
};

struct QueryCall
{
    Job &job;
    Namespace &ns;
    const QStringList &args;
    std::optional<Later<std::vector<QStringList>>> later = std::nullopt;

    QString arg(qsizetype i) const { return args.value(i); }
};

struct StorageCall
{
    Job &job;
    Namespace &ns;
};

struct RoutineCall
{
    Job &job;
    Namespace &ns;
    MJob &m; // locals and $J of the line that ran DO
};

// Each throws CallFailure to fail the call.
using Method = std::function<QString(MethodCall &)>;
using Query = std::function<std::vector<QStringList>(QueryCall &)>; // rows of columns
using Loader = std::function<std::optional<Properties>(StorageCall &, const QString &id)>;
using Saver = std::function<QString(StorageCall &, const QString &id, const Properties &)>; // the id stored
using Routine = std::function<void(RoutineCall &)>;
// A property whose value is worked out when it is read, instead of the loaded one.
using Getter = std::function<QString(StorageCall &, const ServerInstance &self)>;
using NamespaceHook = std::function<void(Namespace &)>;
// What the audit keeps of a call whose arguments and answer are bulk data (thousands of
// keys and rows): a short account instead of the texts. answer is "" when the call failed.
using AuditSummary = std::function<void(QStringList &arguments, QString &answer)>;
// Whether a record id belongs to a person (the one a job proved or is logged in as).
using RecordOwner = std::function<bool(const ProvedUser &person, const QString &id)>;
// What a job gets for the record of someone else: a refusal, or a record that says
// nothing (every property "", whether the id exists or not).
enum class ForeignRecord { Refused, Empty };

// A server class as clients see it: methods, class queries and, for persistent
// classes, properties with loading by id and storing. See server/README.md.
class ServerClass
{
public:
    explicit ServerClass(QString name) : m_name(std::move(name)) {}

    ServerClass &method(const QString &name, Method method);
    ServerClass &query(const QString &name, Query query);
    ServerClass &persistent(QStringList properties, Loader load, Saver save);
    // A property read through a function (e.g. one that must not answer its stored value).
    ServerClass &getter(const QString &property, Getter getter);
    // Clients may set the properties of its objects and save them (once logged in);
    // with a group, only users of that permission group may save. Other classes are
    // read only.
    ServerClass &editableBy(const QString &group = QString());
    // Every method and query takes the company as argument index (except those named):
    // a job may name only the company it logged in for.
    ServerClass &companyArgument(int index, const QStringList &except = {});
    // Records about people: a job reads only the ones of the person it proved.
    ServerClass &personalRecords(RecordOwner owner, ForeignRecord foreign = ForeignRecord::Refused);
    // The audit keeps calls of this method as summary says, not as sent and answered.
    ServerClass &auditSummary(const QString &method, AuditSummary summary);
    // Runs every time the namespace is opened (CREATE TABLE IF NOT EXISTS ...).
    ServerClass &schema(NamespaceHook hook);
    // Runs once, when --demo creates the namespace.
    ServerClass &demo(NamespaceHook hook);

    QString name() const { return m_name; }
    const Method *findMethod(const QString &name) const;
    const Query *findQuery(const QString &name) const;
    const Getter *findGetter(const QString &property) const;
    const AuditSummary *findAuditSummary(const QString &method) const;
    bool isPersistent() const { return bool(m_load); }
    bool hasProperty(const QString &name) const { return m_properties.contains(name); }
    QStringList properties() const { return m_properties; }
    const Loader &loader() const { return m_load; }
    const Saver &saver() const { return m_save; }
    bool isEditable() const { return m_editable; }
    QString editGroup() const { return m_editGroup; }
    // The index of the company argument of a method or query, if it has one.
    std::optional<int> companyArgumentOf(const QString &member) const;
    const RecordOwner &recordOwner() const { return m_recordOwner; }
    ForeignRecord foreignRecord() const { return m_foreignRecord; }
    const NamespaceHook &schemaHook() const { return m_schema; }
    const NamespaceHook &demoHook() const { return m_demo; }

private:
    QString m_name;
    std::map<QString, Method> m_methods;
    std::map<QString, Query> m_queries;
    std::map<QString, Getter> m_getters;
    std::map<QString, AuditSummary> m_auditSummaries;
    QStringList m_properties;
    Loader m_load;
    Saver m_save;
    bool m_editable = false;
    QString m_editGroup;
    std::optional<int> m_companyArgument;
    QStringList m_withoutCompany;
    RecordOwner m_recordOwner;
    ForeignRecord m_foreignRecord = ForeignRecord::Refused;
    NamespaceHook m_schema;
    NamespaceHook m_demo;
};

class ClassRegistry
{
public:
    // Adds a class (names are case-sensitive, as the client spells them).
    ServerClass &add(const QString &name);
    // Adds a routine for DO: entry "^ROUTINE" or "LABEL^ROUTINE".
    void addRoutine(const QString &entry, Routine routine);

    const ServerClass *find(const QString &name) const;
    const Routine *findRoutine(const QString &label, const QString &routine) const;

    // A call of a method with an audit summary (ServerClass::auditSummary): its row as
    // the class wants it kept. Other rows stay as they are.
    void summarizeAudit(AuditEntry &entry) const;

    // Schema hooks of every class, then (when demo) their demo hooks. Throws CallFailure.
    void prepare(Namespace &ns, bool demo) const;

private:
    std::map<QString, ServerClass> m_classes;
    std::map<QString, Routine> m_routines;
};

// Every class and routine of the server: server/classes/Registration.cpp.
void registerServerClasses(ClassRegistry &registry);
// Classes only tests use (korvel-server --test-classes).
void registerTestClasses(ClassRegistry &registry);
