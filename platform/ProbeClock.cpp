/*
 * Writes CLOCK_MONOTONIC nanosecond stamps to stderr; enabled() reads the variable once and caches
 * the answer for later calls.
 */
#include "platform/ProbeClock.h"

#include <QtGlobal>

#include <cstdio>
#include <ctime>

namespace ProbeClock {

bool enabled()
{
    static const bool on = !qEnvironmentVariableIsEmpty("KORVEL_PAINT_PROBE");
    return on;
}

long long now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 3 s and 500 ns give 3000000500.
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void write(const char *kind, const char *name)
{
    std::fprintf(stderr, "korvel-probe %s %s %lld\n", kind, name, now());
    std::fflush(stderr);
}

void mark(const char *name)
{
    if (enabled())
        write("mark", name);
}

} // namespace ProbeClock
