#pragma once

#include <QString>
#include <QtGlobal>

class AddressBudget;
class AuditLog;
class ClassRegistry;
class FaultTable;
class Namespace;
class SideWork;
struct ServerOptions;

// What a job and the classes it runs need of the server around them. Server
// implements it; a job knows nothing else of the server, so the two do not depend on
// each other.
class JobServices
{
public:
    virtual const ServerOptions &options() const = 0;
    // The port the server listens on.
    virtual quint16 port() const = 0;
    virtual const ClassRegistry &classes() const = 0;
    virtual AuditLog &audit() = 0;
    // The identity of the database the server stores in (AuditLog::databaseIdentity).
    virtual const QString &databaseIdentity() const = 0;
    virtual FaultTable &faults() = 0;
    // The namespace by (upper-case) name, opened on first use; nullptr and a reason
    // when it does not exist.
    virtual Namespace *nameSpace(const QString &name, QString *error) = 0;
    // What the peers of each address hold and did (connections, failed passwords).
    virtual AddressBudget &addresses() = 0;
    // Where slow work of a request runs: the computing pool and the printers' outboxes.
    virtual SideWork &sideWork() = 0;
    // The server is stopping: jobs take no further request.
    virtual bool stopping() const = 0;

protected:
    ~JobServices() = default;
};
