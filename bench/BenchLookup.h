#pragma once

// The 1,000-key article lookup and the 500-row partner search, as the benches that
// compare them with their statements call them.

#include "BenchSupport.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

#include <functional>

#include <benchmark/benchmark.h>

namespace Bench {

constexpr int LookupKeys = 1000;

// 1,000 keys as a capture has them: demo article numbers and numbers nobody knows.
QStringList lookupKeys();

// One ArtikelInfo call of Tarvok.Main for the keys per iteration, through CacheFactory.
void lookupCall(benchmark::State &state, const Server &server);

// Runs a statement with its values; the query stands before its first row.
using RunStatement = std::function<QSqlQuery(const QString &statement, const QVariantList &binds)>;

// Runs body with a `run` on a read-only connection to the server's namespace file,
// each statement prepared and its values bound by QSqlQuery as a plain program would,
// and closes the connection after.
void onNamespaceFile(const Server &server, const std::function<void(const RunStatement &run)> &body);

// The server's statements of that call (500 keys each) per iteration, run directly by
// `run`, every value of every row read as text.
void lookupStatements(benchmark::State &state, const RunStatement &run);

// The partner search's statement per iteration, run directly by `run`, the first 500
// rows read; `leadingNumber` is the database's expression for the number's leading
// integer, which the server sorts by.
void partnerStatement(benchmark::State &state, const QString &leadingNumber, const RunStatement &run);

// The partner search's result set as the lookup module reads it: KV.Windows KkrSuche,
// at most 500 rows of five columns, per iteration over one connection.
void partnerResultSet(benchmark::State &state, const QString &connectionString);

} // namespace Bench
