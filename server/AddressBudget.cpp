/*
 * Keeps per-address counts of connections, TLS handshakes under way and failed proofs, in a map of
 * Peer entries. peer() creates entries, and dropIfUnused or sweep erases them once all three
 * counts are empty. Miss times come from one QElapsedTimer started in the constructor. Misses
 * older than a minute are dropped whenever an address is looked at, and peer() runs a full sweep
 * at most once a minute for addresses that are never looked at again.
 */
#include "server/AddressBudget.h"

namespace {

// Serves both as the age at which a miss is forgotten and as the least time between sweeps.
constexpr qint64 kMissWindowMs = 60 * 1000;

} // namespace

AddressBudget::AddressBudget(const ConnectionLimits &limits, int maxConnections)
    : m_limits(limits), m_maxConnections(maxConnections)
{
    m_clock.start();
}

QString AddressBudget::keyOf(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    // The last eight bytes are zeroed: 2001:db8:1:2:aa:bb:cc:dd becomes the key
    // "2001:db8:1:2::/64".
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

AddressBudget::Peer &AddressBudget::peer(const QString &key)
{
    // Sweeps happen only through peer(), that is, on addConnection, addHandshake and addMiss.
    // m_lastSweep starts at 0, so the first sweep comes a minute after construction.
    if (m_clock.elapsed() - m_lastSweep > kMissWindowMs)
        sweep();
    return m_peers[key];
}

const AddressBudget::Peer *AddressBudget::find(const QString &key) const
{
    const auto it = m_peers.find(key);
    return it == m_peers.end() ? nullptr : &it->second;
}

int AddressBudget::connections(const QString &key) const
{
    const Peer *p = find(key);
    return p ? p->connections : 0;
}

bool AddressBudget::admitsConnection(const QString &key) const
{
    return connections(key) < m_limits.maxPerAddress;
}

void AddressBudget::addConnection(const QString &key)
{
    ++peer(key).connections;
}

void AddressBudget::removeConnection(const QString &key)
{
    // An unknown key or a zero count is ignored, so counts never go below zero.
    if (auto it = m_peers.find(key); it != m_peers.end() && it->second.connections > 0)
        --it->second.connections;
    dropIfUnused(key);
}

bool AddressBudget::admitsHandshake(const QString &key) const
{
    const Peer *p = find(key);
    // An address with no entry faces only the server-wide cap.
    return m_handshakes < m_maxConnections && (!p || p->handshakes < m_limits.maxHandshakesPerAddress);
}

void AddressBudget::addHandshake(const QString &key)
{
    ++peer(key).handshakes;
    ++m_handshakes;
}

void AddressBudget::removeHandshake(const QString &key)
{
    if (auto it = m_peers.find(key); it != m_peers.end() && it->second.handshakes > 0) {
        --it->second.handshakes;
        // The total drops only together with a peer's count, so it stays the sum over all peers.
        --m_handshakes;
    }
    dropIfUnused(key);
}

bool AddressBudget::admitsProof(const QString &key)
{
    return recentMisses(key) < m_limits.missesPerMinute;
}

void AddressBudget::addMiss(const QString &key)
{
    Peer &p = peer(key);
    forgetOldMisses(p);
    // Capped at missesPerMinute entries: with a limit of 5, a sixth miss drops the oldest and the
    // count stays at 5. admitsProof then refuses until the oldest miss is a minute old.
    p.misses.push_back(m_clock.elapsed());
    // Only the ones still within the window matter.
    while (p.misses.size() > size_t(m_limits.missesPerMinute))
        p.misses.pop_front();
}

int AddressBudget::recentMisses(const QString &key)
{
    auto it = m_peers.find(key);
    if (it == m_peers.end())
        return 0;
    forgetOldMisses(it->second);
    return int(it->second.misses.size());
}

void AddressBudget::forgetOldMisses(Peer &p)
{
    const qint64 now = m_clock.elapsed();
    // Because of >=, a miss exactly 60,000 ms old is already forgotten.
    while (!p.misses.empty() && now - p.misses.front() >= kMissWindowMs)
        p.misses.pop_front();
}

void AddressBudget::dropIfUnused(const QString &key)
{
    auto it = m_peers.find(key);
    if (it == m_peers.end())
        return;
    forgetOldMisses(it->second);
    // An address with recent misses keeps its entry even without connections, so its refusal lasts
    // the whole minute.
    if (it->second.connections == 0 && it->second.handshakes == 0 && it->second.misses.empty())
        m_peers.erase(it);
}

// Addresses that only missed once and never came back are dropped once their minute
// is over; at most one pass per minute.
void AddressBudget::sweep()
{
    m_lastSweep = m_clock.elapsed();
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        forgetOldMisses(it->second);
        if (it->second.connections == 0 && it->second.handshakes == 0 && it->second.misses.empty())
            it = m_peers.erase(it);
        else
            ++it;
    }
}
