/*
 * Marks an operation cancelled once, signalling listeners on the first call; check() then throws
 * UpdateCancelled.
 */
#include "update/UpdateCancellation.h"

#include "update/UpdateCancelled.h"

namespace vexa {

void UpdateCancellation::cancel()
{
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    Q_EMIT cancelled();
}

void UpdateCancellation::check() const
{
    if (cancelled_) {
        throw UpdateCancelled();
    }
}

} // namespace vexa
