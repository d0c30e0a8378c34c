#pragma once

// Logging a test's factory in the way the client does: the user search by password,
// then the record's Passwort read. The job is then logged in, and the ticket the
// server hands out lets every later connection of this process to the same server
// work as that user (with the context naming the user).

#include "TestEnvironment.h"
#include "TestServer.h"

#include "platform/CacheConnection.h"
#include "platform/CacheFactory.h"

#include <QString>

// Throws ServerError; answers the personnel code ("" when the password matched nobody).
inline QString logInTo(CacheFactory &factory, const QString &password = QStringLiteral("muster"),
                       const QString &company = QStringLiteral("1"))
{
    std::unique_ptr<ResultSet> search =
        factory.OpenResultSet(QStringLiteral("KV.ParPersEdv"), QStringLiteral("UserViaPasswort"));
    search->Execute({password, company, QString()});
    const QString code = search->Next() ? search->GetData(1) : QString();
    search->Close();
    if (code.isEmpty())
        return code;
    std::unique_ptr<ServerObject> person =
        factory.OpenId(QStringLiteral("KV.ParPersEdv"), company + QStringLiteral("||") + code);
    person->property(QStringLiteral("Passwort"));
    person->sys_Close();
    return code;
}

// A login on a connection of its own, for tests that drive the client's session:
// its later connects present the ticket.
inline bool logInOnce(const QString &connectionString, const QString &password = QStringLiteral("muster"))
{
    CacheFactory factory;
    if (!factory.Connect(connectionString))
        return false;
    try {
        return !logInTo(factory, password).isEmpty();
    } catch (const ServerError &) {
        return false;
    }
}

// The ticket this process holds for the server, for connects made by hand.
inline QString loginTicket(const QString &connectionString)
{
    return LoginTickets::forTarget(ConnectionString::parse(connectionString));
}

// The opening of a test against a fresh server of its own: a settings file of the
// test's own, the server started, and a login proved once, so that the connects the
// test makes may work.
class LoggedInServer
{
public:
    // False with the reason in error().
    bool start()
    {
        if (!m_server.start())
            m_error = m_server.errorString();
        else if (!logInOnce(m_server.connectionString()))
            m_error = QStringLiteral("the demo login was refused");
        return m_error.isEmpty();
    }
    QString error() const { return m_error; }
    TestServer &server() { return m_server; }

private:
    TestEnvironment m_env;
    TestServer m_server;
    QString m_error;
};
