#include "audio/AudioFrameClock.h"

#include <algorithm>
#include <cmath>

namespace vexa {

int AudioFrameClock::framesDue(double now)
{
    if (!std::isfinite(now) || !nextDeadline_) {
        return 0;
    }
    const double deadline = *nextDeadline_;
    if (deadline > now + deadlineTolerance) {
        return 0;
    }
    // Kept in floating point: after a very long stall the count may not fit an integer, and the
    // deadline must still move past every elapsed frame.
    const double count = std::floor((now - deadline + deadlineTolerance) / interval_) + 1;
    nextDeadline_ = deadline + interval_ * count;
    return static_cast<int>(std::min(count, static_cast<double>(maxFramesPerCall)));
}

} // namespace vexa
