#include "server/Listener.h"

#include "server/AddressBudget.h"
#include "server/ConnectionLimits.h"
#include "server/RefusalLog.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

Listener::Listener(AddressBudget &budget, const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent), m_budget(budget), m_limits(limits)
{
    // Connections are taken as they come; nothing waits in the listener's queue.
    setMaxPendingConnections(1000);
}

Listener::~Listener()
{
    // Sockets still in their handshake go without telling the budget, which may be gone.
    for (QSslSocket *socket : findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect();
        delete socket;
    }
}

void Listener::incomingConnection(qintptr descriptor)
{
    if (m_tls) {
        startHandshake(descriptor);
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    Q_EMIT readyConnection(socket);
}

void Listener::startHandshake(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    const QString key = AddressBudget::keyOf(socket->peerAddress());
    if (!m_budget.admitsHandshake(key)) {
        logRefusal(key, QStringLiteral("zu viele TLS-Verbindungsaufbauten zugleich (je Adresse höchstens %1)")
                            .arg(m_limits.maxHandshakesPerAddress));
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_budget.addHandshake(key);
    // The handshake's own connections hang on this object; it goes when the handshake ends.
    auto *handshake = new QObject(socket);
    auto end = [this, socket, handshake, key](bool encrypted) {
        m_budget.removeHandshake(key);
        delete handshake;
        if (encrypted) {
            Q_EMIT readyConnection(socket);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    };
    // A handshake that fails is logged once, with the reason: the first of these ends it.
    auto fail = [key, end](const QString &why) {
        logHandshakeRefusal(key, why);
        end(false);
    };
    connect(socket, &QSslSocket::encrypted, handshake, [end]() { end(true); });
    connect(socket, &QAbstractSocket::errorOccurred, handshake,
            [socket, fail]() { fail(socket->errorString()); });
    connect(socket, &QAbstractSocket::disconnected, handshake,
            [fail]() { fail(QStringLiteral("vor dem Ende des Verbindungsaufbaus getrennt")); });
    auto *timer = new QTimer(handshake);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, handshake, [this, fail]() {
        fail(QStringLiteral("Verbindungsaufbau nicht binnen %1 s beendet")
                 .arg(m_limits.handshakeTimeoutSeconds));
    });
    timer->start(m_limits.handshakeTimeoutSeconds * 1000);
    socket->setSslConfiguration(*m_tls);
    socket->startServerEncryption();
}
