#pragma once

#include "protocol/FrameReader.h"
#include "protocol/Wire.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>

#include <optional>

// A frame header announcing length bytes, whatever follows.
inline QByteArray frameHeader(quint32 length)
{
    QByteArray h(4, '\0');
    h[0] = char(length >> 24);
    h[1] = char(length >> 16);
    h[2] = char(length >> 8);
    h[3] = char(length);
    return h;
}

// The error number of an answer; -1 when no answer came.
inline int errorNumber(const std::optional<QJsonObject> &answer)
{
    return answer ? answer->value(QLatin1String("error")).toObject().value(QLatin1String("number")).toInt()
                  : -1;
}

// Speaks the wire format by hand, to send what the factory never would.
class RawClient
{
public:
    // from: the local address to connect from, e.g. 127.0.0.2 for a second peer on
    // loopback (Linux routes all of 127.0.0.0/8 to lo).
    explicit RawClient(quint16 port, const QHostAddress &from = QHostAddress())
    {
        if (!from.isNull())
            m_socket.bind(from);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(10000);
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(10000)) {
        }
    }

    // Queues bytes without waiting: they leave while the event loop runs, as far as the
    // server takes them.
    void queue(const QByteArray &bytes) { m_socket.write(bytes); }
    // Takes at most bytes from the kernel until answer() asks: a peer that does not
    // read. Without it the socket reads everything into its own buffer whenever the
    // event loop runs.
    void readAtMost(qint64 bytes) { m_socket.setReadBufferSize(bytes); }
    qint64 unsent() const { return m_socket.bytesToWrite(); }

    void sendBytewise(const QByteArray &bytes)
    {
        for (char c : bytes)
            send(QByteArray(1, c));
    }

    void close() { m_socket.abort(); }

    // The next message within ms; nullopt when nothing came or the connection closed.
    std::optional<QJsonObject> answer(int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            if (std::optional<QByteArray> payload = m_reader.next())
                return Wire::decode(*payload);
            if (m_socket.bytesAvailable() > 0) {
                m_reader.feed(m_socket.readAll());
                continue;
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
                return std::nullopt;
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }

    // Waits until the server has closed the connection; what it sent before is kept
    // for answer().
    bool closedByServer(int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            if (m_socket.bytesAvailable() > 0)
                m_reader.feed(m_socket.readAll());
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        if (m_socket.bytesAvailable() > 0)
            m_reader.feed(m_socket.readAll());
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    QTcpSocket m_socket;
    FrameReader m_reader;
};
