#include "ServiceUser.h"

#include <algorithm>
#include <cmath>

namespace vexa::service {

std::int64_t ServiceUser::remainingMinutes() const
{
    const double left = double(limitMinutes) * 60.0 - usedSeconds;
    if (!(left > 0)) {
        return 0;
    }
    // Both figures are bounded where they are read, so the rest always fits; the clamp keeps a
    // conversion of a value out of range impossible all the same.
    return std::int64_t(std::min(std::floor(left / 60.0), 9.0e18));
}

} // namespace vexa::service
