/*
 * Tests the length-framed JSON wire protocol: FrameReader's splitting of a byte stream into frames
 * and its limits, Wire's decoding and encoding of message objects, and the fast paths that read or
 * write rows, a result text or request arguments directly. Most fast-path tests are differential:
 * the same payload goes through Wire::decode or QJsonDocument as the reference and through the
 * specialised call, and the objects, refusal texts and extracted values must match, refusals
 * included. The local helpers build raw length prefixes and one-byte chunks. The last tests cover
 * encode's size cap, requestId's rules and FaultSpec's JSON round trip.
 */
#include "protocol/FaultSpec.h"
#include "protocol/FrameReader.h"
#include "protocol/Json.h"
#include "protocol/Wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <vector>

namespace {

// Builds a raw 4-byte length prefix, most significant byte first, so tests can announce any
// length, including ones Wire::frame would never write. For example, 9 gives the bytes 00 00 00
// 09, and 0x80000000 gives 80 00 00 00.
QByteArray header(quint32 length)
{
    QByteArray h(4, '\0');
    h[0] = char(length >> 24);
    h[1] = char(length >> 16);
    h[2] = char(length >> 8);
    h[3] = char(length);
    return h;
}

// Splits data into one-byte chunks, so the reader must resume after every byte, inside both the
// header and the payload.
QList<QByteArray> bytewise(const QByteArray &data)
{
    QList<QByteArray> chunks;
    for (char c : data)
        chunks.append(QByteArray(1, c));
    return chunks;
}

} // namespace

class TestWire : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameReader_data();
    void frameReader();
    void partialFrameKeepsOnlyWhatArrived();
    void decode_data();
    void decode();
    void escapedTextsReadAsQtReadsThem_data();
    void escapedTextsReadAsQtReadsThem();
    void writtenAsQtWritesIt();
    void longTextsWrittenAsQtWritesThem();
    void rowsWrittenStraightAsQtWritesThem_data();
    void rowsWrittenStraightAsQtWritesThem();
    void rowsReadStraightAsTheAnswerConvertsThem_data();
    void rowsReadStraightAsTheAnswerConvertsThem();
    void memberWrittenStraightAsQtWritesIt_data();
    void memberWrittenStraightAsQtWritesIt();
    void resultTextReadAsTheAnswerConvertsIt_data();
    void resultTextReadAsTheAnswerConvertsIt();
    void requestArgumentsReadApart_data();
    void requestArgumentsReadApart();
    void requestId_data();
    void requestId();
    void encodeRefusesOversizedMessage();
    void faultSpecRoundTrip();
};

void TestWire::frameReader_data()
{
    // The columns are: the limit given to the reader, the chunks fed in order, the frames expected
    // from next(), whether the reader ends failed, and how many bytes it still holds.
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<qsizetype>("pending");

    // Both payloads are 8 bytes long, so each frame is a 4-byte header followed by 8 bytes; the
    // split row cuts two after its second header byte.
    const QByteArray one = Wire::frame("{\"id\":1}");
    const QByteArray two = Wire::frame("{\"id\":2}");
    QTest::addRow("whole frame") << 64u << QList<QByteArray>{one} << QList<QByteArray>{"{\"id\":1}"} << false
                                 << qsizetype(0);
    QTest::addRow("byte by byte") << 64u << bytewise(one + two)
                                  << QList<QByteArray>{"{\"id\":1}", "{\"id\":2}"} << false << qsizetype(0);
    QTest::addRow("two frames in one chunk")
        << 64u << QList<QByteArray>{one + two} << QList<QByteArray>{"{\"id\":1}", "{\"id\":2}"} << false
        << qsizetype(0);
    QTest::addRow("split inside the header")
        << 64u << QList<QByteArray>{one + two.left(2), two.mid(2)}
        << QList<QByteArray>{"{\"id\":1}", "{\"id\":2}"} << false << qsizetype(0);
    // The limit is inclusive: an 8-byte payload passes a limit of 8, while the next row's 9 bytes
    // fail.
    QTest::addRow("frame of exactly the limit") << 8u << QList<QByteArray>{header(8) + "12345678"}
                                                << QList<QByteArray>{"12345678"} << false << qsizetype(0);
    QTest::addRow("one byte above the limit")
        << 8u << QList<QByteArray>{header(9) + "123456789"} << QList<QByteArray>{} << true << qsizetype(0);
    // A zero length fails even though a valid frame follows it, and the reader keeps no bytes
    // after failing.
    QTest::addRow("length 0") << 64u << QList<QByteArray>{header(0) + one} << QList<QByteArray>{} << true
                              << qsizetype(0);
    // An all-ones length must be refused, whether it is read as signed or as unsigned.
    QTest::addRow("negative length") << 64u << QList<QByteArray>{header(0xFFFFFFFFu) + "x"}
                                     << QList<QByteArray>{} << true << qsizetype(0);
    // With the default limit, a header announcing 2^31 fails on the header alone, before any
    // payload arrives.
    QTest::addRow("length 2^31") << Wire::MaxFrameSize << QList<QByteArray>{header(0x80000000u)}
                                 << QList<QByteArray>{} << true << qsizetype(0);
    QTest::addRow("default limit plus one")
        << Wire::MaxFrameSize << QList<QByteArray>{header(Wire::MaxFrameSize + 1)} << QList<QByteArray>{}
        << true << qsizetype(0);
    // one.left(7) is the 4-byte header plus 3 payload bytes: no frame and no failure yet, and all
    // 7 bytes are still pending.
    QTest::addRow("truncated payload")
        << 64u << QList<QByteArray>{one.left(7)} << QList<QByteArray>{} << false << qsizetype(7);
    QTest::addRow("truncated header")
        << 64u << QList<QByteArray>{one.left(3)} << QList<QByteArray>{} << false << qsizetype(3);
    // Read as a length, the first four bytes of the request must be refused at once.
    QTest::addRow("garbage: an HTTP request")
        << Wire::MaxFrameSize << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: x\r\n\r\n"} << QList<QByteArray>{}
        << true << qsizetype(0);
    // After the bad header, the reader still yields the frame before it, takes nothing from the
    // later chunk, and holds no bytes.
    QTest::addRow("frames before a bad one are kept, later input ignored")
        << 64u << QList<QByteArray>{one + header(0), two} << QList<QByteArray>{"{\"id\":1}"} << true
        << qsizetype(0);
}

void TestWire::frameReader()
{
    QFETCH(quint32, limit);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(bool, failed);
    QFETCH(qsizetype, pending);

    // Every chunk is fed before any frame is pulled, so complete frames queue up; the loop ends
    // when next() has no complete frame left or the reader has failed.
    FrameReader reader(limit);
    for (const QByteArray &chunk : chunks)
        reader.feed(chunk);
    QList<QByteArray> got;
    while (std::optional<QByteArray> frame = reader.next())
        got.append(*frame);
    QCOMPARE(got, frames);
    QCOMPARE(reader.failed(), failed);
    // errorString must be non-empty exactly when the reader failed.
    QCOMPARE(reader.errorString().isEmpty(), !failed);
    QCOMPARE(reader.pendingBytes(), pending);
}

void TestWire::partialFrameKeepsOnlyWhatArrived()
{
    // A peer announcing 15 MiB and sending 100 bytes costs 100 bytes, not 15 MiB.
    FrameReader reader;
    // feed accepts the 15 MiB announcement, so it is within the default limit; pending counts only
    // the 4 header bytes plus the 100 bytes that arrived, which is 104.
    QVERIFY(reader.feed(QByteArray(header(15 * 1024 * 1024) + QByteArray(100, 'x'))));
    QCOMPARE(reader.pendingBytes(), qsizetype(104));
    QVERIFY(!reader.hasFrame());
}

void TestWire::decode_data()
{
    // Each row holds a payload and whether decode must give an object; a valid array is still
    // refused because only objects count.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addRow("object") << QByteArray("{\"id\":1,\"op\":\"new\"}") << true;
    QTest::addRow("umlauts in UTF-8") << QByteArray("{\"t\":\"Gr\xc3\xbc\xc3\x9f\x65\"}") << true;
    QTest::addRow("array") << QByteArray("[1,2]") << false;
    QTest::addRow("not JSON") << QByteArray("hello") << false;
    QTest::addRow("invalid UTF-8") << QByteArray("{\"t\":\"\xff\xfe\"}") << false;
    QTest::addRow("cut off") << QByteArray("{\"id\":1") << false;
    // A nesting of 5000 open brackets must be refused.
    QTest::addRow("deeply nested") << QByteArray(5000, '[') << false;
    // Texts dense with escapes take the other reader; it must refuse the same.
    QTest::addRow("line ends") << QByteArray("{\"t\":\"1;2\\r\\n3;4\\r\\n\"}") << true;
    // A trailing comma, bytes after the closing brace, and an array at the top must each fail,
    // just as with Qt's reader.
    QTest::addRow("line ends, trailing comma") << QByteArray("{\"t\":\"\\r\\n\\r\\n\",}") << false;
    QTest::addRow("line ends, NUL after the object")
        << QByteArray("{\"t\":\"\\r\\n\"}") + QByteArray(1, '\0') + "{}" << false;
    QTest::addRow("line ends in an array") << QByteArray("[\"\\r\\n\\r\\n\\r\\n\"]") << false;
}

// Both readers must give the same object: the fast one for escape-dense texts is
// compared here with Qt's on what the wire carries.
void TestWire::escapedTextsReadAsQtReadsThem_data()
{
    QTest::addColumn<QByteArray>("payload");
    QString capture;
    // Fifty lines of the form number;count with CRLF make an escape-dense text; the args beside it
    // mix a fraction, 2^60, a negative number, true and null.
    for (int i = 0; i < 50; ++i)
        capture += QStringLiteral("%1;%2\r\n").arg(10001 + i).arg(i % 7 + 1);
    QJsonObject call = Wire::request(7, Wire::Ops::Call);
    call.insert(QStringLiteral("args"), QJsonArray{capture, QStringLiteral("Gr\u00fc\u00dfe\t\"x\"\\"), 1.5,
                                                   qint64(1) << 60, -3, true, QJsonValue::Null});
    QTest::addRow("a call") << QJsonDocument(call).toJson(QJsonDocument::Compact);
    // This row holds the JSON escape forms, including a surrogate pair and an escaped slash, next
    // to empty containers and an exponent.
    QTest::addRow("escapes of every kind")
        << QByteArray("{\"a\":\"\\u00fc\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\",\"b\":[[],{},-0.5e3]}");
    QTest::addRow("fetch rows") << QByteArray(
        "{\"id\":2,\"result\":{\"rows\":[[\"\\r\\n\",\"\\t\"]],\"end\":false}}");
}

void TestWire::escapedTextsReadAsQtReadsThem()
{
    QFETCH(QByteArray, payload);
    // Qt's reader is the reference and must accept the payload; then both the simdjson reader and
    // Wire::decode must give the identical object.
    const std::optional<QJsonObject> byQt = Json::readObjectByQt(payload);
    QVERIFY(byQt);
    QCOMPARE(Json::readObjectBySimdjson(payload), byQt);
    QCOMPARE(Wire::decode(payload), byQt);
}

// The writer gives the bytes QJsonDocument gives: escapes, UTF-8, numbers.
void TestWire::writtenAsQtWritesIt()
{
    QString controls;
    // All 32 control characters, each of which needs an escape when written.
    for (ushort c = 0; c < 0x20; ++c)
        controls += QChar(c);
    const QJsonObject message{
        {QStringLiteral("texts"),
         QJsonArray{controls, QStringLiteral("\"\\/\u00fc\u20ac\U0001F600"), QString()}},
        {QStringLiteral("numbers"), QJsonArray{0, -1, 1.5, 1e300, -2.5e-7, qint64(1) << 62, 3.0}},
        {QStringLiteral("other"), QJsonArray{true, false, QJsonValue::Null, QJsonObject{}, QJsonArray{}}},
        {QStringLiteral("not finite"), QJsonArray{qInf(), qQNaN()}},
    };
    const QByteArray expected = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QCOMPARE(Json::write(message), expected);
    // encode puts HeaderSize bytes in front of the body; mid strips them, so the body must equal
    // the same bytes.
    QCOMPARE(Wire::encode(message)->mid(Wire::HeaderSize), expected);
}

// Texts long enough for the writer's block-wise copy, with escapes of each kind at every
// place of a block and across its edges, plain runs and non-ASCII between them.
void TestWire::longTextsWrittenAsQtWritesThem()
{
    const QString pieces[] = {
        QStringLiteral("a"),      QStringLiteral("\r\n"),       QStringLiteral("\""),
        QStringLiteral("\\"),     QString(QChar(0x01)),         QString(QChar(0x1f)),
        QStringLiteral("\u00fc"), QStringLiteral("\U0001F600"), QStringLiteral("0123456789abcdef")};
    // A fixed seed with these linear congruential constants makes the texts the same on every run;
    // (seed >> 16) modulo the 9 pieces picks the next piece.
    quint32 seed = 29;
    QJsonArray texts;
    for (int length = 0; length < 120; ++length) {
        QString text;
        // Pieces are appended until the length is reached, so a text may overshoot by one piece.
        // The companion run of x followed by a tab moves a single escape through every position
        // from 0 to 119.
        while (text.size() < length) {
            seed = seed * 1103515245 + 12345;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        texts.append(text);
        texts.append(QString(QString(length, QLatin1Char('x')) + QStringLiteral("\t")));
    }
    // Escapes denser than a capture's line ends, some taking six bytes: more room than
    // the writer guesses at first.
    for (const qsizetype length : {65, 100, 333, 4000}) {
        // Each 0x01 character is written as a six-byte escape, so 4000 of them need 24000 bytes
        // between the quotes.
        texts.append(QString(length, QChar(0x01)));
        texts.append(QString(length, QLatin1Char('"')));
        // A plain run followed by an equally long run of control characters, so the escapes begin
        // only halfway through the text.
        texts.append(QString(QString(length, QLatin1Char('a')) + QString(length, QChar(0x1f))));
    }
    const QJsonObject message{{QStringLiteral("texts"), texts}};
    QCOMPARE(Json::write(message), QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// A fetch answer written from its texts gives the bytes of the same answer built
// from QJson values, wherever "result" sorts among the other fields.
void TestWire::rowsWrittenStraightAsQtWritesThem_data()
{
    // The columns are: rows of texts, the end flag, the other top-level fields, and the count,
    // where -1 means none.
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<qint64>("count"); // -1: none
    QTest::addRow("no rows") << QList<QStringList>{} << true << QJsonObject{{QStringLiteral("id"), 3}}
                             << qint64(-1);
    QTest::addRow("texts of every kind")
        << QList<QStringList>{{QStringLiteral("70001"), QStringLiteral("MÜLLER \"&\" Söhne"),
                               QStringLiteral("a\\b\r\n\t\u0001"), QString(), QStringLiteral("€😀")},
                              QStringList(),
                              {QStringLiteral("x")}}
        << false << QJsonObject{{QStringLiteral("id"), 12}, {QStringLiteral("ticket"), QStringLiteral("t")}}
        << qint64(-1);
    // "ticket" sorts after "result", so every field follows the result; in the first rows "id"
    // sorts before it.
    QTest::addRow("only fields after result")
        << QList<QStringList>{{QStringLiteral("1")}} << true
        << QJsonObject{{QStringLiteral("ticket"), QStringLiteral("t")}} << qint64(-1);
    QTest::addRow("no other fields") << QList<QStringList>{{QStringLiteral("1")}} << true << QJsonObject{}
                                     << qint64(-1);
    // A count is given only with the first rows of an execute.
    QTest::addRow("execute's first rows of more")
        << QList<QStringList>{{QStringLiteral("1"), QStringLiteral("a")}} << false
        << QJsonObject{{QStringLiteral("id"), 5}} << qint64(520);
}

void TestWire::rowsWrittenStraightAsQtWritesThem()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(bool, atEnd);
    QFETCH(QJsonObject, fields);
    QFETCH(qint64, count);
    QJsonArray array;
    for (const QStringList &row : rows)
        array.append(QJsonArray::fromStringList(row));
    // Builds the reference with QJson values: rows and end, plus the count if one is given, placed
    // under Result in a copy of the fields. QJsonObject keeps its keys sorted, so the result takes
    // its place among them.
    QJsonObject result{{Wire::Fields::Rows.key(), array}, {Wire::Fields::End.key(), atEnd}};
    std::optional<qint64> counted;
    if (count >= 0) {
        result.insert(Wire::Fields::Count.key(), count);
        counted = count;
    }
    QJsonObject whole = fields;
    whole.insert(QLatin1String(Wire::Result), result);
    const std::vector<QStringList> table(rows.begin(), rows.end());
    // Encoding the fields together with rowsResult must give the same frame as encoding the whole
    // object.
    QCOMPARE(Wire::encode(fields, Wire::rowsResult(table, atEnd, counted)), Wire::encode(whole));
}

// The rows of an execute or fetch answer read straight into texts: the same texts, and
// the same rest of the answer, as decoding it whole and converting its rows; the same
// refusal for what is no answer.
void TestWire::rowsReadStraightAsTheAnswerConvertsThem_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addRow("execute's first rows")
        << QByteArray("{\"id\":5,\"result\":{\"count\":520,\"end\":false,\"rows\":[[\"1\",\"M\xc3\x9cLLER\"],"
                      "[\"2\",\"a\\r\\n\\u00fc\",\"\"]]}}");
    // Cells that are not texts must come out as toString gives them, which is empty for numbers,
    // null, true and arrays; rows that are not arrays become empty lists through toArray.
    QTest::addRow("cells and rows that are no texts") << QByteArray(
        "{\"id\":2,\"result\":{\"rows\":[[1,null,true,\"x\",[\"y\"]],{\"a\":1},[],7],\"end\":true}}");
    QTest::addRow("no rows") << QByteArray("{\"id\":3,\"result\":{\"end\":true,\"rows\":[]}}");
    QTest::addRow("rows that are no table")
        << QByteArray("{\"id\":1,\"result\":{\"rows\":\"x\",\"end\":true}}");
    QTest::addRow("result that is no object") << QByteArray("{\"id\":1,\"result\":3}");
    QTest::addRow("an error") << QByteArray("{\"id\":1,\"error\":{\"number\":5,\"text\":\"nein\"}}");
    QTest::addRow("a ticket beside the rows")
        << QByteArray("{\"id\":4,\"result\":{\"rows\":[[\"a\"]]},\"ticket\":\"t\"}");
    QTest::addRow("cut off") << QByteArray("{\"id\":1,\"result\":{\"rows\":[[\"a\"");
    QTest::addRow("invalid UTF-8 in a cell") << QByteArray("{\"result\":{\"rows\":[[\"\xff\"]]}}");
}

void TestWire::rowsReadStraightAsTheAnswerConvertsThem()
{
    QFETCH(QByteArray, payload);
    QString expectedWhy;
    std::optional<QJsonObject> expected = Wire::decode(payload, &expectedWhy);
    std::vector<QStringList> expectedRows;
    // Reference: decode the whole payload, and if result is an object with a rows array, convert
    // each row's cells with toString and remove rows from the result. Rows of another type, such
    // as "x", stay in the answer, and no rows are expected.
    if (expected && expected->value(QLatin1String(Wire::Result)).isObject()) {
        QJsonObject result = expected->value(QLatin1String(Wire::Result)).toObject();
        const QJsonValue rows = Wire::get(result, Wire::Fields::Rows);
        if (rows.isArray()) {
            for (const QJsonValue &row : rows.toArray()) {
                QStringList texts;
                for (const QJsonValue &cell : row.toArray())
                    texts.append(cell.toString());
                expectedRows.push_back(texts);
            }
            result.remove(Wire::Fields::Rows.key());
            expected->insert(QLatin1String(Wire::Result), result);
        }
    }

    QString why;
    // rows starts non-empty, so decodeWithRows must replace earlier contents even when it fails or
    // finds no rows.
    std::vector<QStringList> rows{{QStringLiteral("left from before")}};
    const std::optional<QJsonObject> answer = Wire::decodeWithRows(payload, rows, &why);
    QCOMPARE(answer, expected);
    // The refusal text must match decode's, word for word.
    QCOMPARE(why, expectedWhy);
    QCOMPARE(rows, expectedRows);
}

// A call's arguments written as JSON text into the request give the frame of the same
// request built with them as QJson values, wherever the member sorts.
void TestWire::memberWrittenStraightAsQtWritesIt_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QStringList>("args");
    QString capture;
    // 300 lines, each holding CRLF, quotes, a non-ASCII letter, a tab, the control character 0x01,
    // the euro sign and an emoji, so every kind of escape and UTF-8 length occurs.
    for (int i = 0; i < 300; ++i)
        capture += QStringLiteral("%1;%2\r\n\"ä\"\t\x01€😀\r\n").arg(10001 + i).arg(i % 7);
    const QJsonObject call{{QStringLiteral("handle"), 7},
                           {QStringLiteral("id"), 12},
                           {QStringLiteral("method"), QStringLiteral("Echo")},
                           {QStringLiteral("op"), QStringLiteral("call")}};
    QTest::addRow("a call") << call << QStringList{capture, QStringLiteral("1"), QString()};
    QTest::addRow("no arguments") << call << QStringList{};
    // "op" sorts after "args", so the member is written first; in the next row it is the only
    // member.
    QTest::addRow("the member first")
        << QJsonObject{{QStringLiteral("op"), QStringLiteral("call")}} << QStringList{QStringLiteral("x")};
    QTest::addRow("the member alone") << QJsonObject{} << QStringList{QStringLiteral("x")};
}

void TestWire::memberWrittenStraightAsQtWritesIt()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QStringList, args);
    // Writes the args array by hand: a bracket, then each argument through appendString with a
    // comma before every one but the first (size > 1 means something follows the bracket), then
    // the closing bracket. For example, {"1", ""} gives ["1",""].
    QByteArray json("[");
    for (const QString &arg : args) {
        if (json.size() > 1)
            json.append(',');
        Json::appendString(json, arg);
    }
    json.append(']');
    QJsonObject whole = fields;
    Wire::put(whole, Wire::Fields::Args, QJsonArray::fromStringList(args));
    // encode, given the fields, the member and its raw JSON, must produce the same frame as
    // encoding the object with args inserted as values.
    QCOMPARE(Wire::encode(fields, Wire::Fields::Args, json), Wire::encode(whole));
}

// A call's text result read straight into a QString: the same text, and the same rest
// of the answer, as decoding it whole; a result that is no text stays in the answer;
// the same refusal for what is no answer.
void TestWire::resultTextReadAsTheAnswerConvertsIt_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Raw strings joined with the UTF-8 bytes of non-ASCII characters, so the payload holds both
    // escapes and raw multi-byte text.
    QTest::addRow("a capture back") << QByteArray(R"({"id":5,"result":"10001;1\r\n\"M)"
                                                  "\xc3\x9c"
                                                  R"(LLER\"\u00fc\t)"
                                                  "\xf0\x9f\x98\x80"
                                                  R"(\r\n"})");
    QTest::addRow("changed arguments beside it")
        << QByteArray(R"({"args":["rechts",null],"id":2,"result":"","ticket":"t"})");
    // A result that is not a text stays in the answer, and the text must come back empty.
    QTest::addRow("a result that is no text") << QByteArray(R"({"id":1,"result":3})");
    QTest::addRow("a result that is an object") << QByteArray(R"({"id":1,"result":{"a":[1]}})");
    // With a name given twice, the later value counts, as it does in Wire::decode, whichever of
    // the two is a text.
    QTest::addRow("the later of two results, a text") << QByteArray(R"({"result":1,"result":"b"})");
    QTest::addRow("the later of two results, no text") << QByteArray(R"({"result":"a","result":null})");
    QTest::addRow("no result") << QByteArray(R"({"id":1,"error":{"number":5,"text":"nein"}})");
    QTest::addRow("cut off") << QByteArray(R"({"id":1,"result":"abc)");
    QTest::addRow("invalid UTF-8 in the text") << QByteArray(R"({"id":1,"result":")"
                                                             "\xff"
                                                             R"("})");
    QTest::addRow("no object") << QByteArray(R"(["result"])");
    // The answer as the server writes it is read straight: escapes on each side of the
    // 16-byte blocks it is read in, and the shapes and texts it leaves to the full reader.
    const QByteArray capture = QByteArray("4711;1\\r\\n").repeated(20);
    // Offsets 0 through 33 move the escapes across two 16-byte block edges and one byte beyond
    // them.
    for (int at = 0; at <= 33; ++at) {
        const QByteArray before(at, 'a');
        QTest::addRow("the writer's escapes after %d bytes", at) << QByteArray(
            "{\"id\":7,\"result\":\"" + before + "\\\\\\\"\\/\\b\\f\\t" + capture + before + "\\\\\"}");
        QTest::addRow("\\u00fc after %d bytes", at)
            << QByteArray("{\"id\":7,\"result\":\"" + before + "\\u00fc" + capture + "\"}");
    }
    // Wraps the capture plus body in quotes after head and closes the object, for example
    // {"id":1,"result":"…capture…"}.
    const auto answer = [&](const QByteArray &head, const QByteArray &body) {
        return QByteArray(head + "\"" + capture + body + "\"}");
    };
    // Each shape must lead to the same answer and text as the full reader, whichever reader ends
    // up taking it.
    const struct
    {
        const char *name;
        QByteArray payload;
    } shapes[] = {
        {"an empty text", R"({"id":1,"result":""})"},
        {"a quote no backslash escapes", answer(R"({"id":1,"result":)", R"(","x":")")},
        {"a backslash before the last quote", answer(R"({"id":1,"result":)", "\\")},
        {"a raw DEL", answer(R"({"id":1,"result":)", "\x7f")},
        {"id 0", answer(R"({"id":0,"result":)", "")},
        {"a leading zero", answer(R"({"id":01,"result":)", "")},
        {"18 digits", answer(R"({"id":123456789012345678,"result":)", "")},
        {"19 digits", answer(R"({"id":1234567890123456789,"result":)", "")},
        {"a negative id", answer(R"({"id":-1,"result":)", "")},
        {"a fraction", answer(R"({"id":1.5,"result":)", "")},
        {"the same name twice", answer(R"({"result":1,"result":)", "")},
        {"another name", answer(R"({"job":2,"result":)", "")},
        {"white space", answer(R"({"id":1, "result":)", "")},
        {"white space after", answer(R"({"id":1,"result":)", "") + " "},
        {"a text first", answer(R"({"id":"1","result":)", "")},
        {"another member", answer(R"({"id":1,"resul":)", "")},
    };
    for (const auto &shape : shapes)
        QTest::addRow("%s", shape.name) << shape.payload;
}

void TestWire::resultTextReadAsTheAnswerConvertsIt()
{
    QFETCH(QByteArray, payload);
    QString expectedWhy;
    std::optional<QJsonObject> expected = Wire::decode(payload, &expectedWhy);
    std::optional<QString> expectedText;
    // Reference: decode the whole payload and take the result out only if it is a string;
    // otherwise it stays in the answer and no text is expected.
    if (expected && expected->value(QLatin1String(Wire::Result)).isString()) {
        expectedText = expected->value(QLatin1String(Wire::Result)).toString();
        expected->remove(QLatin1String(Wire::Result));
    }

    QString why;
    // text starts with a value, so the call must reset it to empty whenever the result is not a
    // text.
    std::optional<QString> text = QStringLiteral("left from before");
    const std::optional<QJsonObject> answer = Wire::decodeWithResultText(payload, text, &why);
    QCOMPARE(answer, expected);
    QCOMPARE(why, expectedWhy);
    QCOMPARE(text, expectedText);
}

// A request's "args" read apart: the same values and the same rest of the request as
// decoding it whole, the same refusal; a text's JSON is kept only where it is the
// writer's bytes for that text, so handing it on gives what writing it would.
void TestWire::requestArgumentsReadApart_data()
{
    QTest::addColumn<QByteArray>("payload");
    // One flag per argument, telling whether Item.json must hold that text's JSON bytes.
    QTest::addColumn<QList<bool>>("kept"); // per item: its JSON kept
    // Escape-dense, long: read by simdjson, with the tokens looked up.
    const QByteArray capture = QByteArray("4711;1\\r\\n").repeated(40);
    // Wraps the args after the members in before; by default this gives
    // {"id":1,"op":"call","args":[…]}.
    const auto call = [&](const QByteArray &args,
                          const QByteArray &before = "\"id\":1,\"op\":\"call\",") -> QByteArray {
        return QByteArray("{" + before + "\"args\":[" + args + "]}");
    };
    QTest::addRow("a capture and a short text")
        << call("\"" + capture + "\",\"1\"") << QList<bool>{true, true};
    QTest::addRow("the writer's escapes of every kind")
        << call("\"" + capture +
                "\\\"\\\\\\b\\f\\t\\u0000\\u001f \xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\"")
        << QList<bool>{true};
    // These texts are written here with escapes other than the ones Json::appendString writes for
    // them, so their JSON is not kept; only the final plain capture keeps its JSON.
    QTest::addRow("escapes the writer does not write")
        << call("\"" + capture + "\\u00fc\",\"" + capture + "\\/\",\"" + capture + "\\u001F\",\"" + capture +
                "\\u000a\",\"" + capture + "\\ud83d\\ude00\",\"" + capture + "\\u007f\",\"" + capture + "\"")
        << QList<bool>{false, false, false, false, false, false, true};
    QTest::addRow("a lone surrogate")
        << call("\"" + capture + "\\ud800\",\"" + capture + "\"") << QList<bool>{false, false};
    // Only the sixth item, a text, keeps its JSON; numbers, null, truth values, lists and objects
    // never do.
    QTest::addRow("numbers, null, lists and objects among texts")
        << call("1.5e3,null,true,[\"" + capture + "\",{\"a\":\"]\"}],{\"x\":[1,2]},\"" + capture + "\",-0")
        << QList<bool>{false, false, false, false, false, true, false};
    QTest::addRow("white space everywhere") << QByteArray(" {\n\t\"id\" : 1 , \"args\" :\r\n [ \"" + capture +
                                                          "\" ,\n\"b\" ] , \"op\":\"call\" }\n")
                                            << QList<bool>{true, true};
    QTest::addRow("members before with brackets and quotes in texts")
        << call("\"" + capture + "\"", "\"id\":1,\"x\":{\"args\":[\"no\"],\"y\":\"]}\\\"[\"},\"z\":[[],{}],")
        << QList<bool>{true};
    QTest::addRow("a later list of the same name wins")
        << QByteArray("{\"args\":[\"old\"],\"id\":1,\"args\":[\"" + capture + "\"]}") << QList<bool>{true};
    QTest::addRow("a later text of the same name wins")
        << QByteArray("{\"args\":[\"" + capture + "\"],\"args\":\"x\"}") << QList<bool>{};
    // The escaped name spells args, so as the later member it wins, and its JSON is not kept
    // because its name was not read straight.
    QTest::addRow("the member under an escaped name wins")
        << QByteArray("{\"args\":[\"" + capture + "\"],\"\\u0061rgs\":[\"" + capture + "x\"]}")
        << QList<bool>{false};
    QTest::addRow("no list") << QByteArray("{\"id\":1,\"args\":null,\"x\":\"" + capture + "\"}")
                             << QList<bool>{};
    QTest::addRow("an empty list") << QByteArray("{\"id\":1,\"args\":[],\"x\":\"" + capture + "\"}")
                                   << QList<bool>{};
    // The texts are looked at 32 bytes at a time: escapes of every kind on each side of
    // those spans' edges, and the end of a text right behind an escaped backslash.
    const struct
    {
        const char *name;
        QByteArray escape;
        // kept tells whether a text starting with this escape keeps its JSON.
        bool kept;
    } atEdges[] = {{"\\u00fc", "\\u00fc", false},
                   {"\\/", "\\/", false},
                   {"\\u001F", "\\u001F", false},
                   {"\\\\ and \\\"", "\\\\\\\"", true}};
    for (const auto &edge : atEdges) {
        // Each escape is placed at offsets 0 to 33 in the first text, and the second text ends
        // with an escaped backslash right before its closing quote, at the same offsets.
        for (int at = 0; at <= 33; ++at) {
            const QByteArray before(at, 'a');
            QTest::addRow("%s after %d bytes", edge.name, at)
                << call("\"" + before + edge.escape + capture + "\",\"" + capture + before + "\\\\\",\"1\"")
                << QList<bool>{edge.kept, true, true};
        }
    }
    // A request as the client writes it is read straight; what it does not take goes to
    // the full reader, with the same outcome.
    QTest::addRow("\\/ alone") << call("\"" + capture + "\\/\",\"" + capture + "\"")
                               << QList<bool>{false, true};
    QTest::addRow("texts and numbers beside")
        << call("\"" + capture + "\"",
                "\"handle\":0,\"id\":123456789012345678,\"method\":\"" + capture + "\",")
        << QList<bool>{true};
    QTest::addRow("an empty text and an empty name")
        << call("\"\",\"" + capture + "\"", "\"\":\"\",\"id\":1,") << QList<bool>{true, true};
    QTest::addRow("a name twice") << call("\"" + capture + "\"", "\"id\":1,\"id\":2,") << QList<bool>{true};
    QTest::addRow("19 digits") << call("\"" + capture + "\"", "\"id\":1234567890123456789,")
                               << QList<bool>{true};
    QTest::addRow("a negative number") << call("\"" + capture + "\"", "\"id\":-1,") << QList<bool>{true};
    QTest::addRow("a truth value") << call("\"" + capture + "\"", "\"noreply\":true,") << QList<bool>{true};
    QTest::addRow("the list's end missing")
        << QByteArray("{\"id\":1,\"args\":[\"" + capture + "\"}") << QList<bool>{};
    QTest::addRow("a comma too many") << call("\"" + capture + "\",") << QList<bool>{};
    // A brace after the object makes the payload invalid, and it must be refused just as decode
    // refuses it.
    QTest::addRow("after the object") << QByteArray(call("\"" + capture + "\"") + "}") << QList<bool>{};
    // Few escapes: Qt's reader, no tokens kept.
    QTest::addRow("plain long text") << call("\"" + QByteArray(600, 'a') + "\",2")
                                     << QList<bool>{false, false};
    QTest::addRow("cut off") << QByteArray("{\"args\":[\"" + capture) << QList<bool>{};
    QTest::addRow("invalid UTF-8") << call("\"" + capture + "\xff\"") << QList<bool>{};
    QTest::addRow("no object") << QByteArray("[\"" + capture + "\"]") << QList<bool>{};
}

void TestWire::requestArgumentsReadApart()
{
    QFETCH(QByteArray, payload);
    QFETCH(QList<bool>, kept);
    QString expectedWhy;
    std::optional<QJsonObject> expected = Wire::decode(payload, &expectedWhy);
    std::optional<QJsonArray> expectedArgs;
    if (expected && expected->value(QLatin1String("args")).isArray()) {
        expectedArgs = expected->value(QLatin1String("args")).toArray();
        expected->remove(QLatin1String("args"));
    }

    QString why;
    // args starts with one item, so a payload without an args list must reset it to empty.
    std::optional<std::vector<Json::Item>> args{std::vector<Json::Item>(1)};
    QCOMPARE(Wire::decodeRequest(payload, args, &why), expected);
    QCOMPARE(why, expectedWhy);
    QCOMPARE(args.has_value(), expectedArgs.has_value());
    if (!args)
        return;
    // The item count must match both the reference list and the kept flags.
    QCOMPARE(qsizetype(args->size()), expectedArgs->size());
    QCOMPARE(qsizetype(args->size()), kept.size());
    for (qsizetype i = 0; i < expectedArgs->size(); ++i) {
        const Json::Item &item = (*args)[size_t(i)];
        const QJsonValue value = expectedArgs->at(i);
        QCOMPARE(item.isText, value.isString());
        // Text items are compared by their text, and all other items by their JSON value.
        QCOMPARE(item.isText ? QJsonValue(item.text) : item.value, value);
        QCOMPARE(!item.json.isEmpty(), kept[i]);
        if (!item.json.isEmpty()) {
            QByteArray written;
            // Kept JSON must be exactly what appendString writes for the text, so passing it on
            // equals writing the text anew.
            Json::appendString(written, item.text);
            QCOMPARE(item.json, written);
        }
    }
}

void TestWire::decode()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QString why;
    const std::optional<QJsonObject> message = Wire::decode(payload, &why);
    QCOMPARE(message.has_value(), ok);
    QCOMPARE(why.isEmpty(), ok);
}

void TestWire::requestId_data()
{
    // Only a whole number from 0 up to 2^53 counts as an id; a negative number, a fraction, a
    // text, a huge number or a missing id all give 0.
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("id");
    QTest::addRow("positive") << QByteArray("{\"id\":17}") << qint64(17);
    QTest::addRow("largest exact") << QByteArray("{\"id\":9007199254740992}") << qint64(9007199254740992LL);
    QTest::addRow("zero") << QByteArray("{\"id\":0}") << qint64(0);
    QTest::addRow("negative") << QByteArray("{\"id\":-3}") << qint64(0);
    QTest::addRow("fraction") << QByteArray("{\"id\":1.5}") << qint64(0);
    QTest::addRow("text") << QByteArray("{\"id\":\"1\"}") << qint64(0);
    QTest::addRow("huge") << QByteArray("{\"id\":1e300}") << qint64(0);
    QTest::addRow("missing") << QByteArray("{}") << qint64(0);
}

void TestWire::requestId()
{
    QFETCH(QByteArray, payload);
    QFETCH(qint64, id);
    // Every row's payload must decode, since the result is dereferenced without a check.
    QCOMPARE(Wire::requestId(*Wire::decode(payload)), id);
}

void TestWire::encodeRefusesOversizedMessage()
{
    QJsonObject message = Wire::request(1, Wire::Ops::Call);
    // A single argument of MaxFrameSize characters, together with the request fields, goes over
    // the cap, so encode gives no frame at all.
    message.insert(QStringLiteral("args"), QJsonArray{QString(Wire::MaxFrameSize, QLatin1Char('x'))});
    QVERIFY(!Wire::encode(message).has_value());

    // A small answer must encode, pass through a default reader as one frame, and keep its id of
    // 7.
    const std::optional<QByteArray> small = Wire::encode(Wire::answer(7, QStringLiteral("ok")));
    QVERIFY(small.has_value());
    FrameReader reader;
    QVERIFY(reader.feed(*small));
    QCOMPARE(Wire::requestId(*Wire::decode(*reader.next())), qint64(7));
}

void TestWire::faultSpecRoundTrip()
{
    // Builds a delay fault, sets times, and checks that action, command, delay and times all
    // survive toJson and fromJson.
    FaultSpec fault = FaultSpec::delayCommand(QStringLiteral("^FA"), 250);
    fault.times = 2;
    const std::optional<FaultSpec> back = FaultSpec::fromJson(fault.toJson());
    QVERIFY(back.has_value());
    QCOMPARE(back->action, FaultSpec::Action::Delay);
    QCOMPARE(back->command, QStringLiteral("^FA"));
    QCOMPARE(back->delayMs, 250);
    QCOMPARE(back->times, 2);

    QString why;
    // A fail fault built with empty arguments gives JSON that fromJson refuses, with a reason
    // containing "needs".
    QVERIFY(!FaultSpec::fromJson(FaultSpec::fail({}, {}, 1, QStringLiteral("x")).toJson(), &why));
    QVERIFY(why.contains(QLatin1String("needs")));
}

QTEST_GUILESS_MAIN(TestWire)
#include "TestWire.moc"
