// The client against a korvel-server on loopback: one Tarvok.Main call with a
// 1,000-line capture text, and a 500-row partner search. Baselines: the same bytes as
// a bare request and answer over a plain loopback socket, and the search's SQL run
// directly on the namespace's SQLite file.

#include "BenchSupport.h"

#include "orders/FMLnrsu.h"
#include "orders/KorvelSu.h"
#include "platform/CacheFactory.h"
#include "protocol/Wire.h"
#include "session/Connection.h"
#include "session/SessionValues.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

Bench::Server *g_server = nullptr;

QString captureOf(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("%1;%2\r\n").arg(10001 + i % 300).arg(i % 7 + 1);
    return text;
}

// --- one Tarvok.Main call

void tarvokCall(benchmark::State &state)
{
    CacheFactory factory;
    if (!factory.Connect(g_server->connectionString())) {
        state.SkipWithError("no connection");
        return;
    }
    std::unique_ptr<ServerObject> tarvok = factory.New(QStringLiteral("Tarvok.Main"));
    const QVariantList args{QStringLiteral("1"), captureOf(1000)};
    qint64 answered = 0;
    for (auto _ : state)
        answered += tarvok->call(QStringLiteral("ArtikelRegal"), args).toString().size();
    state.counters["answer chars"] = double(answered) / double(state.iterations());
}

// The same route with a method that does no work: the factory, the wire format, the
// job and the audit, without the article lookup.
void echoCall(benchmark::State &state)
{
    CacheFactory factory;
    if (!factory.Connect(g_server->connectionString())) {
        state.SkipWithError("no connection");
        return;
    }
    std::unique_ptr<ServerObject> note = factory.New(QStringLiteral("Test.Notiz"));
    const QVariantList args{captureOf(1000), QStringLiteral("1")};
    for (auto _ : state)
        benchmark::DoNotOptimize(note->call(QStringLiteral("Echo"), args));
}

bool readFully(int fd, char *data, size_t size)
{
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
    const quint32 length = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    payload.resize(qsizetype(length));
    return readFully(fd, payload.data(), length);
}

// A request and an answer of the sizes the real call has, over a plain socket: the
// other end reads the frame and writes the answer back at once.
void tarvokCallBaseline(benchmark::State &state)
{
    QJsonObject request = Wire::request(1, Wire::Ops::Call);
    request.insert(QStringLiteral("handle"), 1);
    request.insert(QStringLiteral("method"), QStringLiteral("ArtikelRegal"));
    request.insert(QStringLiteral("args"), QJsonArray{QStringLiteral("1"), captureOf(1000)});
    const QByteArray requestFrame = *Wire::encode(request);
    // The real answer brings the capture back with a remark per line; the arguments,
    // which the method leaves as they are, do not come back.
    CacheFactory factory;
    factory.Connect(g_server->connectionString());
    const QString reply = factory.New(QStringLiteral("Tarvok.Main"))
                              ->call(QStringLiteral("ArtikelRegal"), {QStringLiteral("1"), captureOf(1000)})
                              .toString();
    const QByteArray answerFrame = *Wire::encode(Wire::answer(1, reply));

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::thread peer([&]() {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        QByteArray payload;
        while (readFrame(fd, payload) && writeFully(fd, answerFrame.constData(), size_t(answerFrame.size()))) {
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        state.SkipWithError("no loopback connection");
    QByteArray payload;
    for (auto _ : state) {
        if (!writeFully(fd, requestFrame.constData(), size_t(requestFrame.size())) || !readFrame(fd, payload)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    ::close(fd);
    peer.join();
    ::close(listener);
}

// --- the 500-row partner search

const QVariantList kSearch{QStringLiteral("1"), QStringLiteral("L"), QStringLiteral("MÜL"), QString()};

// The result set as the lookup module reads it: at most 500 rows, five columns.
void partnerResultSet(benchmark::State &state)
{
    CacheFactory factory;
    if (!factory.Connect(g_server->connectionString())) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<ResultSet> result =
            factory.OpenResultSet(QStringLiteral("KV.Windows"), QStringLiteral("KkrSuche"));
        result->Execute(kSearch);
        int rows = 0;
        while (rows < kMaxPartnerHits && result->Next()) {
            for (int c = 1; c <= 5; ++c)
                benchmark::DoNotOptimize(result->GetData(c));
            ++rows;
        }
        result->Close();
        if (rows != kMaxPartnerHits)
            state.SkipWithError("not 500 rows");
    }
}

// The whole search of the supplier window: the server call, the conversion of the
// rows and the list.
void partnerSearchWindow(benchmark::State &state)
{
    resetSession();
    SessionValues &s = session();
    s.SessionServerAddress = QStringLiteral("127.0.0.1");
    s.SessionPort = QString::number(g_server->port());
    s.SessionUser = QStringLiteral("MUS");
    s.SessionLocation = QStringLiteral("02");
    {
        FMLnrsu window;
        window.show();
        window.SKBEZ->setText(QStringLiteral("MÜL"));
        for (auto _ : state) {
            getlnrsu();
            QCoreApplication::processEvents();
        }
        if (supplierHits[kMaxPartnerHits].number.isEmpty())
            state.SkipWithError("not 500 rows");
    }
    Disconnect();
}

void partnerSearchBaseline(benchmark::State &state)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("direct"));
        db.setDatabaseName(g_server->namespaceFile());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
        for (auto _ : state) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT nummer, kurzname, name, plz, strasse FROM lieferant "
                                     "WHERE firma = ? AND substr(suchbegriff, 1, length(?)) = ? "
                                     "ORDER BY suchbegriff, kurzname, CAST(nummer AS INTEGER), nummer"));
            q.addBindValue(QStringLiteral("1"));
            q.addBindValue(QStringLiteral("MUEL"));
            q.addBindValue(QStringLiteral("MUEL"));
            q.exec();
            int rows = 0;
            while (rows < kMaxPartnerHits && q.next()) {
                for (int c = 0; c < 5; ++c)
                    benchmark::DoNotOptimize(q.value(c).toString());
                ++rows;
            }
            if (rows != kMaxPartnerHits)
                state.SkipWithError("not 500 rows");
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench::Server server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    g_server = &server;
    benchmark::RegisterBenchmark("Tarvok.Main call, 1,000 lines|CacheFactory+korvel-server", tarvokCall)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tarvok.Main call, 1,000 lines|Test.Notiz.Echo, no work on the server", echoCall)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Tarvok.Main call, 1,000 lines|baseline", tarvokCallBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("partner search, 500 rows|KkrSuche result set", partnerResultSet)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("partner search, 500 rows|getlnrsu in FMLnrsu", partnerSearchWindow)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("partner search, 500 rows|baseline", partnerSearchBaseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
