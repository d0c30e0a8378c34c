/*
 * Turns calls on server objects and result sets into requests over one shared CacheConnection,
 * building each request's fields as a JSON object and reading the result field of the answer. The
 * factory owns the connection and gives a shared pointer to every ServerObject and ResultSet it
 * creates, each known to the server by a handle. Disconnect closes that connection, so those
 * objects then fail with a stale-object error instead of sending. A handle of 0 marks a closed
 * object, and the destructor of an unclosed one posts a release without waiting. Result sets
 * buffer rows in batches of up to kFetchRows and fetch more only when the buffer runs dry.
 */
#include "platform/CacheFactory.h"

#include "platform/CacheConnection.h"
#include "platform/SettingsStore.h"
#include "protocol/ErrorNumbers.h"
#include "protocol/Json.h"
#include "protocol/Wire.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// These defaults apply when the setting is missing or out of range, and also when a setter gets 0
// or less.
constexpr int kDefaultTimeoutSeconds = 120;
constexpr int kDefaultConnectTimeoutSeconds = 5;
// Rows asked for per fetch: the longest list a window reads (500 search hits) in one
// round trip. The server also cuts a batch at a few MiB of text.
constexpr int kFetchRows = 500;

// Reads a whole number of seconds from the settings store and answers milliseconds. Text that is
// not a number, zero, a negative number or more than a day falls back to the default, so "30"
// gives 30000 and "0" gives defaultSeconds * 1000; the one-day cap also keeps seconds * 1000
// within int.
int configuredMs(const QString &key, int defaultSeconds)
{
    bool ok = false;
    const int seconds =
        SettingsStore::read(QStringLiteral("Cache Login"), QStringLiteral("Login"), key).trimmed().toInt(&ok);
    if (!ok || seconds <= 0 || seconds > 24 * 3600)
        return defaultSeconds * 1000;
    return seconds * 1000;
}

// Numbers and truth values go as JSON numbers and truth values, everything else as
// its text.
bool goesAsText(const QVariant &value)
{
    // Every type not listed, strings and dates among them, counts as text.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return false;
    default:
        return true;
    }
}

QJsonValue toWire(const QVariant &value)
{
    if (goesAsText(value))
        return value.toString();
    // Only numbers and truth values reach here; every integer and character type goes as a 64-bit
    // integer.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return value.toLongLong();
    }
}

QJsonArray toWire(const QVariantList &values)
{
    QJsonArray array;
    for (const QVariant &v : values)
        array.append(toWire(v));
    return array;
}

// The arguments of a call as the wire's JSON array: texts written straight into it,
// the same bytes as through toWire, which the array still takes when one of them is a
// number or a truth value.
QByteArray argumentsJson(const QVariantList &values)
{
    // First pass: estimates the output length (two brackets, each string's length plus two quotes
    // and a comma, 16 for other text types) and hands the whole list to the general writer at the
    // first non-text value. For "ab" and "c" the estimate is 2 + 5 + 4 = 11.
    qsizetype size = 2;
    for (const QVariant &v : values) {
        if (!goesAsText(v))
            return Json::write(toWire(values));
        size += v.typeId() == QMetaType::QString ? v.toString().size() + 3 : 16;
    }
    QByteArray out;
    // Reserves a quarter above the estimate, so strings written longer than their length rarely
    // make the buffer grow.
    out.reserve(size + size / 4);
    out.append('[');
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out.append(',');
        // Every value is known to go as text here, so each is written as a JSON string.
        Json::appendString(out, values[i].toString());
    }
    out.append(']');
    return out;
}

QJsonObject fields(std::initializer_list<std::pair<Wire::Field, QJsonValue>> list)
{
    QJsonObject object;
    for (const auto &[field, value] : list)
        Wire::put(object, field, value);
    return object;
}

// A missing result field gives an undefined value, which converts to 0 or to empty text.
QJsonValue resultOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String(Wire::Result));
}

// Raised by every operation on a handle that is open while its connection is no longer open; all
// but the two close methods also raise it for a handle already closed.
[[noreturn]] void throwStale()
{
    throw ServerError(
        ClientError::StaleObject,
        QStringLiteral("Das Serverobjekt ist nicht mehr gültig: es wurde geschlossen oder gehört zu "
                       "einer früheren Verbindung."));
}

} // namespace

// --- CacheFactory

CacheFactory::CacheFactory()
    : m_timeoutMs(configuredMs(QStringLiteral("Zeitlimit"), kDefaultTimeoutSeconds)),
      m_connectTimeoutMs(configuredMs(QStringLiteral("Verbindungszeitlimit"), kDefaultConnectTimeoutSeconds))
{
}

CacheFactory::~CacheFactory()
{
    // Closing here makes objects that still hold the connection fail as stale, rather than talk on
    // a connection no factory owns.
    Disconnect();
}

void CacheFactory::setTimeoutMs(int ms)
{
    // An open connection gets the new limit at once; the connect limit below only takes effect at
    // the next Connect.
    m_timeoutMs = ms > 0 ? ms : kDefaultTimeoutSeconds * 1000;
    if (m_connection)
        m_connection->setTimeoutMs(m_timeoutMs);
}

int CacheFactory::timeoutMs() const
{
    return m_timeoutMs;
}

void CacheFactory::setConnectTimeoutMs(int ms)
{
    m_connectTimeoutMs = ms > 0 ? ms : kDefaultConnectTimeoutSeconds * 1000;
}

int CacheFactory::connectTimeoutMs() const
{
    return m_connectTimeoutMs;
}

bool CacheFactory::Connect(const QString &connectionString)
{
    // Starts from a closed connection and a cleared error number, so a failed Connect leaves the
    // factory disconnected.
    Disconnect();
    m_lastErrorPermanent = false;
    m_lastErrorNumber = 0;
    const ConnectionString target = ConnectionString::parse(connectionString);
    if (!target.ok) {
        m_lastError =
            QStringLiteral("Ungültige Verbindungsangabe \"%1\" (erwartet cn_iptcp:ADRESSE[PORT]:NAMENSRAUM).")
                .arg(connectionString);
        m_lastErrorPermanent = true;
        m_lastErrorNumber = ClientError::NotConnected;
        return false;
    }
    // The connection is stored only once open succeeds, so after a failure New, OpenId and
    // OpenResultSet throw NotConnected.
    auto connection = std::make_shared<CacheConnection>(m_timeoutMs, m_connectTimeoutMs);
    QString error;
    const QString waitText = m_connectWaitText.isEmpty()
                                 ? QStringLiteral("Verbinde mit %1:%2 …").arg(target.address).arg(target.port)
                                 : m_connectWaitText;
    // open reports its failure through error and m_lastErrorNumber. The wait text is the one given
    // to setConnectWaitText, or else one naming address and port.
    if (!connection->open(target, waitText, &error, TlsSettings::fromStore(), &m_lastErrorNumber)) {
        m_lastError = error;
        // Neither an unknown namespace nor a refused encryption changes by trying again.
        m_lastErrorPermanent = m_lastErrorNumber == ErrorNumber::UnknownNamespace ||
                               m_lastErrorNumber == ClientError::TlsRefused;
        return false;
    }
    m_connection = std::move(connection);
    m_lastError.clear();
    return true;
}

bool CacheFactory::IsConnected() const
{
    return m_connection && m_connection->probe();
}

void CacheFactory::Disconnect()
{
    if (m_connection) {
        // Objects still holding the connection see it closed from now on.
        m_connection->close();
        m_connection.reset();
    }
}

QString CacheFactory::lastError() const
{
    return m_lastError;
}

qint64 CacheFactory::jobNumber() const
{
    // 0 both before any Connect and once the connection is no longer open.
    return m_connection && m_connection->isOpen() ? m_connection->job() : 0;
}

void CacheFactory::forgetLoginTickets()
{
    LoginTickets::forgetAll();
}

std::unique_ptr<ServerObject> CacheFactory::New(const QString &className)
{
    if (!m_connection)
        throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
    const QJsonObject answer =
        m_connection->request(Wire::Ops::New, fields({{Wire::Fields::Class, className}}));
    // The object shares the connection and keeps the handle from the result; a missing result
    // gives handle 0, which the object treats as closed.
    return std::unique_ptr<ServerObject>(
        new ServerObject(m_connection, resultOf(answer).toInteger(), className));
}

std::unique_ptr<ServerObject> CacheFactory::OpenId(const QString &className, const QString &id)
{
    if (!m_connection)
        throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
    const QJsonObject answer = m_connection->request(
        Wire::Ops::Open, fields({{Wire::Fields::Class, className}, {Wire::Fields::ObjectId, id}}));
    return std::unique_ptr<ServerObject>(
        new ServerObject(m_connection, resultOf(answer).toInteger(), className));
}

std::unique_ptr<ResultSet> CacheFactory::OpenResultSet(const QString &className, const QString &queryName)
{
    if (!m_connection)
        throw ServerError(ClientError::NotConnected, QStringLiteral("Keine Verbindung zum Server."));
    const QJsonObject answer = m_connection->request(
        Wire::Ops::Query, fields({{Wire::Fields::Class, className}, {Wire::Fields::Query, queryName}}));
    return std::unique_ptr<ResultSet>(new ResultSet(m_connection, resultOf(answer).toInteger()));
}

// --- ServerObject

ServerObject::ServerObject(std::shared_ptr<CacheConnection> connection, qint64 handle, QString className)
    : m_connection(std::move(connection)), m_handle(handle), m_class(std::move(className))
{
}

// Posts the release without waiting for an answer, and only while the handle is open and the
// connection usable; after Disconnect nothing is sent.
ServerObject::~ServerObject()
{
    // Dropped without sys_Close: the server may forget the object.
    if (m_handle != 0 && m_connection->isOpen())
        m_connection->post(Wire::Ops::Release, fields({{Wire::Fields::Handle, m_handle}}));
}

// Sends the arguments as prebuilt JSON text. The answer's args array is matched by position, so
// surplus entries on either side are ignored, and every changed argument comes back as a QString,
// whatever its type before.
QVariant ServerObject::call(const QString &method, QVariantList &args)
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    std::optional<QString> text;
    const QJsonObject answer = m_connection->request(
        Wire::Ops::Call, fields({{Wire::Fields::Handle, m_handle}, {Wire::Fields::Method, method}}),
        Wire::Fields::Args, argumentsJson(args), text);
    // The server sends back only the arguments the method changed (null for the others).
    const QJsonArray back = Wire::get(answer, Wire::Fields::Args).toArray();
    for (qsizetype i = 0; i < args.size() && i < back.size(); ++i) {
        if (!back[i].isNull())
            args[i] = back[i].toString();
    }
    // A result the connection delivered as text takes the place of the JSON result field.
    return text ? *text : resultOf(answer).toString();
}

QVariant ServerObject::call(const QString &method, const QVariantList &args)
{
    // Works on a copy, so the values the method leaves in its arguments are discarded.
    QVariantList copy = args;
    return call(method, copy);
}

QVariant ServerObject::property(const QString &name)
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    return resultOf(m_connection->request(Wire::Ops::Get, fields({{Wire::Fields::Handle, m_handle},
                                                                  {Wire::Fields::Property, name}})))
        .toString();
}

void ServerObject::setProperty(const QString &name, const QVariant &value)
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    // Unlike call's arguments, the value keeps its number or truth type through toWire.
    m_connection->request(Wire::Ops::Set, fields({{Wire::Fields::Handle, m_handle},
                                                  {Wire::Fields::Property, name},
                                                  {Wire::Fields::Value, toWire(value)}}));
}

void ServerObject::sys_Close()
{
    // An object already closed returns quietly even on a dropped connection, while an open handle
    // on a dropped connection is stale. The handle is zeroed only after the request returns, so if
    // the request throws it stays open.
    if (m_handle != 0 && !m_connection->isOpen())
        throwStale();
    if (m_handle == 0)
        return; // closed before
    m_connection->request(Wire::Ops::Close, fields({{Wire::Fields::Handle, m_handle}}));
    m_handle = 0;
}

void ServerObject::sys_save()
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    m_connection->request(Wire::Ops::Save, fields({{Wire::Fields::Handle, m_handle}}));
}

QString ServerObject::sys_ID()
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    return resultOf(m_connection->request(Wire::Ops::RecordId, fields({{Wire::Fields::Handle, m_handle}})))
        .toString();
}

// --- ResultSet

ResultSet::ResultSet(std::shared_ptr<CacheConnection> connection, qint64 handle)
    : m_connection(std::move(connection)), m_handle(handle)
{
}

ResultSet::~ResultSet()
{
    if (m_handle != 0 && m_connection->isOpen())
        m_connection->post(Wire::Ops::Release, fields({{Wire::Fields::Handle, m_handle}}));
}

void ResultSet::Execute(const QVariantList &args)
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    // A new Execute drops the rows left from the previous run, so the same result set can be run
    // again.
    m_rows.clear();
    m_row.clear();
    m_end = false;
    std::vector<QStringList> texts;
    const QJsonValue answer = resultOf(m_connection->request(Wire::Ops::Execute,
                                                             fields({{Wire::Fields::Handle, m_handle},
                                                                     {Wire::Fields::Args, toWire(args)},
                                                                     {Wire::Fields::Max, kFetchRows}}),
                                                             texts));
    // The first rows come along; a server that sends only the count leaves them to Next.
    if (answer.isObject())
        takeRows(answer.toObject(), texts);
}

// Rows the connection already parsed into texts come first, then any rows still in the batch's
// JSON; the moves leave the entries of texts empty. A batch without an End field counts as the
// end, so Next stops fetching.
void ResultSet::takeRows(const QJsonObject &batch, std::vector<QStringList> &texts)
{
    for (QStringList &row : texts)
        m_rows.push_back(std::move(row));
    for (const QJsonValue &row : Wire::get(batch, Wire::Fields::Rows).toArray()) {
        QStringList columns;
        for (const QJsonValue &column : row.toArray())
            columns.append(column.toString());
        m_rows.push_back(std::move(columns));
    }
    m_end = Wire::get(batch, Wire::Fields::End).toBool(true);
}

bool ResultSet::Next()
{
    if (m_handle == 0 || !m_connection->isOpen())
        throwStale();
    // Fetches only when the buffer is empty and the server has not yet marked the end. A batch
    // with no rows that is not the end makes this call return false, and the next call fetches
    // again.
    if (m_rows.empty() && !m_end) {
        std::vector<QStringList> texts;
        const QJsonObject batch =
            resultOf(m_connection->request(
                         Wire::Ops::Fetch,
                         fields({{Wire::Fields::Handle, m_handle}, {Wire::Fields::Max, kFetchRows}}), texts))
                .toObject();
        takeRows(batch, texts);
    }
    if (m_rows.empty()) {
        m_row.clear();
        return false;
    }
    m_row = std::move(m_rows.front());
    m_rows.pop_front();
    return true;
}

// Column 1 is the first. A column of 0, below 0 or beyond the row gives empty text, as does any
// column before the first Next or after Next returned false.
QString ResultSet::GetData(int column)
{
    // Like the factory it replaces: a column the row does not have is empty.
    return m_row.value(column - 1);
}

void ResultSet::Close()
{
    // Same stale rule as sys_Close; the buffered rows are dropped too, so GetData answers empty
    // afterwards.
    if (m_handle != 0 && !m_connection->isOpen())
        throwStale();
    if (m_handle == 0)
        return;
    m_connection->request(Wire::Ops::Close, fields({{Wire::Fields::Handle, m_handle}}));
    m_handle = 0;
    m_rows.clear();
    m_row.clear();
}
