/*
 * Builds and reads the wire's frames, each a big-endian length header followed by one JSON object,
 * and the messages they carry. The encode overloads write the payload straight behind room left
 * for the header and fill the header in afterwards, giving nullopt when the payload exceeds
 * MaxFrameSize; frame wraps a payload already written. rowsResult writes a fetch result's JSON by
 * hand rather than through QJson values. The decode functions only choose which Json reader to
 * use. request, answer and errorAnswer build the message objects, and requestId reads their id
 * back.
 */
#include "protocol/Wire.h"

#include "protocol/Json.h"

namespace Wire {

QByteArray frame(const QByteArray &payload)
{
    // The assertion checks the size only in debug builds. A payload of 300 bytes gets the header
    // bytes 00 00 01 2C, most significant first.
    Q_ASSERT(quint64(payload.size()) <= MaxFrameSize);
    const quint32 length = quint32(payload.size());
    QByteArray out;
    out.reserve(HeaderSize + payload.size());
    out.append(char((length >> 24) & 0xff));
    out.append(char((length >> 16) & 0xff));
    out.append(char((length >> 8) & 0xff));
    out.append(char(length & 0xff));
    out.append(payload);
    return out;
}

namespace {

// A frame whose payload write() appends to the bytes it is given, behind the room left
// for the header: the payload is written once, not written and then copied behind it.
template <typename Write> std::optional<QByteArray> framed(qsizetype expected, Write write)
{
    QByteArray out;
    out.reserve(HeaderSize + expected);
    // The header bytes are placeholders here, so write() appends the payload behind them; they are
    // overwritten once the length is known.
    out.resize(HeaderSize);
    write(out);
    const qsizetype length = out.size() - HeaderSize;
    // The whole payload has been written by this point, so an oversized message costs its full
    // writing before it is refused.
    if (quint64(length) > MaxFrameSize)
        return std::nullopt;
    for (int i = 0; i < HeaderSize; ++i)
        out[i] = char((quint32(length) >> (8 * (HeaderSize - 1 - i))) & 0xff);
    return out;
}

} // namespace

std::optional<QByteArray> encode(const QJsonObject &message)
{
    // 256 is only a first reservation; QByteArray grows when the object is longer.
    return framed(256, [&](QByteArray &out) { Json::appendObject(out, message); });
}

std::optional<QByteArray> encode(const QJsonObject &message, QByteArrayView resultJson)
{
    return encode(message, Field{Result}, resultJson);
}

std::optional<QByteArray> encode(const QJsonObject &message, Field field, QByteArrayView json)
{
    return framed(json.size() + 256,
                  [&](QByteArray &out) { Json::appendObject(out, message, field.key(), json); });
}

QByteArray rowsResult(std::span<const QStringList> rows, bool atEnd, std::optional<qint64> count)
{
    // The members in QJsonObject's order, so the bytes are those of the same object.
    // Room for the plain texts and their quotes and commas at once, not by doubling.
    qsizetype room = 64;
    for (const QStringList &row : rows) {
        // Each row needs its two brackets and a comma, and each cell its two quotes and a comma.
        // Escaped or non-ASCII text makes out grow past this reservation.
        room += 3;
        for (const QString &cell : row)
            room += cell.size() + 3;
    }
    QByteArray out;
    out.reserve(room);
    out.append('{');
    if (count) {
        Json::appendString(out, Fields::Count.key());
        out.append(':');
        out.append(QByteArray::number(*count));
        out.append(',');
    }
    Json::appendString(out, Fields::End.key());
    out.append(atEnd ? QByteArrayView(":true,") : QByteArrayView(":false,"));
    Json::appendString(out, Fields::Rows.key());
    out.append(":[");
    for (const QStringList &row : rows) {
        // A row is the first one only when its address is that of the span's first element, so
        // every later row gets a separating comma.
        if (&row != rows.data())
            out.append(',');
        out.append('[');
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out.append(',');
            Json::appendString(out, row[i]);
        }
        out.append(']');
    }
    out.append("]}");
    return out;
}

std::optional<QJsonObject> decode(const QByteArray &payload, QString *error)
{
    return Json::readObject(payload, error);
}

std::optional<QJsonObject> decodeWithRows(const QByteArray &payload, std::vector<QStringList> &rows,
                                          QString *error)
{
    return Json::readObjectWithTable(payload, QLatin1StringView(Result), Fields::Rows.key(), rows, error);
}

std::optional<QJsonObject> decodeWithResultText(const QByteArray &payload, std::optional<QString> &result,
                                                QString *error)
{
    return Json::readObjectWithText(payload, QLatin1StringView(Result), result, error);
}

std::optional<QJsonObject> decodeRequest(const QByteArray &payload,
                                         std::optional<std::vector<Json::Item>> &args, QString *error)
{
    return Json::readObjectWithItems(payload, Fields::Args.key(), args, error);
}

qint64 requestId(const QJsonObject &message)
{
    const QJsonValue id = message.value(QLatin1String(Id));
    if (!id.isDouble())
        return 0;
    const double value = id.toDouble();
    // Ids are whole numbers that a double holds exactly.
    if (!(value >= 1 && value <= 9007199254740992.0) || value != double(qint64(value)))
        return 0;
    return qint64(value);
}

QJsonObject request(qint64 id, const char *op)
{
    QJsonObject message;
    message.insert(QLatin1String(Id), id);
    message.insert(QLatin1String(Op), QLatin1String(op));
    return message;
}

QJsonObject answer(qint64 id, const QJsonValue &result)
{
    QJsonObject message;
    message.insert(QLatin1String(Id), id);
    message.insert(QLatin1String(Result), result);
    return message;
}

QJsonObject errorAnswer(qint64 id, qint32 number, const QString &text)
{
    // Error details go into a nested object under Error, in place of the Result member that answer
    // writes.
    QJsonObject error;
    error.insert(QLatin1String(Number), number);
    error.insert(QLatin1String(Text), text);
    QJsonObject message;
    message.insert(QLatin1String(Id), id);
    message.insert(QLatin1String(Error), error);
    return message;
}

} // namespace Wire
