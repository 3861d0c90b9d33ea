#pragma once

#include <functional>

namespace vexa {

// Seconds on a monotonic clock that does not jump with wall-clock changes (CLOCK_MONOTONIC). Pacing and
// level windows read time only through an `UptimeClock`, so tests can hand in a clock of their own.
using UptimeClock = std::function<double()>;

double systemUptime();

} // namespace vexa
