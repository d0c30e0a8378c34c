#pragma once

#include "server/m/MStore.h"

#include <QString>
#include <QStringList>

class Identity;
class Namespace;

// What a job may do beyond what its login proved: the few requests of the login
// itself before it, and the system globals that only the administration writes.
namespace Access {

inline const QString AdminOnly =
    QStringLiteral("Keine Berechtigung: Servereinträge und Systemwerte ändert nur die Verwaltung.");

// The requests of the login: allowed to a job that has not logged in.
bool allowedBeforeLogin(const QString &op, const QString &className, const QString &member,
                        const QStringList &args);

// The user search by password (KV.ParPersEdv's UserViaPasswort): a password proof,
// whose misses count as guesses.
bool isPasswordProof(const QString &className, const QString &query);

// Globals that only the administration (group ADMIN) writes: the company record ^FA,
// ^STAND except the job's own location, and the %-globals of the system.
bool isSystemGlobal(const QString &name, const QStringList &subscripts, qint64 job);

} // namespace Access

// The globals as a job's M lines reach them: writing a system global needs the group
// ADMIN, and the job's own ^STAND($J) follows the location rule of its login. Reading
// is free.
class GuardedGlobals : public MGlobals
{
public:
    GuardedGlobals(Namespace &ns, Identity &identity, qint64 job);

    std::optional<QString> get(const QString &name, const QStringList &subscripts) override;
    int data(const QString &name, const QStringList &subscripts) override;
    void set(const QString &name, const QStringList &subscripts, const QString &value) override;
    void kill(const QString &name, const QStringList &subscripts) override;

private:
    void checkWrite(const QString &name, const QStringList &subscripts, const QString &location);

    Namespace &m_ns;
    Identity &m_identity;
    qint64 m_job;
};
