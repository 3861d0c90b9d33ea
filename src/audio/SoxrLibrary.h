#pragma once

#include <soxr.h>

namespace vexa {

// The resampler library, bound the first time a converter needs a resampler rather than at program
// start (it pulls in an OpenMP runtime, and nothing before the first recording needs it). The members
// are the library's functions of the same names.
struct SoxrLibrary {
    // The bound library; none when it is not installed or lacks a function. Thread-safe; loads once.
    static const SoxrLibrary* get();

#define VEXA_SOXR_FUNCTIONS(F) F(create) F(delete) F(io_spec) F(process) F(quality_spec) F(set_io_ratio)

#define VEXA_SOXR_MEMBER(name) decltype(&::soxr_##name) soxr_##name = nullptr;
    VEXA_SOXR_FUNCTIONS(VEXA_SOXR_MEMBER)
#undef VEXA_SOXR_MEMBER
};

} // namespace vexa
