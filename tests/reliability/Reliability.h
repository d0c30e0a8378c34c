#pragma once

#include "platform/CacheFactory.h"
#include "protocol/FrameReader.h"
#include "protocol/Wire.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QTcpSocket>

#include <optional>

// Helpers of the reliability tests: memory figures of a process, a client that
// writes raw bytes, and a one-line Xecute.
namespace Reliability {

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM", "VmSize"); -1 when unreadable.
inline qint64 statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Servers started after this keep little freed memory aside, so their resident size
// follows what they really hold (the sanitizer build otherwise parks freed blocks).
inline void limitSanitizerQuarantine()
{
    QByteArray options = qgetenv("ASAN_OPTIONS");
    if (!options.contains("quarantine_size_mb"))
        qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=4");
}

inline QByteArray header(quint32 length)
{
    QByteArray h(4, '\0');
    h[0] = char(length >> 24);
    h[1] = char(length >> 16);
    h[2] = char(length >> 8);
    h[3] = char(length);
    return h;
}

// Speaks the wire format by hand, to send what the factory never would.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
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

    // Waits until the server has closed the connection.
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

inline int errorNumber(const std::optional<QJsonObject> &answer)
{
    return answer ? answer->value(QLatin1String("error")).toObject().value(QLatin1String("number")).toInt() : -1;
}

inline QString xecute(CacheFactory &factory, const QString &line)
{
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    return windows->call(QStringLiteral("Xecute"), {line}).toString();
}

} // namespace Reliability
