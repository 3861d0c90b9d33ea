#pragma once

namespace vexa {

// Gives the pages the C library's allocator holds empty after frees back to the system.
//
// A long live session keeps its caption data in many small blocks and drops the oldest as new
// lines arrive; the allocator keeps what they leave in the middle of its heap, where it can give
// nothing back on its own, so the resident memory creeps up over hours although the data stays
// bounded. The session model calls this after it has dropped a good part of its history.
class HeapRelease {
public:
    // Hands back every whole free page the allocator holds: well under a millisecond for some
    // 20 MB of small blocks when called now and then, a few milliseconds when much has piled up.
    // Does nothing where the C library offers no such call.
    static void releaseFreedMemory();
};

} // namespace vexa
