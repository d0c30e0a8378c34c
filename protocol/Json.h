#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// The JSON reader and writer of the wire and the audit.
//
// Qt's QJsonDocument builds its values fast but reads a string with escapes (every
// line end of a capture text) one character at a time, ten times slower than one
// without. So a text dense with escapes goes through simdjson's reader, the rest
// through Qt's; whatever simdjson refuses is left to Qt's reader too, so both ways
// accept the same texts, refuse them with Qt's reasons and give the same values
// (fuzz/fuzz_frames compares them). A call's request and its text answer as our
// writer writes them (flat, texts in ASCII) are read straight, without either reader;
// anything else they leave to them. The writer is our own: QJsonDocument::toJson
// escapes the same way but goes through its values several times.
namespace Json {

// Room behind a text's bytes (its QByteArray's capacity beyond its size) that lets the
// reader read the text where it lies; a text without it is copied first. FrameReader
// leaves it behind every payload.
inline constexpr qsizetype kReadRoom = 64;

// One JSON object; nullopt and a reason when the text is not exactly one object
// in valid UTF-8 JSON (white space around it allowed).
std::optional<QJsonObject> readObject(const QByteArray &text, QString *error = nullptr);

// readObject for an answer that carries a table of texts in member.inner (the rows of
// a fetch): the object without that inner member, and the table in `table` as the
// object's values would convert (a row that is no array is empty, a cell that is no
// string ""). Five hundred rows cost several times as much as QJson values as the
// texts themselves. What simdjson refuses goes to readObject as it is, the table
// then left in the object and `table` empty.
std::optional<QJsonObject> readObjectWithTable(const QByteArray &text, QLatin1StringView member,
                                               QLatin1StringView inner, std::vector<QStringList> &table,
                                               QString *error = nullptr);

// readObject for an answer whose member `member` is usually one long text (a call's
// result): that text in `memberText`, the object without it. A member that is no text
// stays in the object and leaves `memberText` empty; so does everything simdjson
// refuses, which goes to readObject as it is. The long text would otherwise be packed
// into a QJsonValue and unpacked again.
std::optional<QJsonObject> readObjectWithText(const QByteArray &text, QLatin1StringView member,
                                              std::optional<QString> &memberText, QString *error = nullptr);

// One item of an array read apart from its object (a call's arguments): a text as its
// QString, anything else as its QJson value. A text's JSON as the request carried it
// (quotes included) is kept in `json` when it is exactly what appendString writes for
// the text, so a text handed on unchanged (into an answer, into the audit) is not
// written again; empty otherwise, and for texts under kItemJsonLength when no text of
// the array is longer.
struct Item
{
    bool isText = false;
    QString text;
    QJsonValue value;
    QByteArray json;
};
inline constexpr qsizetype kItemJsonLength = 256;

// readObject for a request whose member `member` may be an array (a call's arguments):
// when it is one, the object without it and its items in `items`; otherwise the
// object as readObject gives it and `items` nullopt. Accepts and refuses the same
// texts as readObject, with the same reasons; a later member of the same name
// replaces an earlier one, as in QJsonObject.
std::optional<QJsonObject> readObjectWithItems(const QByteArray &text, QLatin1StringView member,
                                               std::optional<std::vector<Item>> &items,
                                               QString *error = nullptr);

// The two ways on their own, for the comparison: Qt's reader, and simdjson's
// (nullopt for anything it refuses, without a reason).
std::optional<QJsonObject> readObjectByQt(const QByteArray &text, QString *error = nullptr);
std::optional<QJsonObject> readObjectBySimdjson(QByteArrayView text);

// Compact UTF-8 JSON. Whole numbers in the range of qint64 are written without a
// fraction; NaN and infinities, which JSON has no word for, as null.
QByteArray write(const QJsonObject &object);
QByteArray write(const QJsonArray &array);

// For values written straight from texts, without building QJson values first (a
// fetch answer's rows): one text as a JSON string, appended to out; and an object
// with one more member, key (not one of its own), whose value is JSON text already.
void appendString(QByteArray &out, const QString &text);
QByteArray write(const QJsonObject &object, QLatin1StringView key, QByteArrayView json);
// The same appended to out (after a frame's header, say), and the object alone.
void appendObject(QByteArray &out, const QJsonObject &object, QLatin1StringView key, QByteArrayView json);
void appendObject(QByteArray &out, const QJsonObject &object);

} // namespace Json
