// The frame reader must cut the same frames out of a stream whatever chunks it comes
// in, never keep more than what arrived, and stay failed after a framing error.
// The first input byte picks the chunk sizes, the rest is the stream.
// Each payload is then read as JSON both ways: what simdjson's reader accepts, Qt's
// must accept as the same object, and what the writer writes must read back equal.
// The server's reading of a request's arguments apart gives the same request.

#include "protocol/FrameReader.h"
#include "protocol/Json.h"
#include "protocol/Wire.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Outcome
{
    std::vector<QByteArray> frames;
    bool failed = false;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A small limit, so that declared lengths above it are reached often.
constexpr quint32 Limit = 4096;

Outcome readAll(QByteArrayView stream, size_t chunk)
{
    FrameReader reader(Limit);
    Outcome out;
    size_t offset = 0;
    size_t fed = 0;
    while (offset < size_t(stream.size())) {
        const size_t n = std::min(chunk, size_t(stream.size()) - offset);
        const bool ok = reader.feed(stream.sliced(qsizetype(offset), qsizetype(n)));
        offset += n;
        fed += n;
        check(ok == !reader.failed());
        // Never more kept than arrived, and never a whole frame's worth beyond the limit.
        check(reader.pendingBytes() >= 0 && size_t(reader.pendingBytes()) <= fed);
        check(reader.pendingBytes() <= qsizetype(Limit) + Wire::HeaderSize);
        while (std::optional<QByteArray> frame = reader.next()) {
            check(!frame->isEmpty() && quint32(frame->size()) <= Limit);
            out.frames.push_back(*frame);
        }
        if (reader.failed()) {
            check(!reader.errorString().isEmpty());
            check(reader.pendingBytes() == 0);
            check(!reader.feed("\0\0\0\1x")); // stays failed
            out.failed = true;
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = size_t(data[0] % 16) + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const Outcome whole = readAll(stream, stream.size() + 1);
    const Outcome pieces = readAll(stream, chunk);
    check(whole.failed == pieces.failed);
    check(whole.frames == pieces.frames);

    size_t total = 0;
    for (const QByteArray &payload : whole.frames) {
        total += size_t(payload.size()) + Wire::HeaderSize;
        // What the server does with a payload: parse it and take its id.
        QString why;
        if (const std::optional<QJsonObject> message = Wire::decode(payload, &why))
            check(Wire::requestId(*message) >= 0);
        else
            check(!why.isEmpty());
        const std::optional<QJsonObject> byQt = Json::readObjectByQt(payload);
        if (const std::optional<QJsonObject> bySimdjson = Json::readObjectBySimdjson(payload))
            check(byQt && *byQt == *bySimdjson);
        if (byQt)
            check(Json::readObjectByQt(Json::write(*byQt)) == byQt);
        // The server's reader of requests: the same request once its "args" are put back,
        // and a text's JSON kept only where it is what the writer writes for it.
        std::optional<std::vector<Json::Item>> args;
        std::optional<QJsonObject> request = Wire::decodeRequest(payload, args);
        check(request.has_value() == byQt.has_value());
        if (request && args) {
            QJsonArray array;
            for (const Json::Item &item : *args) {
                array.append(item.isText ? QJsonValue(item.text) : item.value);
                if (!item.json.isEmpty()) {
                    QByteArray written;
                    Json::appendString(written, item.text);
                    check(item.isText && written == item.json);
                }
            }
            request->insert(Wire::Fields::Args.key(), array);
        }
        if (request)
            check(*request == *byQt);
        // The client's reader of fetched rows: the same answer once its rows are put back.
        std::vector<QStringList> rows;
        const std::optional<QJsonObject> withRows = Wire::decodeWithRows(payload, rows);
        check(withRows.has_value() == byQt.has_value());
        if (withRows && !rows.empty()) {
            const QJsonObject result = withRows->value(QLatin1String(Wire::Result)).toObject();
            check(!result.contains(Wire::Fields::Rows.key()));
            check(qsizetype(rows.size()) == byQt->value(QLatin1String(Wire::Result))
                                                .toObject()
                                                .value(Wire::Fields::Rows.key())
                                                .toArray()
                                                .size());
        }
        // The client's reader of a call's text result: the same answer once it is put back.
        std::optional<QString> text;
        std::optional<QJsonObject> withText = Wire::decodeWithResultText(payload, text);
        check(withText.has_value() == byQt.has_value());
        if (withText && text)
            withText->insert(QLatin1String(Wire::Result), *text);
        check(!withText || *withText == *byQt);
    }
    check(total <= size_t(stream.size()));
    return 0;
}
