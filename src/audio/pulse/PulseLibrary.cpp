/*
 * Defines the late-bound sound server client library from the shared function list declared in the
 * header.
 */
#include "audio/pulse/PulseLibrary.h"

namespace vexa::pulse {

VEXA_DEFINE_LATE_BOUND_LIBRARY(PulseLibrary, "pulse", 0, VEXA_PULSE_FUNCTIONS)

} // namespace vexa::pulse
