#pragma once

#include <QByteArray>

#include <cstdint>

namespace vexa {

// One process across pid reuse: its pid and the start time the kernel reports for it.
struct UpdateProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t startedSeconds = 0;
    std::uint64_t startedMicroseconds = 0;

    bool operator==(const UpdateProcessIdentity& other) const = default;
};

} // namespace vexa
