#pragma once

// Time stamps for the start-up benchmarks. While KORVEL_PAINT_PROBE is set, the client
// writes named moments on stderr as "korvel-probe mark NAME NANOSECONDS", the value of
// CLOCK_MONOTONIC, so a benchmark that started the program can compare them with its
// own clock. Unset, nothing is written. The paint of a window is written by PaintProbe.
namespace ProbeClock {

// True while KORVEL_PAINT_PROBE is set and not empty.
bool enabled();
// CLOCK_MONOTONIC in nanoseconds.
long long now();
// Writes "korvel-probe KIND NAME NANOSECONDS" at once, without buffering.
void write(const char *kind, const char *name);
// A named moment ("login"), only while the probe is on.
void mark(const char *name);

} // namespace ProbeClock
