#pragma once

#include "support/LateBoundLibrary.h"

#include <soxr.h>

namespace vexa {

// The resampler library, bound the first time a converter needs a resampler rather than at program
// start, where nothing needs it. The members are the library's functions of the same names.
struct SoxrLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const SoxrLibrary* get();

#define VEXA_SOXR_FUNCTIONS(F)                                                                                         \
    F(soxr_create) F(soxr_delete) F(soxr_io_spec) F(soxr_process) F(soxr_quality_spec) F(soxr_set_io_ratio)

    VEXA_SOXR_FUNCTIONS(VEXA_LATE_BOUND_MEMBER)
};

} // namespace vexa
