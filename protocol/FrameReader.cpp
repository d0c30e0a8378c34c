#include "protocol/FrameReader.h"

#include "protocol/Json.h"

FrameReader::FrameReader(quint32 maxFrameSize) : m_maxFrameSize(maxFrameSize) {}

bool FrameReader::feed(QByteArrayView bytes)
{
    if (failed())
        return false;
    if (bytes.isEmpty())
        return true;
    m_buffer.append(bytes.data(), bytes.size());
    cut();
    return !failed();
}

std::optional<QByteArray> FrameReader::next()
{
    if (m_frames.empty())
        return std::nullopt;
    QByteArray frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

quint32 FrameReader::partialLength() const
{
    if (pendingBytes() < Wire::HeaderSize)
        return 0;
    const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData() + m_offset);
    return (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | quint32(head[3]);
}

void FrameReader::cut()
{
    while (m_buffer.size() - m_offset >= Wire::HeaderSize) {
        const quint32 length = partialLength();
        if (length == 0) {
            m_error = QStringLiteral("frame of length 0");
            break;
        }
        if (length > m_maxFrameSize) {
            m_error = QStringLiteral("declared frame length %1 exceeds the limit of %2 bytes")
                          .arg(length)
                          .arg(m_maxFrameSize);
            break;
        }
        if (quint64(m_buffer.size() - m_offset - Wire::HeaderSize) < length)
            break;
        // With room behind it, so the JSON reader reads the payload where it lies.
        QByteArray payload;
        payload.reserve(qsizetype(length) + Json::kReadRoom);
        payload.append(m_buffer.constData() + m_offset + Wire::HeaderSize, qsizetype(length));
        m_frames.push_back(std::move(payload));
        m_offset += Wire::HeaderSize + qsizetype(length);
    }
    if (failed()) {
        m_buffer.clear();
        m_offset = 0;
        return;
    }
    // Drop what was consumed; keeps the buffer at the size of one partial frame.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    // A big frame must not pin its memory for the rest of the connection.
    if (m_buffer.capacity() > 1024 * 1024 && m_buffer.size() < m_buffer.capacity() / 4)
        m_buffer.squeeze();
}
