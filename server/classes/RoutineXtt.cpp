// ^%XTT: takes the job's company, branch and user (locals FIRMA, FIL, PERSONAL) and
// its location (^STAND($J)) as the job's context. The context is a declaration: a
// user other than the one the job logged in as ends its login (see Identity).

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/Namespace.h"

void registerRoutineXtt(ClassRegistry &registry)
{
    registry.addRoutine(QStringLiteral("^%XTT"), [](RoutineCall &call) {
        auto local = [&call](const QString &name) {
            const QString *value = call.m.locals.get(name, {});
            return value ? *value : QString();
        };
        JobContext &context = call.job.context();
        context.company = local(QStringLiteral("FIRMA"));
        context.branch = local(QStringLiteral("FIL"));
        context.user = local(QStringLiteral("PERSONAL"));
        context.location = call.ns.globals()
                               .get(QStringLiteral("STAND"), {QString::number(call.m.number)})
                               .value_or(QString());
        call.job.declareContext();
    });
}
