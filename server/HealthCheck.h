#pragma once

#include <QString>

// korvel-server health: does the server answer on its address? A connect to a
// namespace, the way a client starts, with TLS when the server speaks it. For
// monitoring and for scripts that wait for the service.
namespace HealthCheck {

struct Target
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 1973;
    QString nameSpace = QStringLiteral("KORVEL");
    bool tls = false;
    QString caFile;   // verify the server against this CA; empty: do not verify
    QString certFile; // a client certificate, for a server with --tls-client-ca
    QString keyFile;
    int timeoutMs = 10000;
};

// True when the server answered the connect; message says what it answered or why
// there was no answer.
bool run(const Target &target, QString *message);

} // namespace HealthCheck
