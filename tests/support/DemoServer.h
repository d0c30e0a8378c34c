#pragma once

// A korvel-server with the demo data and a connected factory whose job is logged in as
// user MUS at location 02, with the calls the client makes on the business classes.

#include "FactoryCalls.h"
#include "TestEnvironment.h"
#include "TestLogin.h"
#include "TestServer.h"

#include "platform/CacheFactory.h"

#include <QTest>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

class DemoServer
{
public:
    // Starts the server and connects; false with a reason in errorString().
    bool start()
    {
        if (!server.start()) {
            m_error = server.errorString();
            return false;
        }
        if (!factory.Connect(server.connectionString())) {
            m_error = factory.lastError();
            return false;
        }
        for (const char *line : {"S FIRMA=1,FIL=0,PERSONAL=\"MUS\"", "S ^STAND($J)=\"02\"", "D ^%XTT"})
            call(QStringLiteral("KV.Windows"), QStringLiteral("Xecute"), {QString::fromLatin1(line)});
        if (logInTo(factory) != QLatin1String("MUS")) {
            m_error = QStringLiteral("demo login MUS failed");
            return false;
        }
        return true;
    }
    QString errorString() const { return m_error; }

    QString call(const QString &className, const QString &method, const QStringList &args)
    {
        std::unique_ptr<ServerObject> object = factory.New(className);
        QVariantList values(args.begin(), args.end());
        const QString answer = object->call(method, values).toString();
        object->sys_Close();
        return answer;
    }

    QString tarvok(const QString &method, const QStringList &args)
    {
        return call(QStringLiteral("Tarvok.Main"), method, args);
    }

    QList<QStringList> query(const QString &className, const QString &queryName, const QVariantList &args,
                             int columns)
    {
        std::unique_ptr<ResultSet> rows = factory.OpenResultSet(className, queryName);
        rows->Execute(args);
        QList<QStringList> out;
        while (rows->Next()) {
            QStringList row;
            for (int c = 1; c <= columns; ++c)
                row.append(rows->GetData(c));
            out.append(row);
        }
        rows->Close();
        return out;
    }

    // The rows of a statement, each joined with "|".
    QStringList sql(const QString &statement, const QVariantList &binds = {})
    {
        QStringList out;
        for (const QStringList &row : server.sql(statement, binds))
            out.append(row.join(QLatin1Char('|')));
        return out;
    }

    TestEnvironment env;
    TestServer server;
    CacheFactory factory;

private:
    QString m_error;
};

// Every phrase must occur in the reply.
inline bool containsAll(const QString &reply, const QStringList &phrases, QString *missing)
{
    for (const QString &p : phrases) {
        if (!reply.contains(p)) {
            *missing = QStringLiteral("\"%1\" not in reply:\n%2").arg(p, reply);
            return false;
        }
    }
    return true;
}
