#pragma once

#include <cstdint>

namespace vexa::bench {

// What this process costs right now, read from the kernel: resident memory and CPU time. The CPU
// figures of the calling thread are what the GUI thread spends when called there.
class ProcessUsage {
public:
    // Resident set size in bytes (/proc/self/statm).
    static std::int64_t residentBytes();
    // The part of it that is this process's own: resident memory without pages of mapped files
    // (libraries, fonts) and shared memory, which come and go with the page cache.
    static std::int64_t anonymousBytes();
    // The C library's heap: bytes handed out by malloc and still held by the program, and bytes
    // freed but kept by the allocator (not given back to the system). Both together with the
    // resident figures tell live data from memory the allocator keeps after frees.
    static std::int64_t heapInUseBytes();
    static std::int64_t heapFreeBytes();
    // CPU time of the whole process and of the calling thread, in seconds.
    static double processCpuSeconds();
    static double threadCpuSeconds();
};

} // namespace vexa::bench
