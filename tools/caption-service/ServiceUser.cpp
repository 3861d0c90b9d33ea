#include "ServiceUser.h"

#include <algorithm>
#include <cmath>

namespace vexa::service {

std::int64_t ServiceUser::remainingMinutes() const
{
    const double left = double(limitMinutes) * 60.0 - usedSeconds;
    return std::max<std::int64_t>(0, std::int64_t(std::floor(left / 60.0)));
}

} // namespace vexa::service
