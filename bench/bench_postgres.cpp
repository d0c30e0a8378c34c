// korvel-server on PostgreSQL, on a throwaway cluster of the bench's own:
//
// - 8 clients of small calls at once through one process, against the same clients
//   spread over two processes of the same database (the ratio says how much faster
//   two are: the goal is 1.6 or more), each client making 10 calls per iteration, and
//   again without that pause, each client calling on all the time (every iteration
//   waits for the slowest client's tenth answer, while the other process may already
//   idle: the steady figure is calls per second under 8 clients that never stop);
// - the same 8 clients through one process on PostgreSQL against one on SQLite;
// - one ArtikelInfo call for 1,000 keys and the 500-row partner search, each against
//   the same statements run directly on the database (QPSQL, QSQLITE), on both, so
//   the two ratios can be set side by side.
//
// Names are "figure|measurement"; bench_ratios divides each by its "|baseline".

#include "BenchLoad.h"
#include "BenchLookup.h"
#include "BenchSupport.h"
#include "PgCluster.h"

#include "orders/KorvelSu.h"
#include "platform/CacheConnection.h"
#include "platform/CacheFactory.h"
#include "server/CallFailure.h"
#include "server/Sql.h"
#include "server/SqlDialect.h"
#include "session/ArticleInfo.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace {

struct Target
{
    Bench::Server *server = nullptr;
    // Opens a direct connection to the server's namespace KORVEL under the name.
    std::function<QSqlDatabase(const QString &name)> direct;
};

Target g_sqlite;
Target g_postgres;
Bench::Server *g_second = nullptr; // a second process on g_postgres's database

// --- 8 clients of small calls

void eightOnePostgres(benchmark::State &state)
{
    Bench::eightClients(state, {g_postgres.server});
}

void eightTwoPostgres(benchmark::State &state)
{
    Bench::eightClients(state, {g_postgres.server, g_second});
}

void steadyOnePostgres(benchmark::State &state)
{
    Bench::eightClientsSteady(state, {g_postgres.server});
}

void steadyTwoPostgres(benchmark::State &state)
{
    Bench::eightClientsSteady(state, {g_postgres.server, g_second});
}

void eightOneSqlite(benchmark::State &state)
{
    Bench::eightClients(state, {g_sqlite.server});
}

// --- the 1,000-key article lookup

// The server's statements (500 keys each), rows read.
void lookupDirect(benchmark::State &state, const Target &target)
{
    {
        QSqlDatabase db = target.direct(QStringLiteral("direct"));
        try {
            Bench::lookupStatements(state, [&db](const QString &statement, const QVariantList &binds) {
                return Sql::exec(db, statement, binds);
            });
        } catch (const CallFailure &failure) {
            state.SkipWithError(qPrintable(failure.text));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
}

// --- the 500-row partner search

void searchDirect(benchmark::State &state, const Target &target)
{
    {
        QSqlDatabase db = target.direct(QStringLiteral("direct"));
        try {
            Bench::partnerStatement(state,
                                    SqlDialect::leadingInteger(SqlDialect::of(db), QStringLiteral("nummer")),
                                    [&db](const QString &statement, const QVariantList &binds) {
                                        return Sql::exec(db, statement, binds);
                                    });
        } catch (const CallFailure &failure) {
            state.SkipWithError(qPrintable(failure.text));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
}

// A direct connection to the namespace of a database of the cluster, as the server's
// own (its schema on the search path).
QSqlDatabase openPostgres(const PgCluster &cluster, const QString &database, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(cluster.socketDir());
    db.setPort(cluster.port());
    db.setDatabaseName(database);
    db.setUserName(QStringLiteral("korvel"));
    if (db.open())
        QSqlQuery(db).exec(QStringLiteral("SET search_path TO \"KORVEL\""));
    return db;
}

QSqlDatabase openSqlite(const Bench::Server &server, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(server.namespaceFile());
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    db.open();
    return db;
}

bool logInOnce(const Bench::Server &server)
{
    CacheFactory first;
    return first.Connect(server.connectionString()) && Bench::logIn(first);
}

// The process learns which database the server answers for, so that Bench::ticketOf finds
// the ticket of that database.
bool meet(const Bench::Server &server)
{
    CacheFactory factory;
    return factory.Connect(server.connectionString());
}

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_postgres: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    PgCluster *cluster = PgCluster::instance(&error);
    if (!cluster)
        return fail(error);
    const QString conninfo = cluster->createDatabase(&error);
    if (conninfo.isEmpty())
        return fail(error);
    const QString database = QRegularExpression(QStringLiteral("dbname=(\\S+)")).match(conninfo).captured(1);

    Bench::Server sqlite;
    Bench::Server postgres;
    if (!sqlite.start(&error) || !postgres.start(&error, {QStringLiteral("--database"), conninfo}))
        return fail(error);
    if (!logInOnce(sqlite) || !logInOnce(postgres))
        return fail(QStringLiteral("demo login failed"));
    // The second process of the same database reads the first one's key. Without it
    // the two-process figure reports the skip, the others run.
    Bench::Server second;
    if (second.start(&error, {QStringLiteral("--database"), conninfo, QStringLiteral("--key"),
                              postgres.dataDir() + QStringLiteral("/server.key")}) &&
        meet(second))
        g_second = &second;
    else
        std::fprintf(stderr, "bench_postgres: no second process: %s\n", qPrintable(error));

    g_sqlite = Target{&sqlite, [&](const QString &name) { return openSqlite(sqlite, name); }};
    g_postgres =
        Target{&postgres, [&](const QString &name) { return openPostgres(*cluster, database, name); }};

    benchmark::RegisterBenchmark("8 clients on PostgreSQL, 10 small calls each|one process", eightOnePostgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("8 clients on PostgreSQL, 10 small calls each|baseline", eightTwoPostgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("8 clients on PostgreSQL, small calls without a pause|one process",
                                 steadyOnePostgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("8 clients on PostgreSQL, small calls without a pause|baseline",
                                 steadyTwoPostgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("8 clients, 10 small calls each, one process|PostgreSQL", eightOnePostgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("8 clients, 10 small calls each, one process|baseline", eightOneSqlite)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const auto &[label, target] :
         {std::pair{"PostgreSQL", &g_postgres}, std::pair{"SQLite", &g_sqlite}}) {
        const std::string suffix = std::string(", ") + label;
        benchmark::RegisterBenchmark(("ArtikelInfo, 1,000 keys" + suffix + "|Tarvok.Main call").c_str(),
                                     [t = target](benchmark::State &s) { Bench::lookupCall(s, *t->server); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ArtikelInfo, 1,000 keys" + suffix + "|baseline").c_str(),
                                     [t = target](benchmark::State &s) { lookupDirect(s, *t); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("partner search, 500 rows" + suffix + "|KkrSuche result set").c_str(),
            [t = target](benchmark::State &s) { Bench::partnerResultSet(s, t->server->connectionString()); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("partner search, 500 rows" + suffix + "|baseline").c_str(),
                                     [t = target](benchmark::State &s) { searchDirect(s, *t); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
