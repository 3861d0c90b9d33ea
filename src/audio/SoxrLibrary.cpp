#include "audio/SoxrLibrary.h"

#include "session/LateBoundLibrary.h"

namespace vexa {

const SoxrLibrary* SoxrLibrary::get()
{
    static const SoxrLibrary* const bound =
        bindLateLibrary<SoxrLibrary>(QStringLiteral("soxr"), 0, [](SoxrLibrary& table, const auto& resolve) {
            bool complete = true;
#define VEXA_SOXR_BIND(name) complete = resolve(table.soxr_##name, "soxr_" #name) && complete;
            VEXA_SOXR_FUNCTIONS(VEXA_SOXR_BIND)
#undef VEXA_SOXR_BIND
            return complete;
        });
    return bound;
}

} // namespace vexa
