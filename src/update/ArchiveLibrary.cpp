/*
 * Defines the lazily bound archive library from its listed functions.
 */
#include "update/ArchiveLibrary.h"

namespace vexa {

VEXA_DEFINE_LATE_BOUND_LIBRARY(ArchiveLibrary, "archive", 13, VEXA_ARCHIVE_FUNCTIONS)

} // namespace vexa
