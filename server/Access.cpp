/*
 * Decides what a job may do beyond its login. allowedBeforeLogin admits a fixed set of op, class
 * and member combinations to a job that has not logged in, and admits Xecute only for lines
 * matching isLoginLine. isSystemGlobal marks ^FA, every %-global, and any ^STAND entry other than
 * the job's own. GuardedGlobals wraps the namespace's globals: get and data pass straight through,
 * while set and kill first run checkWrite and only then write.
 */
#include "server/Access.h"

#include "protocol/ErrorNumbers.h"
#include "protocol/Wire.h"
#include "server/CallFailure.h"
#include "server/Identity.h"
#include "server/Namespace.h"

#include <QRegularExpression>

#include <utility>

namespace {

const QString kLocations = QStringLiteral("STAND");

// The M lines a client sends before its login: the context after every connect and
// the WJ read. Company and branch are numbers, user and location quoted texts.
bool isLoginLine(const QString &line)
{
    // The pattern is built once and anchored with ^ and \z, so the whole line must be one of the
    // alternatives. In a quoted text a quote is allowed only doubled: S
    // FIRMA=1,FIL=2,PERSONAL="A""B" matches, but the same line followed by a second command does
    // not.
    static const QRegularExpression lines(
        QStringLiteral("^(?:S FIRMA=\\d{1,20},FIL=\\d{1,20},PERSONAL=\"(?:[^\"]|\"\")*\""
                       "|S \\^STAND\\(\\$J\\)=\"(?:[^\"]|\"\")*\""
                       "|D \\^%XTT"
                       "|S P0=\\$P\\(\\^FA\\(0\\),\"`\",2\\) W P0)\\z"));
    return lines.match(line).hasMatch();
}

// Exactly one subscript that equals the job number as written by QString::number. For job 42,
// ["42"] is true, while ["042"] or ["42","x"] is false.
bool isOwnLocation(const QString &name, const QStringList &subscripts, qint64 job)
{
    return name == kLocations && subscripts.size() == 1 && subscripts.front() == QString::number(job);
}

} // namespace

namespace Access {

bool allowedBeforeLogin(const QString &op, const QString &className, const QString &member,
                        const QStringList &args)
{
    using Pair = std::pair<const char *, const char *>;
    // A pair with a null member admits every member of its class.
    auto among = [&](std::initializer_list<Pair> list) {
        for (const auto &[c, m] : list) {
            if (className == QLatin1String(c) && (!m || member == QLatin1String(m)))
                return true;
        }
        return false;
    };
    if (op == QLatin1String(Wire::Ops::New))
        return among({{"KV.Windows", nullptr}, {"GUIKORVEL.Menue", nullptr}});
    // The personnel records follow their own rule (only the proved person's).
    if (op == QLatin1String(Wire::Ops::Open))
        return among({{"KV.ParPersEdv", nullptr},
                      {"KV.ParPersAbt", nullptr},
                      {"KV.PersBasis", nullptr},
                      {"KV.KassaSW", nullptr}});
    if (op == QLatin1String(Wire::Ops::Query))
        return among({{"KV.ParPersEdv", "UserViaPasswort"}, {"KV.KassaSW", "ConnStrg"}});
    if (op == QLatin1String(Wire::Ops::Call)) {
        // With no arguments, args.value(0) is an empty line, which matches none of the
        // alternatives, so it is refused.
        if (among({{"KV.Windows", "Xecute"}}))
            return isLoginLine(args.value(0));
        return among({{"GUIKORVEL.Menue", "getStandorte"},
                      {"GUIKORVEL.Menue", "getDeviceStandort"},
                      {"KV.ParPersEdv", "PNAMELogicalToODBC"},
                      {"KV.ParPersAbt", "ABTBEZlogicaltoodbc"},
                      {"KV.PersBasis", "EMailLogicalToODBC"}});
    }
    // Any op not handled above, known or not, is refused.
    return false; // set, save
}

bool isPasswordProof(const QString &className, const QString &query)
{
    return className == QLatin1String("KV.ParPersEdv") && query == QLatin1String("UserViaPasswort");
}

bool isSystemGlobal(const QString &name, const QStringList &subscripts, qint64 job)
{
    if (name == QLatin1String("FA") || name.startsWith(QLatin1Char('%')))
        return true;
    // Another job's ^STAND entry, or the job's own with a different number of subscripts, counts
    // as a system global.
    return name == kLocations && !isOwnLocation(name, subscripts, job);
}

} // namespace Access

GuardedGlobals::GuardedGlobals(Namespace &ns, Identity &identity, qint64 job)
    : m_ns(ns), m_identity(identity), m_job(job)
{
}

std::optional<QString> GuardedGlobals::get(const QString &name, const QStringList &subscripts)
{
    return m_ns.globals().get(name, subscripts);
}

int GuardedGlobals::data(const QString &name, const QStringList &subscripts)
{
    return m_ns.globals().data(name, subscripts);
}

void GuardedGlobals::set(const QString &name, const QStringList &subscripts, const QString &value)
{
    checkWrite(name, subscripts, value);
    m_ns.globals().set(name, subscripts, value);
}

void GuardedGlobals::kill(const QString &name, const QStringList &subscripts)
{
    checkWrite(name, subscripts, QString());
    m_ns.globals().kill(name, subscripts);
}

void GuardedGlobals::checkWrite(const QString &name, const QStringList &subscripts, const QString &location)
{
    // The job's own ^STAND($J) is never a system global, so at most one of the two checks applies.
    if (Access::isSystemGlobal(name, subscripts, m_job)) {
        const ProvedUser *user = m_identity.user();
        if (!user || !user->isAdmin())
            throw CallFailure{ErrorNumber::NoPermission, Access::AdminOnly};
        return;
    }
    // The written value is checked as the location; kill passes an empty text.
    if (isOwnLocation(name, subscripts, m_job))
        m_identity.checkLocation(m_ns, location);
}
