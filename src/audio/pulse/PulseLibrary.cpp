#include "audio/pulse/PulseLibrary.h"

#include "session/LateBoundLibrary.h"

namespace vexa::pulse {

const PulseLibrary* PulseLibrary::get()
{
    static const PulseLibrary* const bound =
        bindLateLibrary<PulseLibrary>(QStringLiteral("pulse"), 0, [](PulseLibrary& table, const auto& resolve) {
            bool complete = true;
#define VEXA_PULSE_BIND(name) complete = resolve(table.pa_##name, "pa_" #name) && complete;
            VEXA_PULSE_FUNCTIONS(VEXA_PULSE_BIND)
#undef VEXA_PULSE_BIND
            return complete;
        });
    return bound;
}

} // namespace vexa::pulse
