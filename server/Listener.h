#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

class AddressBudget;
struct ConnectionLimits;

// Accepts connections. With TLS it does their handshakes itself, so a socket in its
// handshake never counts against what the listener takes (QSslServer stops accepting
// while its handshakes wait): each address has a few handshakes at once, each a few
// seconds. A connection is handed on (readyConnection) plain at once, TLS once
// encrypted.
class Listener : public QTcpServer
{
    Q_OBJECT
public:
    Listener(AddressBudget &budget, const ConnectionLimits &limits, QObject *parent = nullptr);
    ~Listener() override;

    // Every connection is TLS from now on.
    void setTls(const QSslConfiguration &configuration) { m_tls = configuration; }
    bool encrypted() const { return m_tls.has_value(); }

Q_SIGNALS:
    // A connection ready for a job; the receiver takes ownership.
    void readyConnection(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void startHandshake(qintptr descriptor);

    AddressBudget &m_budget;
    const ConnectionLimits &m_limits;
    std::optional<QSslConfiguration> m_tls;
};
