#include "protocol/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace Json {
namespace {

// --- reading with simdjson

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// One parser per thread keeps its buffers from one document to the next.
simdjson::dom::parser &threadParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

static_assert(kReadRoom >= qsizetype(simdjson::SIMDJSON_PADDING));

// simdjson reads up to its padding past the end of the text: a text with that much room
// behind it is read in place, any other copied into a padded buffer first.
simdjson::simdjson_result<simdjson::dom::element> parse(QByteArrayView text, qsizetype room)
{
    return threadParser().parse(text.data(), size_t(text.size()), room < kReadRoom);
}

simdjson::simdjson_result<simdjson::dom::element> parse(const QByteArray &text)
{
    return parse(text, text.capacity() - text.size());
}

QJsonValue valueOf(simdjson::dom::element element);

QJsonObject objectOf(simdjson::dom::object object)
{
    QJsonObject out;
    for (const simdjson::dom::key_value_pair field : object)
        out.insert(textOf(field.key), valueOf(field.value));
    return out;
}

// The reader refuses documents nested deeper than its limit (1024, as Qt's), so this
// recursion is bounded.
QJsonValue valueOf(simdjson::dom::element element)
{
    switch (element.type()) {
    case simdjson::dom::element_type::OBJECT:
        return objectOf(simdjson::dom::object(element));
    case simdjson::dom::element_type::ARRAY: {
        QJsonArray out;
        const simdjson::dom::array array(element);
        for (const simdjson::dom::element item : array)
            out.append(valueOf(item));
        return out;
    }
    case simdjson::dom::element_type::STRING:
        return textOf(std::string_view(element));
    case simdjson::dom::element_type::INT64:
        return qint64(int64_t(element));
    case simdjson::dom::element_type::UINT64:
        return double(uint64_t(element));
    case simdjson::dom::element_type::DOUBLE:
        return double(element);
    case simdjson::dom::element_type::BOOL:
        return bool(element);
    case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

// --- writing

// Per byte value: how many bytes its escape adds (none; 1 for \" \\ \b \f \n \r \t;
// 5 for the other control characters, written \u00XX), and the letter after the
// backslash of a short escape.
struct Escapes
{
    std::array<unsigned char, 256> added{};
    std::array<char, 256> letter{};
};
constexpr Escapes kEscapes = [] {
    Escapes e;
    for (int c = 0; c < 0x20; ++c)
        e.added[c] = 5;
    const char shortOnes[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                 {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
    for (const auto &[c, letter] : shortOnes) {
        e.added[static_cast<unsigned char>(c)] = 1;
        e.letter[static_cast<unsigned char>(c)] = letter;
    }
    return e;
}();

#if defined(__SSE2__)
constexpr qsizetype kBlock = 16;

// Bit i set where byte i of the 16 at p needs an escape: below 0x20, '"' or '\\'.
unsigned escapeMask(const char *p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Unsigned below 0x20 as a signed comparison of the bytes with their top bit flipped.
    const __m128i control =
        _mm_cmplt_epi8(_mm_xor_si128(bytes, _mm_set1_epi8(char(0x80))), _mm_set1_epi8(char(0x20 ^ 0x80)));
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}

void copyBlock(char *to, const char *from)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}
#endif

// The escape of byte c at to; answers the bytes written.
qsizetype writeEscape(char *to, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    if (kEscapes.added[c] == 5) {
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        std::memcpy(to, escaped, sizeof escaped);
        return sizeof escaped;
    }
    to[0] = '\\';
    to[1] = kEscapes.letter[c];
    return 2;
}

// A short ASCII text (a row's cell, a name) written from its UTF-16 units, without the
// UTF-8 copy; false, with nothing written, when the text is longer or not ASCII. One
// look at the units first, so the output grows once, by what it takes.
bool writeShortAscii(QByteArray &out, const QString &text)
{
    constexpr qsizetype kShort = 64;
    const qsizetype size = text.size();
    if (size > kShort)
        return false;
    const char16_t *from = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype added = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (from[i] >= 0x80)
            return false;
        added += kEscapes.added[from[i]];
    }
    const qsizetype start = out.size();
    out.resize(start + size + added + 2);
    char *to = out.data() + start;
    *to++ = '"';
    if (added == 0) {
        for (qsizetype i = 0; i < size; ++i)
            *to++ = char(from[i]);
    } else {
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = from[i];
            if (kEscapes.added[c] == 0)
                *to++ = char(c);
            else
                to += writeEscape(to, static_cast<unsigned char>(c));
        }
    }
    *to = '"';
    return true;
}

void writeString(QByteArray &out, const QString &text)
{
    if (writeShortAscii(out, text))
        return;
    const QByteArray utf8 = text.toUtf8();
    const char *from = utf8.constData();
    const qsizetype size = utf8.size();
    // Blocks are copied whole: their tail may run up to a block past what is written
    // before the next write covers it, so the text keeps that much room until it is done.
    constexpr qsizetype kSpare = 16;
    // The room is guessed (a capture's line ends add a fifth) rather than counted in a
    // pass of its own, and grown when the escapes of what is left might not fit: each
    // byte takes at most 6 (\u00XX).
    const qsizetype start = out.size();
    out.resize(start + size + size / 4 + 2 + kSpare);
    qsizetype i = 0;
    // Room for `least` more bytes at `to`, doubling, but never more than the rest can take.
    const auto makeRoom = [&](char *to, qsizetype least) {
        const qsizetype at = to - out.constData();
        if (out.size() - at < least) {
            const qsizetype most = at + 6 * (size - i) + 1 + kSpare;
            out.resize(std::min(most, std::max(at + least, 2 * out.size())));
        }
        return out.data() + at;
    };
    char *to = out.data() + start;
    *to++ = '"';
#if defined(__SSE2__)
    // The plain bytes of a block go out as one copy of 16 from where they start, cut
    // short by the next escape; so every load stays inside the text while two blocks
    // are left.
    for (; i + 2 * kBlock <= size; i += kBlock) {
        if (out.constData() + out.size() - to < 6 * kBlock + kSpare)
            to = makeRoom(to, 6 * kBlock + kSpare);
        qsizetype plain = 0; // first byte of the block not written yet
        for (unsigned mask = escapeMask(from + i); mask != 0; mask &= mask - 1) {
            const int at = std::countr_zero(mask);
            copyBlock(to, from + i + plain);
            to += at - plain;
            to += writeEscape(to, static_cast<unsigned char>(from[i + at]));
            plain = at + 1;
        }
        copyBlock(to, from + i + plain);
        to += kBlock - plain;
    }
#endif
    to = makeRoom(to, 6 * (size - i) + 1);
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(from[i]);
        if (kEscapes.added[c] == 0)
            *to++ = char(c);
        else
            to += writeEscape(to, c);
    }
    *to++ = '"';
    out.resize(to - out.constData());
}

void writeValue(QByteArray &out, const QJsonValue &value);

// With extraKey set, one more member whose value is JSON text already, in key order
// as QJsonObject keeps its members: the same bytes as the object with it inside.
void writeObject(QByteArray &out, const QJsonObject &object, QLatin1StringView extraKey = {},
                 QByteArrayView extraJson = {})
{
    bool extraDue = !extraKey.isNull();
    bool first = true;
    auto member = [&](const QString &key) {
        if (!first)
            out.append(',');
        first = false;
        writeString(out, key);
        out.append(':');
    };
    out.append('{');
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (extraDue && extraKey < it.key()) {
            member(extraKey);
            out.append(extraJson);
            extraDue = false;
        }
        member(it.key());
        writeValue(out, it.value());
    }
    if (extraDue) {
        member(extraKey);
        out.append(extraJson);
    }
    out.append('}');
}

void writeArray(QByteArray &out, const QJsonArray &array)
{
    out.append('[');
    bool first = true;
    for (const QJsonValue &v : array) {
        if (!first)
            out.append(',');
        first = false;
        writeValue(out, v);
    }
    out.append(']');
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(none);
    const double d = value.toDouble();
    if (whole != none || d == double(none))
        out.append(QByteArray::number(value.toInteger()));
    else if (std::isfinite(d))
        out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
    else
        out.append("null", 4);
}

void writeValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        out.append(value.toBool() ? QByteArrayView("true") : QByteArrayView("false"));
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array:
        writeArray(out, value.toArray());
        break;
    case QJsonValue::Object:
        writeObject(out, value.toObject());
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null", 4);
        break;
    }
}

qsizetype backslashes(QByteArrayView text)
{
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Per byte lane a counter (a match is -1, subtracted), summed before it can overflow;
    // without the popcnt instruction std::popcount is a library call per block.
    const __m128i backslash = _mm_set1_epi8('\\');
    while (i + kBlock <= text.size()) {
        __m128i lanes = _mm_setzero_si128();
        for (int blocks = 0; blocks < 255 && i + kBlock <= text.size(); ++blocks, i += kBlock) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, backslash));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    for (; i < text.size(); ++i)
        count += text[i] == '\\';
    return count;
}

} // namespace

std::optional<QJsonObject> readObjectBySimdjson(QByteArrayView text)
{
    simdjson::dom::object object;
    if (parse(text, 0).get_object().get(object) != simdjson::SUCCESS)
        return std::nullopt;
    return objectOf(object);
}

namespace {

QStringList rowOf(simdjson::dom::element element)
{
    QStringList row;
    simdjson::dom::array cells;
    if (element.get_array().get(cells) != simdjson::SUCCESS)
        return row;
    row.reserve(qsizetype(cells.size()));
    for (const simdjson::dom::element cell : cells) {
        std::string_view text;
        row.append(cell.get_string().get(text) == simdjson::SUCCESS ? textOf(text) : QString());
    }
    return row;
}

// The object's members as a QJsonObject, but for `member`, whose value goes to `apart`:
// it takes the value (nullopt) or gives what the object keeps under the name. A later
// member of the same name replaces an earlier one, as in QJsonObject.
template <typename Apart>
QJsonObject membersApart(simdjson::dom::object object, QLatin1StringView member, Apart apart)
{
    QJsonObject out;
    for (const simdjson::dom::key_value_pair field : object) {
        const QString key = textOf(field.key);
        if (key != member) {
            out.insert(key, valueOf(field.value));
            continue;
        }
        out.remove(key);
        if (std::optional<QJsonValue> kept = apart(field.value))
            out.insert(key, *kept);
    }
    return out;
}

// The member `member` of the answer with its table taken out; a later member of the same
// name replaces an earlier one, as in QJsonObject.
QJsonValue memberWithoutTable(simdjson::dom::element element, QLatin1StringView inner,
                              std::vector<QStringList> &table)
{
    table.clear();
    simdjson::dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS)
        return valueOf(element);
    return membersApart(object, inner, [&](simdjson::dom::element value) -> std::optional<QJsonValue> {
        table.clear();
        simdjson::dom::array rows;
        if (value.get_array().get(rows) != simdjson::SUCCESS)
            return valueOf(value); // not a table: left as it is
        table.reserve(rows.size());
        for (const simdjson::dom::element row : rows)
            table.push_back(rowOf(row));
        return std::nullopt;
    });
}

} // namespace

std::optional<QJsonObject> readObjectWithTable(const QByteArray &text, QLatin1StringView member,
                                               QLatin1StringView inner, std::vector<QStringList> &table,
                                               QString *error)
{
    table.clear();
    simdjson::dom::object object;
    if (parse(text).get_object().get(object) != simdjson::SUCCESS)
        return readObject(text, error);
    return membersApart(object, member, [&](simdjson::dom::element value) -> std::optional<QJsonValue> {
        return memberWithoutTable(value, inner, table);
    });
}

namespace {

// The character a two-byte escape stands for, per letter after the backslash; 0 for \u
// and for letters JSON has no escape for.
constexpr std::array<char16_t, 256> kUnescaped = [] {
    std::array<char16_t, 256> table{};
    const char pairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                             {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
    for (const auto &[letter, c] : pairs)
        table[static_cast<unsigned char>(letter)] = char16_t(c);
    return table;
}();

#if defined(__SSE2__)
// The 16 bytes at from as 16 UTF-16 units at to.
void widenBlock(char16_t *to, const char *from)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
}

// Bit i set where byte i of the 16 at p is a backslash, a quote, below 0x20 or not ASCII.
unsigned notPlainAsciiMask(const char *p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // A signed comparison: the bytes from 0x80 on count as negative.
    const __m128i low = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
}
#endif

// The body of a JSON string (between its quotes) in printable ASCII with the two-byte
// escapes only, as its text; false for anything else (\u, other bytes, a quote no
// backslash escapes, a backslash at the end), which the full reader then reads or refuses.
bool readAsciiString(QByteArrayView body, QString &out)
{
    const qsizetype n = body.size();
    // Plain bytes go out 16 at a time from where they start, so 16 units of room.
    out = QString(n + 16, Qt::Uninitialized);
    char16_t *const start = reinterpret_cast<char16_t *>(out.data());
    char16_t *to = start;
    const char *from = body.data();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Plain bytes 16 at a time, up to the next escape, which is written with those right
    // behind it (a capture's \r\n). Loads stay inside the body while two blocks are left.
    constexpr qsizetype kBlock = 16;
    while (i + 2 * kBlock <= n) {
        const unsigned mask = notPlainAsciiMask(from + i);
        widenBlock(to, from + i);
        if (mask == 0) {
            to += kBlock;
            i += kBlock;
            continue;
        }
        const int at = std::countr_zero(mask);
        to += at;
        i += at;
        if (from[i] != '\\')
            return false;
        do {
            const char16_t c = kUnescaped[static_cast<unsigned char>(from[i + 1])];
            if (c == 0)
                return false;
            *to++ = c;
            i += 2;
        } while (i + 1 < n && from[i] == '\\');
    }
#endif
    while (i < n) {
        const auto c = static_cast<unsigned char>(from[i]);
        if (c == '\\') {
            const char16_t unescaped = i + 1 < n ? kUnescaped[static_cast<unsigned char>(from[i + 1])] : 0;
            if (unescaped == 0)
                return false;
            *to++ = unescaped;
            i += 2;
        } else if (c < 0x20 || c >= 0x80 || c == '"') {
            return false;
        } else {
            *to++ = char16_t(c);
            ++i;
        }
    }
    out.resize(to - start);
    return true;
}

// A member's name as our writer writes the wire's names, in quotes at i: printable ASCII
// without escapes. Moves i behind the colon after it; nullopt for any other name.
std::optional<QByteArrayView> plainKey(QByteArrayView s, qsizetype &i)
{
    if (i >= s.size() || s[i] != '"')
        return std::nullopt;
    const qsizetype keyEnd = s.indexOf('"', i + 1);
    if (keyEnd < 0 || keyEnd - i - 1 > 64 || keyEnd + 1 >= s.size() || s[keyEnd + 1] != ':')
        return std::nullopt;
    const QByteArrayView key = s.sliced(i + 1, keyEnd - i - 1);
    for (const char c : key) {
        if (c < 0x20 || c >= 0x7f || c == '\\')
            return std::nullopt;
    }
    i = keyEnd + 2;
    return key;
}

// A whole number of up to 18 digits at i, in JSON's spelling (no leading zero, no sign),
// moving i behind it; nullopt for anything else.
std::optional<qint64> wholeNumber(QByteArrayView s, qsizetype &i)
{
    const qsizetype digits = i;
    qint64 number = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 18)
        number = number * 10 + (s[i++] - '0');
    if (i == digits || (s[digits] == '0' && i - digits > 1) || (i < s.size() && s[i] >= '0' && s[i] <= '9'))
        return std::nullopt;
    return number;
}

// The answer to a call as the server writes it, {"id":N,"result":"text"}: one member with a
// whole number, then `member` with a text in ASCII, nothing else, no white space. Read
// straight into the text, without the full reader and the copy of the text from UTF-8.
// nullopt for any other object (then read in full, with the same outcome as here).
std::optional<QJsonObject> readNumberAndText(QByteArrayView s, QLatin1StringView member, QString &text)
{
    if (!s.startsWith("{") || !s.endsWith("\"}"))
        return std::nullopt;
    qsizetype i = 1;
    const std::optional<QByteArrayView> key = plainKey(s, i);
    if (!key || *key == QByteArrayView(member.data(), member.size()))
        return std::nullopt;
    const std::optional<qint64> number = wholeNumber(s, i);
    if (!number)
        return std::nullopt;
    const QByteArrayView between = s.sliced(i);
    const QByteArrayView name(member.data(), member.size());
    if (!between.startsWith(",\"") || !between.sliced(2).startsWith(name) ||
        !between.sliced(2 + name.size()).startsWith("\":\""))
        return std::nullopt;
    i += 2 + name.size() + 3;
    const qsizetype bodyEnd = s.size() - 2;
    if (bodyEnd < i || !readAsciiString(s.sliced(i, bodyEnd - i), text))
        return std::nullopt;
    QJsonObject object;
    object.insert(QString::fromLatin1(*key), *number);
    return object;
}

} // namespace

std::optional<QJsonObject> readObjectWithText(const QByteArray &text, QLatin1StringView member,
                                              std::optional<QString> &memberText, QString *error)
{
    memberText.reset();
    QString straight;
    if (std::optional<QJsonObject> object = readNumberAndText(text, member, straight)) {
        memberText = std::move(straight);
        return object;
    }
    simdjson::dom::object object;
    if (parse(text).get_object().get(object) != simdjson::SUCCESS)
        return readObject(text, error);
    return membersApart(object, member, [&](simdjson::dom::element value) -> std::optional<QJsonValue> {
        memberText.reset();
        std::string_view string;
        if (value.get_string().get(string) != simdjson::SUCCESS)
            return valueOf(value);
        memberText = textOf(string);
        return std::nullopt;
    });
}

std::optional<QJsonObject> readObjectByQt(const QByteArray &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("no JSON object");
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonObject> readObject(const QByteArray &text, QString *error)
{
    // One escape in 32 bytes or more: simdjson is faster. Below that Qt is, because
    // it builds arrays of many short texts with less copying.
    if (backslashes(text) * 32 >= text.size()) {
        simdjson::dom::object object;
        if (parse(text).get_object().get(object) == simdjson::SUCCESS)
            return objectOf(object);
    }
    return readObjectByQt(text, error);
}

namespace {

// --- the tokens of a request as it carried them (JSON simdjson has accepted)

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skipSpace(QByteArrayView s, qsizetype i)
{
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// The length of the escape at `at` (a backslash); `written` turns false when the writer
// would write its character otherwise (raw, or with another escape).
qsizetype escapeAt(QByteArrayView s, qsizetype at, bool &written)
{
    if (at + 1 >= s.size())
        return s.size() - at;
    const char c = s[at + 1];
    if (c != 'u') {
        // \" \\ \b \f \n \r \t as the writer writes them; \/ it writes as '/'.
        if (c == '/')
            written = false;
        return 2;
    }
    if (at + 6 > s.size()) {
        written = false;
        return s.size() - at;
    }
    // \u00XX in lower-case hex, for the control characters without a short escape.
    const auto hexDigit = [](char d) {
        return d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
    };
    const char *digits = s.data() + at + 2;
    const int high = hexDigit(digits[2]);
    const int low = hexDigit(digits[3]);
    if (digits[0] != '0' || digits[1] != '0' || high < 0 || high > 1 || low < 0 ||
        kEscapes.added[high * 16 + low] != 5)
        written = false;
    return 6;
}

#if defined(__SSE2__)
// Per byte of the 32 at p, as bits: backslashes, quotes, and the letters 'u' and '/' (the
// escapes the writer does not write).
struct StringMasks
{
    quint32 backslash;
    quint32 quote;
    quint32 uOrSlash;
};

StringMasks stringMasks(const char *p)
{
    const auto masksOf16 = [](const char *q) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        return StringMasks{
            quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))),
            quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))),
            quint32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('u')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')))))};
    };
    const StringMasks low = masksOf16(p);
    const StringMasks high = masksOf16(p + 16);
    return {low.backslash | high.backslash << 16, low.quote | high.quote << 16,
            low.uOrSlash | high.uOrSlash << 16};
}
#endif

// The string token whose opening quote is at `at`: answers the position after its
// closing quote; `written` false when one of its escapes is not the writer's.
qsizetype skipString(QByteArrayView s, qsizetype at, bool &written)
{
    const qsizetype n = s.size();
    qsizetype i = at + 1;
    qsizetype next = i; // the first byte after the last escape
#if defined(__SSE2__)
    // Long texts with an escape every few bytes (a capture's line ends), 32 bytes at a time.
    constexpr qsizetype kSpan = 32;
    for (; i + kSpan <= n; i += kSpan) {
        const StringMasks m = stringMasks(s.data() + i);
        // The bytes before `next` belong to an escape begun before these.
        const quint32 done = next <= i ? 0 : next - i >= kSpan ? ~quint32(0) : (quint32(1) << (next - i)) - 1;
        const quint32 backslash = m.backslash & ~done;
        const quint32 letters = backslash << 1; // the byte after each backslash, within the span
        if ((letters & (backslash | m.uOrSlash)) == 0) {
            // No backslash follows one, none is followed by u or /: each starts one of the
            // writer's two-byte escapes (the text is valid JSON), and only a quote no
            // backslash escapes ends the text.
            if (const quint32 ends = m.quote & ~done & ~letters; ends != 0)
                return i + std::countr_zero(ends) + 1;
            if (backslash >> (kSpan - 1)) // an escape whose letter comes with the next span
                next = i + kSpan - 1 + escapeAt(s, i + kSpan - 1, written);
            continue;
        }
        // Escaped backslashes, \u or \/: escape by escape.
        for (quint32 mask = (m.quote | m.backslash) & ~done; mask != 0; mask &= mask - 1) {
            const qsizetype hit = i + std::countr_zero(mask);
            if (hit < next)
                continue; // part of the escape before
            if (s[hit] == '"')
                return hit + 1;
            next = hit + escapeAt(s, hit, written);
        }
    }
    i = std::max(i, next);
#endif
    while (i < n) {
        if (s[i] == '"')
            return i + 1;
        i += s[i] == '\\' ? escapeAt(s, i, written) : 1;
    }
    return n;
}

qsizetype skipValue(QByteArrayView s, qsizetype i)
{
    bool written = true;
    if (i < s.size() && s[i] == '"')
        return skipString(s, i, written);
    if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                i = skipString(s, i, written);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !isSpace(s[i]))
        ++i;
    return i;
}

// The items of the top-level object's member `member`, an array, as the text carries
// them: a text's token where the writer writes it so, else an empty view. nullopt when
// a key is written with escapes (it might be the member under another spelling).
std::optional<std::vector<QByteArrayView>> itemTokens(QByteArrayView s, QLatin1StringView member)
{
    const QByteArrayView name(member.data(), member.size());
    std::optional<std::vector<QByteArrayView>> found;
    qsizetype i = skipSpace(s, 0);
    if (i >= s.size() || s[i] != '{')
        return std::nullopt;
    i = skipSpace(s, i + 1);
    if (i < s.size() && s[i] == '}')
        return found;
    while (i < s.size() && s[i] == '"') {
        bool written = true;
        const qsizetype keyEnd = skipString(s, i, written);
        const QByteArrayView key = s.sliced(i + 1, std::max<qsizetype>(0, keyEnd - i - 2));
        if (key.contains('\\'))
            return std::nullopt;
        i = skipSpace(s, keyEnd);
        if (i >= s.size() || s[i] != ':')
            return std::nullopt;
        i = skipSpace(s, i + 1);
        if (key == name && i < s.size() && s[i] == '[') {
            std::vector<QByteArrayView> items;
            i = skipSpace(s, i + 1);
            while (i < s.size() && s[i] != ']') {
                const qsizetype start = i;
                if (s[i] == '"') {
                    written = true;
                    i = skipString(s, i, written);
                    items.push_back(written ? s.sliced(start, i - start) : QByteArrayView());
                } else {
                    i = skipValue(s, i);
                    items.emplace_back();
                }
                i = skipSpace(s, i);
                if (i < s.size() && s[i] == ',')
                    i = skipSpace(s, i + 1);
            }
            ++i;
            found = std::move(items);
        } else {
            if (key == name)
                found.reset();
            i = skipValue(s, i);
        }
        i = skipSpace(s, i);
        if (i < s.size() && s[i] == ',')
            i = skipSpace(s, i + 1);
    }
    return found;
}

std::vector<Item> itemsOf(simdjson::dom::array array, QByteArrayView text, QLatin1StringView member)
{
    std::vector<Item> items;
    items.reserve(array.size());
    bool long_ = false;
    for (const simdjson::dom::element element : array) {
        Item item;
        std::string_view string;
        if (element.get_string().get(string) == simdjson::SUCCESS) {
            item.isText = true;
            item.text = textOf(string);
            long_ = long_ || item.text.size() >= kItemJsonLength;
        } else {
            item.value = valueOf(element);
        }
        items.push_back(std::move(item));
    }
    if (!long_)
        return items;
    const std::optional<std::vector<QByteArrayView>> tokens = itemTokens(text, member);
    if (!tokens || tokens->size() != items.size())
        return items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].isText && !(*tokens)[i].isEmpty())
            items[i].json = (*tokens)[i].toByteArray();
    }
    return items;
}

std::vector<Item> itemsOf(const QJsonArray &array)
{
    std::vector<Item> items;
    items.reserve(size_t(array.size()));
    for (const QJsonValue &v : array) {
        Item item;
        item.isText = v.isString();
        if (item.isText)
            item.text = v.toString();
        else
            item.value = v;
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

namespace {

// A request as the client writes it: members with whole numbers or texts, `member` a list
// of texts, all texts in ASCII with two-byte escapes, no name twice, no white space. Read
// straight, without the full reader: the object without `member`, its items in `items`
// as itemsOf gives them. nullopt for anything else (then read in full).
std::optional<QJsonObject> readFlatRequest(QByteArrayView s, QLatin1StringView member,
                                           std::optional<std::vector<Item>> &items)
{
    const QByteArrayView name(member.data(), member.size());
    // The text whose opening quote is at i, moving i behind it; its token in `token`
    // when it is the writer's.
    const auto text = [&](qsizetype &i, QString &out, QByteArrayView &token) {
        bool written = true;
        const qsizetype end = skipString(s, i, written);
        if (end >= s.size() || s[end - 1] != '"' || !readAsciiString(s.sliced(i + 1, end - i - 2), out))
            return false;
        token = written ? s.sliced(i, end - i) : QByteArrayView();
        i = end;
        return true;
    };
    if (s.size() < 2 || s[0] != '{' || s[s.size() - 1] != '}')
        return std::nullopt;
    QJsonObject out;
    std::optional<std::vector<Item>> list;
    std::vector<QByteArrayView> tokens;
    qsizetype i = 1;
    for (;;) {
        const std::optional<QByteArrayView> key = plainKey(s, i);
        if (!key || i >= s.size())
            return std::nullopt;
        const QString keyText = QString::fromLatin1(*key);
        if (out.contains(keyText) || (list && *key == name))
            return std::nullopt; // a name twice: the full reader's rules
        if (*key == name) {
            if (s[i] != '[')
                return std::nullopt;
            list.emplace();
            ++i;
            while (i < s.size() && s[i] != ']') {
                if (!list->empty() && s[i++] != ',')
                    return std::nullopt;
                Item item;
                item.isText = true;
                QByteArrayView token;
                if (i >= s.size() || s[i] != '"' || !text(i, item.text, token))
                    return std::nullopt;
                list->push_back(std::move(item));
                tokens.push_back(token);
            }
            ++i;
        } else if (s[i] == '"') {
            QString value;
            QByteArrayView token;
            if (!text(i, value, token))
                return std::nullopt;
            out.insert(keyText, value);
        } else {
            const std::optional<qint64> number = wholeNumber(s, i);
            if (!number)
                return std::nullopt;
            out.insert(keyText, *number);
        }
        if (i >= s.size())
            return std::nullopt;
        if (s[i] == '}')
            break;
        if (s[i++] != ',')
            return std::nullopt;
    }
    if (i != s.size() - 1)
        return std::nullopt;
    if (list) {
        // The texts' JSON as itemsOf keeps it: only when one of them is long.
        const bool anyLong = std::any_of(
            list->begin(), list->end(), [](const Item &item) { return item.text.size() >= kItemJsonLength; });
        for (size_t k = 0; anyLong && k < list->size(); ++k)
            (*list)[k].json = tokens[k].toByteArray();
        items = std::move(list);
    }
    return out;
}

} // namespace

std::optional<QJsonObject> readObjectWithItems(const QByteArray &text, QLatin1StringView member,
                                               std::optional<std::vector<Item>> &items, QString *error)
{
    items.reset();
    if (backslashes(text) * 32 >= text.size()) {
        if (std::optional<QJsonObject> object = readFlatRequest(text, member, items))
            return object;
        items.reset();
        simdjson::dom::object object;
        if (parse(text).get_object().get(object) == simdjson::SUCCESS) {
            simdjson::dom::array array;
            bool isArray = false;
            QJsonObject out =
                membersApart(object, member, [&](simdjson::dom::element value) -> std::optional<QJsonValue> {
                    isArray = value.get_array().get(array) == simdjson::SUCCESS;
                    return isArray ? std::nullopt : std::optional<QJsonValue>(valueOf(value));
                });
            if (isArray)
                items = itemsOf(array, text, member);
            return out;
        }
    }
    std::optional<QJsonObject> object = readObjectByQt(text, error);
    if (object) {
        const auto it = object->constFind(member);
        if (it != object->constEnd() && it->isArray()) {
            items = itemsOf(it->toArray());
            object->remove(member);
        }
    }
    return object;
}

QByteArray write(const QJsonObject &object)
{
    QByteArray out;
    writeObject(out, object);
    return out;
}

QByteArray write(const QJsonArray &array)
{
    QByteArray out;
    writeArray(out, array);
    return out;
}

void appendString(QByteArray &out, const QString &text)
{
    writeString(out, text);
}

QByteArray write(const QJsonObject &object, QLatin1StringView key, QByteArrayView json)
{
    QByteArray out;
    out.reserve(json.size() + 64);
    writeObject(out, object, key, json);
    return out;
}

void appendObject(QByteArray &out, const QJsonObject &object, QLatin1StringView key, QByteArrayView json)
{
    writeObject(out, object, key, json);
}

void appendObject(QByteArray &out, const QJsonObject &object)
{
    writeObject(out, object);
}

} // namespace Json
