/*
 * Drives 8 client connections against one or more korvel-servers for the load benchmarks. It has
 * framed socket I/O helpers, request builders and two benchmark bodies. Both bodies open 8
 * LoadPeers through Load::add, each on its own Test.Notiz handle, and then count 80 Echo answers
 * per iteration as a calls-per-second rate.
 */
#include "BenchLoad.h"

#include "platform/CacheConnection.h"
#include "platform/ConnectionString.h"

#include "protocol/Wire.h"

#include <unistd.h>

namespace Bench {

bool readFully(int fd, char *data, size_t size)
{
    // Loops because a blocking read or write may move fewer bytes than asked; a return of 0 or
    // less (end of stream or an error) gives false, possibly after part of the data was moved.
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeFully(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readFrame(int fd, QByteArray &payload)
{
    unsigned char head[4];
    if (!readFully(fd, reinterpret_cast<char *>(head), 4))
        return false;
    // The 4-byte prefix is the payload length, most significant byte first: 00 00 01 02 gives 258.
    // A length of 0 gives an empty payload and true.
    const quint32 length =
        (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    payload.resize(qsizetype(length));
    return readFully(fd, payload.data(), length);
}

QJsonObject newObject(const QString &className)
{
    // Id 0 is a placeholder; LoadPeer::send overwrites it with the peer's next id when the request
    // goes out.
    QJsonObject r = Wire::request(0, Wire::Ops::New);
    r.insert(QStringLiteral("class"), className);
    return r;
}

QJsonObject callOf(qint64 handle, const QString &method, const QJsonArray &args)
{
    QJsonObject r = Wire::request(0, Wire::Ops::Call);
    r.insert(QStringLiteral("handle"), handle);
    r.insert(QStringLiteral("method"), method);
    r.insert(QStringLiteral("args"), args);
    return r;
}

QString ticketOf(const Server &server)
{
    return LoginTickets::forTarget(ConnectionString::parse(server.connectionString()));
}

namespace {

// 8 peers of short Echo calls, peer i on servers[i % servers.size()]; false (the bench
// skipped) when one could not connect.
bool addEightEchoPeers(benchmark::State &state, Load &load, const std::vector<const Server *> &servers)
{
    for (int i = 0; i < 8; ++i) {
        // Peers go round-robin over the servers: with 3 servers, peers 0, 3 and 6 use the first. A
        // null entry skips the bench like a failed connect.
        const Server *server = servers[size_t(i) % servers.size()];
        if (!server || !load.add(server->port(), ticketOf(*server), newObject(QStringLiteral("Test.Notiz")),
                                 [](qint64 handle) {
                                     return callOf(handle, QStringLiteral("Echo"),
                                                   QJsonArray{QStringLiteral("klein"), QStringLiteral("1")});
                                 })) {
            state.SkipWithError("no peer (a server did not start?)");
            return false;
        }
    }
    return true;
}

// The 8 peers, each iteration one eighty(load), which brings 80 answers; calls per second.
void eightEchoClients(benchmark::State &state, const std::vector<const Server *> &servers,
                      const std::function<bool(Load &)> &eighty)
{
    Load load;
    if (!addEightEchoPeers(state, load, servers))
        return;
    for (auto _ : state) {
        if (!eighty(load)) {
            state.SkipWithError("a peer broke down");
            return;
        }
    }
    // Each iteration counts as 80 answers: run(10) gives 8 × 10, and answers(80) returns once at
    // least 80 came.
    state.counters["calls/s"] =
        benchmark::Counter(double(state.iterations()) * 80, benchmark::Counter::kIsRate);
}

} // namespace

void eightClientsSteady(benchmark::State &state, const std::vector<const Server *> &servers)
{
    // answers(80) leaves the requests in flight between iterations, so the peers never go idle.
    eightEchoClients(state, servers, [](Load &load) { return load.answers(80); });
}

void eightClients(benchmark::State &state, const std::vector<const Server *> &servers)
{
    eightEchoClients(state, servers, [](Load &load) { return load.run(10); });
}

} // namespace Bench
