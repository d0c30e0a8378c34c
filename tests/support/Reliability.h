#pragma once

#include "RawClient.h"
#include "platform/CacheFactory.h"

#include <QByteArray>
#include <QFile>

#include <optional>

// Helpers of the reliability tests: memory figures of a process and a one-line
// Xecute (the raw-bytes client is RawClient of the test support).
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

// The bytes of a frame header announcing length bytes.
inline QByteArray header(quint32 length)
{
    return frameHeader(length);
}

inline QString xecute(CacheFactory &factory, const QString &line)
{
    std::unique_ptr<ServerObject> windows = factory.New(QStringLiteral("KV.Windows"));
    return windows->call(QStringLiteral("Xecute"), {line}).toString();
}

} // namespace Reliability
