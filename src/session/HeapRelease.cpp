#include "session/HeapRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vexa {

void HeapRelease::releaseFreedMemory()
{
#if defined(__GLIBC__)
    // Every arena, and free pages inside the heap as well as at its top: glibc's own trimming
    // only ever shortens the top, which one block still in use keeps from moving.
    ::malloc_trim(0);
#endif
}

} // namespace vexa
