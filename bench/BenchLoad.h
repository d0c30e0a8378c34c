#pragma once

#include "BenchSupport.h"
#include "protocol/FrameReader.h"
#include "protocol/Wire.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Load of many clients on plain sockets, for the benchmarks that measure a server
// under it: each peer sends its request again as soon as its answer came.
namespace Bench {

// The whole of size bytes from or to a blocking socket; false when it broke.
bool readFully(int fd, char *data, size_t size);
bool writeFully(int fd, const char *data, size_t size);
// One frame's payload.
bool readFrame(int fd, QByteArray &payload);

// A connection on a plain socket, for the load around the measured client: it sends a
// request and goes on, and the load's thread takes the answers when they come.
class LoadPeer
{
public:
    ~LoadPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Connects to the namespace KORVEL (with the ticket unless empty) and opens an object or query of
    // the class; false when the server said no.
    bool open(quint16 port, const QString &ticket, const QJsonObject &handleRequest)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        QJsonObject connect = Wire::request(0, Wire::Ops::Connect);
        connect.insert(QStringLiteral("namespace"), QStringLiteral("KORVEL"));
        if (!ticket.isEmpty())
            connect.insert(QLatin1String(Wire::Ticket), ticket);
        const std::optional<QJsonObject> connected = ask(connect);
        const std::optional<QJsonObject> opened = connected ? ask(handleRequest) : std::nullopt;
        m_handle = opened ? opened->value(QLatin1String(Wire::Result)).toInteger() : 0;
        return m_handle > 0;
    }
    qint64 handle() const { return m_handle; }
    int fd() const { return m_fd; }

    bool send(QJsonObject request)
    {
        request.insert(QLatin1String(Wire::Id), ++m_id);
        const QByteArray frame = Wire::encode(request).value_or(QByteArray());
        return !frame.isEmpty() && writeFully(m_fd, frame.constData(), size_t(frame.size()));
    }
    // Reads what is there (the socket said so); answers how many answers were complete.
    int takeAnswers()
    {
        char buffer[65536];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        m_reader.feed(QByteArrayView(buffer, n));
        int answers = 0;
        while (m_reader.next())
            ++answers;
        return answers;
    }

private:
    std::optional<QJsonObject> ask(const QJsonObject &request)
    {
        QByteArray payload;
        if (!send(request) || !readFrame(m_fd, payload))
            return std::nullopt;
        return Wire::decode(payload);
    }

    int m_fd = -1;
    qint64 m_id = 0;
    qint64 m_handle = 0;
    FrameReader m_reader;
};

// A "new" request of the class (its id set when sent).
QJsonObject newObject(const QString &className);
// A "call" request of the method on the handle.
QJsonObject callOf(qint64 handle, const QString &method, const QJsonArray &args);

// Peers that each send their request again as soon as its answer came, on a thread of
// their own, until the load is stopped or every peer has had `rounds` answers.
class Load
{
public:
    struct Peer
    {
        std::unique_ptr<LoadPeer> peer;
        QJsonObject request;
        int answered = 0;
    };

    bool add(quint16 port, const QString &ticket, const QJsonObject &handleRequest,
             const std::function<QJsonObject(qint64 handle)> &request)
    {
        auto peer = std::make_unique<LoadPeer>();
        if (!peer->open(port, ticket, handleRequest))
            return false;
        QJsonObject repeated = request(peer->handle());
        m_peers.push_back(Peer{std::move(peer), std::move(repeated), 0});
        return true;
    }

    // Sends every peer's request and takes the answers until stop() or until each had
    // `rounds` of them (0: no end); false when a connection broke.
    bool run(int rounds = 0)
    {
        std::vector<pollfd> fds;
        for (Peer &p : m_peers)
            p.answered = 0;
        if (!sendAll(fds))
            return false;
        int finished = 0;
        while (!m_stop && (rounds == 0 || finished < int(m_peers.size()))) {
            const bool ok = takeWhatCame(fds, [&](Peer &p, int answers) {
                for (int a = 0; a < answers; ++a) {
                    if (++p.answered == rounds)
                        ++finished;
                    else if (!p.peer->send(p.request))
                        return false;
                }
                return true;
            });
            if (!ok)
                return false;
        }
        return true;
    }

    // Keeps every peer's request in flight and returns once `count` answers have come in
    // all, whichever peers they came from; the requests then in flight go on into the
    // next call, so calls one after the other see the peers without a pause. false when
    // a connection broke.
    bool answers(int count)
    {
        if (m_fds.empty() && !sendAll(m_fds))
            return false;
        int answered = 0;
        while (answered < count) {
            const bool ok = takeWhatCame(m_fds, [&](Peer &p, int answers) {
                answered += answers;
                for (int a = 0; a < answers; ++a) {
                    if (!p.peer->send(p.request))
                        return false;
                }
                return true;
            });
            if (!ok)
                return false;
        }
        return true;
    }

    void start()
    {
        m_stop = false;
        m_thread = std::thread([this]() { m_ok = run(); });
    }
    // Stops the thread of start(); false when its load broke down meanwhile.
    bool stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_ok;
    }

private:
    // Sends every peer's request, its socket listed in fds; false when one broke.
    bool sendAll(std::vector<pollfd> &fds)
    {
        for (Peer &p : m_peers) {
            if (!p.peer->send(p.request))
                return false;
            fds.push_back(pollfd{p.peer->fd(), POLLIN, 0});
        }
        return true;
    }
    // Waits up to 50 ms for answers and hands each peer's complete ones to
    // took(peer, count); false when a connection broke or took said so.
    template <typename Took> bool takeWhatCame(std::vector<pollfd> &fds, Took took)
    {
        if (::poll(fds.data(), fds.size(), 50) < 0)
            return false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int answers = m_peers[i].peer->takeAnswers();
            if (answers < 0 || !took(m_peers[i], answers))
                return false;
        }
        return true;
    }

    std::vector<Peer> m_peers;
    std::vector<pollfd> m_fds; // of answers(), once it started
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_ok = true;
};

// The login ticket this process holds for the server's database (empty: none).
QString ticketOf(const Server &server);

// 8 clients, each 10 short Echo calls one after the other, all at once; client i goes
// to servers[i % servers.size()]. Counts the calls per second.
void eightClients(benchmark::State &state, const std::vector<const Server *> &servers);
// The same 8 clients without the pause at the end of every 10 calls: each sends its next
// call as soon as its answer came, all the time, and an iteration is the next 80 answers
// from whichever clients they came. Small calls per second under a steady load of 8.
void eightClientsSteady(benchmark::State &state, const std::vector<const Server *> &servers);

} // namespace Bench
