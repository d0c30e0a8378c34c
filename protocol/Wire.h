#pragma once

#include "protocol/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

// Framing and message helpers shared by client and server. A frame is a 4-byte
// big-endian unsigned length followed by that many bytes of payload; the payload is
// one compact JSON object. See protocol/README.md.
namespace Wire {

inline constexpr quint32 MaxFrameSize = 16u * 1024u * 1024u;
inline constexpr quint16 DefaultPort = 1973;
inline constexpr int HeaderSize = 4;

// Field names.
inline constexpr char Id[] = "id";
inline constexpr char Op[] = "op";
inline constexpr char Result[] = "result";
inline constexpr char Error[] = "error";
inline constexpr char Number[] = "number";
inline constexpr char Text[] = "text";
inline constexpr char NoReply[] = "noreply";
// Login ticket: in the answer that logged a job in, and in later "connect" or "ticket"
// requests.
inline constexpr char Ticket[] = "ticket";

// Fields of requests and answers beyond the envelope. Both sides name them only
// through these constants (see get/put below), so a misspelt field does not compile.
struct Field
{
    const char *name;
    QLatin1String key() const { return QLatin1String(name); }
};
namespace Fields {
inline constexpr Field Namespace{"namespace"}; // connect: the namespace to open
inline constexpr Field Job{"job"};             // connect answer: the job number ($J)
inline constexpr Field Database{"database"};   // connect answer: the database's identity
inline constexpr Field Handle{"handle"};       // an object or result set of the job
inline constexpr Field Class{"class"};         // new, open, query: the server class
inline constexpr Field ObjectId{"objectId"};   // open: the record id
inline constexpr Field Method{"method"};       // call
inline constexpr Field Args{"args"};           // call, execute; call answer: changed ones
inline constexpr Field Property{"property"};   // get, set
inline constexpr Field Value{"value"};         // set
inline constexpr Field Query{"query"};         // query: the class query
inline constexpr Field Max{"max"};             // fetch, execute: rows asked for
inline constexpr Field Rows{"rows"};           // fetch answer, execute answer with max
inline constexpr Field End{"end"};             // the same: no rows after these
inline constexpr Field Count{"count"};         // execute answer with max: all rows
inline constexpr Field Fault{"fault"};         // fault: the fault to apply
inline constexpr Field Action{"action"};       // fault: "set" or "clear"
} // namespace Fields

inline QJsonValue get(const QJsonObject &message, Field field)
{
    return message.value(field.key());
}
inline void put(QJsonObject &message, Field field, const QJsonValue &value)
{
    message.insert(field.key(), value);
}

// Operations.
namespace Ops {
inline constexpr char Connect[] = "connect";
inline constexpr char Ticket[] = "ticket"; // a login ticket, once connected (see Wire::Ticket)
inline constexpr char New[] = "new";
inline constexpr char Open[] = "open";
inline constexpr char Call[] = "call";
inline constexpr char Get[] = "get";
inline constexpr char Set[] = "set";
inline constexpr char Save[] = "save";
inline constexpr char RecordId[] = "id"; // an open object's record id
inline constexpr char Close[] = "close";
inline constexpr char Release[] = "release";
inline constexpr char Query[] = "query";
inline constexpr char Execute[] = "execute";
inline constexpr char Fetch[] = "fetch";
inline constexpr char Fault[] = "fault";
} // namespace Ops

// Prepends the length header. The payload must not exceed MaxFrameSize.
QByteArray frame(const QByteArray &payload);

// Encodes a message as one frame; nullopt when it would exceed MaxFrameSize.
std::optional<QByteArray> encode(const QJsonObject &message);

// A message whose result is JSON text already (rowsResult); the same bytes as encode
// with that value in the message's "result".
std::optional<QByteArray> encode(const QJsonObject &message, QByteArrayView resultJson);

// A message with one more member, field, whose value is JSON text already (a call's
// arguments written straight from their texts): the same bytes as encode with that
// value in the message, written into the frame at once.
std::optional<QByteArray> encode(const QJsonObject &message, Field field, QByteArrayView json);

// Rows of a result set as an answer's result, {"end": atEnd, "rows": [[text, ...], ...]}
// (with "count" first when given: execute's answer), as JSON text written straight
// from the rows: building QJsonArrays for 500 rows cost more than the query.
QByteArray rowsResult(std::span<const QStringList> rows, bool atEnd,
                      std::optional<qint64> count = std::nullopt);

// Parses a payload; nullopt (and a reason) when it is not one JSON object.
std::optional<QJsonObject> decode(const QByteArray &payload, QString *error = nullptr);

// decode for the answer of an execute or fetch: its rows as texts in `rows`, the answer
// without them (Json::readObjectWithTable).
std::optional<QJsonObject> decodeWithRows(const QByteArray &payload, std::vector<QStringList> &rows,
                                          QString *error = nullptr);

// decode for the answer of a call: a result that is a text in `result`, the answer
// without it (Json::readObjectWithText); a result of any other kind stays in the answer.
std::optional<QJsonObject> decodeWithResultText(const QByteArray &payload, std::optional<QString> &result,
                                                QString *error = nullptr);

// decode for a request: its "args", when a list, read apart into `args` (Json::Item: the
// texts without QJson values, and as the request wrote them), the request without them;
// otherwise `args` nullopt and the request as decode gives it.
std::optional<QJsonObject> decodeRequest(const QByteArray &payload,
                                         std::optional<std::vector<Json::Item>> &args,
                                         QString *error = nullptr);

// The request id, or 0 when it is missing or not a positive integer.
qint64 requestId(const QJsonObject &message);

QJsonObject request(qint64 id, const char *op);
QJsonObject answer(qint64 id, const QJsonValue &result);
QJsonObject errorAnswer(qint64 id, qint32 number, const QString &text);

} // namespace Wire
