/*
 * Holds the one set of session values, created on the first call of session().
 */
#include "session/SessionValues.h"

QString SessionValues::defaultServerAddress()
{
    return QStringLiteral("127.0.0.1");
}

QString SessionValues::connectionString() const
{
    return QStringLiteral("cn_iptcp:") + SessionServerAddress + QLatin1Char('[') + SessionPort +
           QStringLiteral("]:") + SessionNamespace;
}

namespace {
std::unique_ptr<SessionValues> g_session;
}

SessionValues &session()
{
    if (!g_session)
        g_session = std::make_unique<SessionValues>();
    return *g_session;
}

void resetSession()
{
    // The old set, with any connections it owns, is destroyed.
    g_session = std::make_unique<SessionValues>();
}
