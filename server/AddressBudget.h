#pragma once

#include "server/ConnectionLimits.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>

#include <deque>
#include <map>

// What the peers of one address hold and did: their connections, their TLS handshakes
// under way and their failed password proofs of the last minute. The server asks it
// before it takes a connection, starts a handshake or checks a password, so one
// address cannot take the places of the others. A branch whose tills reach the server
// through one router is one address; the defaults of ConnectionLimits are sized for it.
class AddressBudget
{
public:
    // maxConnections: the server's limit for all addresses together.
    AddressBudget(const ConnectionLimits &limits, int maxConnections);

    // The address as it is counted: IPv4 (also mapped into IPv6) as such, IPv6 by its
    // /64 prefix, which one subscriber usually has as a whole.
    static QString keyOf(const QHostAddress &address);

    // Connections (jobs): whether one more fits; and counting them.
    bool admitsConnection(const QString &key) const;
    void addConnection(const QString &key);
    void removeConnection(const QString &key);

    // TLS handshakes under way: whether one more may start (per address, and no more
    // of them than connections in all); and counting them.
    bool admitsHandshake(const QString &key) const;
    void addHandshake(const QString &key);
    void removeHandshake(const QString &key);

    // Failed password proofs within the last minute. admitsProof: whether the address
    // may try one more.
    bool admitsProof(const QString &key);
    void addMiss(const QString &key);
    int recentMisses(const QString &key);

    int connections(const QString &key) const;
    int handshakes() const { return m_handshakes; }

private:
    struct Peer
    {
        int connections = 0;
        int handshakes = 0;
        std::deque<qint64> misses; // times (ms of m_clock), oldest first
    };
    Peer &peer(const QString &key);
    const Peer *find(const QString &key) const;
    void forgetOldMisses(Peer &peer);
    void dropIfUnused(const QString &key);
    void sweep();

    const ConnectionLimits &m_limits;
    int m_maxConnections;
    std::map<QString, Peer> m_peers;
    int m_handshakes = 0;
    QElapsedTimer m_clock;
    qint64 m_lastSweep = 0;
};
