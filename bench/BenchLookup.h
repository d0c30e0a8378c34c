#pragma once

// The 1,000-key article lookup, as bench_articles and bench_postgres call it.

#include "BenchSupport.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace Bench {

constexpr int LookupKeys = 1000;

// 1,000 keys as a capture has them: demo article numbers and numbers nobody knows.
QStringList lookupKeys();

// One ArtikelInfo call of Tarvok.Main for the keys per iteration, through CacheFactory.
void lookupCall(benchmark::State &state, const Server &server);

} // namespace Bench
