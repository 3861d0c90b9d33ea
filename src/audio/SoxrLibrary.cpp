/*
 * Defines the late-bound soxr binding from the header's function list.
 */
#include "audio/SoxrLibrary.h"

namespace vexa {

VEXA_DEFINE_LATE_BOUND_LIBRARY(SoxrLibrary, "soxr", 0, VEXA_SOXR_FUNCTIONS)

} // namespace vexa
