#pragma once

#include "protocol/Wire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <deque>
#include <optional>

// Cuts a byte stream into frames, whatever the chunks it arrives in. The declared
// length is checked against the limit before any of the payload is kept, and the
// buffer only ever grows by the bytes that really arrived. A length of 0 or above
// the limit is a framing error; after one the reader stays failed (the stream has
// lost its boundaries) and ignores further input.
class FrameReader
{
public:
    explicit FrameReader(quint32 maxFrameSize = Wire::MaxFrameSize);

    // Returns false once the stream is broken.
    bool feed(QByteArrayView bytes);

    // The next complete payload, oldest first.
    std::optional<QByteArray> next();
    bool hasFrame() const { return !m_frames.empty(); }

    bool failed() const { return !m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // Bytes received that do not form a complete frame yet.
    qsizetype pendingBytes() const { return m_buffer.size() - m_offset; }
    // The length the incomplete frame declares; 0 while its header is not complete.
    quint32 partialLength() const;

private:
    void cut();

    quint32 m_maxFrameSize;
    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the unread part of m_buffer
    std::deque<QByteArray> m_frames;
    QString m_error;
};
