#pragma once

#include "platform/ConnectionString.h"
#include "platform/ServerError.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <memory>
#include <vector>

// The client side of the server interface: one factory per connection, handing out
// server objects and result sets that live in the server job of that connection.
// It talks to korvel-server over TCP; the connection string has the form
// "cn_iptcp:ADDRESS[PORT]:NAMESPACE".
//
// Every failure of a call is a ServerError with a number and a text. A call that
// gets no answer within the time limit fails too, and the connection is dropped, so
// a late answer can never be taken for the answer of the next call.

class CacheConnection; // private to the implementation

class ServerObject
{
public:
    ~ServerObject();

    // Calls a method by name; every argument is passed by reference: after the call
    // args holds the values the method left in them. Answers the method's result.
    QVariant call(const QString &method, QVariantList &args);
    QVariant call(const QString &method, const QVariantList &args = {});

    QVariant property(const QString &name);
    void setProperty(const QString &name, const QVariant &value);

    void sys_Close();
    void sys_save();
    QString sys_ID();

    QString className() const { return m_class; }

private:
    friend class CacheFactory;
    ServerObject(std::shared_ptr<CacheConnection> connection, qint64 handle, QString className);
    std::shared_ptr<CacheConnection> m_connection;
    qint64 m_handle;
    QString m_class;
};

class ResultSet
{
public:
    ~ResultSet();

    void Execute(const QVariantList &args);
    bool Next();
    QString GetData(int column); // 1-based
    void Close();

private:
    friend class CacheFactory;
    ResultSet(std::shared_ptr<CacheConnection> connection, qint64 handle);
    // Appends a batch of rows (the result of execute or fetch): those the connection
    // read as texts, or those still in the batch.
    void takeRows(const QJsonObject &batch, std::vector<QStringList> &texts);
    std::shared_ptr<CacheConnection> m_connection;
    qint64 m_handle;
    // Rows arrive in batches; Next() moves the current row forward.
    std::deque<QStringList> m_rows;
    QStringList m_row;
    bool m_end = false;
};

class CacheFactory
{
public:
    CacheFactory();
    ~CacheFactory();

    // Time limit of a single call; default from the settings store
    // ("Cache Login"/"Login"/"Zeitlimit", seconds), else 120 s. 0 or less: 120 s.
    void setTimeoutMs(int ms);
    int timeoutMs() const;
    // Time limit of the connect itself ("Verbindungszeitlimit", seconds), else 5 s.
    void setConnectTimeoutMs(int ms);
    int connectTimeoutMs() const;
    // What the window shows while the connect waits.
    void setConnectWaitText(const QString &text) { m_connectWaitText = text; }

    // True when the server accepted the connection and the namespace. An address
    // that does not answer, a refused namespace or a malformed connection string
    // answer false; lastError() tells why.
    bool Connect(const QString &connectionString);
    // Also notices a server that has closed the connection since the last call.
    bool IsConnected() const;
    void Disconnect();
    QString lastError() const;
    // The last Connect failed in a way no further attempt with the same data mends: a
    // malformed connection string, an unknown namespace, a certificate refused or
    // unusable. An address that does not answer may answer later, so it is not.
    bool lastErrorPermanent() const { return m_lastErrorPermanent; }
    // The error number of the last failed Connect (the server's where it gave one).
    qint32 lastErrorNumber() const { return m_lastErrorNumber; }
    // The server job ($J) of the connection; 0 when not connected.
    qint64 jobNumber() const;
    // Drops the login tickets of this process (they are presented at every connect).
    static void forgetLoginTickets();

    std::unique_ptr<ServerObject> New(const QString &className);
    std::unique_ptr<ServerObject> OpenId(const QString &className, const QString &id);
    std::unique_ptr<ResultSet> OpenResultSet(const QString &className, const QString &queryName);

    CacheFactory(const CacheFactory &) = delete;
    CacheFactory &operator=(const CacheFactory &) = delete;

private:
    std::shared_ptr<CacheConnection> m_connection;
    int m_timeoutMs;
    int m_connectTimeoutMs;
    QString m_connectWaitText;
    QString m_lastError;
    bool m_lastErrorPermanent = false;
    qint32 m_lastErrorNumber = 0;
};
