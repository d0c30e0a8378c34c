// KV.Windows: free M command lines for the client.

#include "server/ClassRegistry.h"
#include "server/Job.h"
#include "server/Namespace.h"

// The partner search lives with the partner tables (KvPartner.cpp).
std::vector<QStringList> partnerSearch(QueryCall &call);

void registerKvWindows(ClassRegistry &registry)
{
    registry.add(QStringLiteral("KV.Windows"))
        .companyArgument(0, {QStringLiteral("Xecute")})
        // Xecute(line): runs the line in the caller's job and answers its P0.
        .method(QStringLiteral("Xecute"),
                [](MethodCall &call) {
                    const MOutcome outcome = call.job.runM(call.arg(0));
                    if (!outcome.ok)
                        throw CallFailure{outcome.number, outcome.text};
                    const QString *p0 = call.job.m().locals.get(QStringLiteral("P0"), {});
                    return p0 ? *p0 : QString();
                })
        .query(QStringLiteral("KkrSuche"), partnerSearch)
        // The company record; its second "`"-field is the WJ value.
        .demo([](Namespace &ns) {
            ns.globals().set(QStringLiteral("FA"), {QStringLiteral("0")},
                             QStringLiteral("KORVEL Handels GmbH`2026`1"));
        });
}
