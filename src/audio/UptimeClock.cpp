/*
 * Supplies the default UptimeClock, reading the standard library's steady clock in seconds.
 */
#include "audio/UptimeClock.h"

#include <chrono>

namespace vexa {

double systemUptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace vexa
