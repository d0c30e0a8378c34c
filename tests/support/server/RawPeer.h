#pragma once

#include "RawClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <initializer_list>
#include <optional>
#include <utility>

// A request of the wire format by hand: its op and fields, without id.
inline QJsonObject rawRequest(const char *op,
                              std::initializer_list<std::pair<const char *, QJsonValue>> fields = {})
{
    QJsonObject r{{QStringLiteral("op"), QLatin1String(op)}};
    for (const auto &[name, value] : fields)
        r.insert(QLatin1String(name), value);
    return r;
}

// The result of an answer (null when none came or it failed).
inline QJsonValue rawResultOf(const std::optional<QJsonObject> &answer)
{
    return answer ? answer->value(QLatin1String(Wire::Result)) : QJsonValue();
}

// A connection made by hand: requests numbered one after another.
class RawPeer
{
public:
    explicit RawPeer(quint16 port, const QHostAddress &from = QHostAddress()) : m_raw(port, from) {}

    RawClient &raw() { return m_raw; }
    qint64 job() const { return m_job; }

    QByteArray frame(QJsonObject r)
    {
        r.insert(QLatin1String(Wire::Id), ++m_id);
        return Wire::encode(r).value_or(QByteArray());
    }
    std::optional<QJsonObject> ask(const QJsonObject &r, int ms = 10000)
    {
        m_raw.send(frame(r));
        return m_raw.answer(ms);
    }
    // The handle a new, open or query answers; 0 when it failed.
    qint64 handle(const QJsonObject &r) { return rawResultOf(ask(r)).toInteger(); }

    bool connect(const QString &ticket = QString())
    {
        QJsonObject r = rawRequest(Wire::Ops::Connect, {{"namespace", QStringLiteral("KORVEL")}});
        if (!ticket.isEmpty())
            r.insert(QLatin1String(Wire::Ticket), ticket);
        m_job = rawResultOf(ask(r)).toObject().value(QLatin1String("job")).toInteger();
        return m_job > 0;
    }
    // The request of a user search by password on a result set of the job.
    static QJsonObject proof(qint64 search, const QString &password)
    {
        return rawRequest(
            Wire::Ops::Execute,
            {{"handle", search}, {"args", QJsonArray{password, QStringLiteral("1"), QString()}}});
    }
    // Such a search, and its answer.
    std::optional<QJsonObject> prove(qint64 search, const QString &password, int ms = 10000)
    {
        return ask(proof(search, password), ms);
    }

private:
    RawClient m_raw;
    qint64 m_id = 0;
    qint64 m_job = 0;
};

inline const QJsonObject kUserSearch =
    rawRequest(Wire::Ops::Query,
               {{"class", QStringLiteral("KV.ParPersEdv")}, {"query", QStringLiteral("UserViaPasswort")}});
