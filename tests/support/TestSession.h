#pragma once

#include "session/SessionValues.h"

#include <QString>

// Points the session at a server on this machine (a TestServer, or an endpoint that
// never answers); the rest of the session stays as it is.
inline void pointSessionAtPort(quint16 port)
{
    SessionValues &s = session();
    s.SessionServerAddress = QStringLiteral("127.0.0.1");
    s.SessionPort = QString::number(port);
}
