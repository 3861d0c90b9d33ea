#include "update/ArchiveLibrary.h"

#include "session/LateBoundLibrary.h"

namespace vexa {

const ArchiveLibrary* ArchiveLibrary::get()
{
    static const ArchiveLibrary* const bound =
        bindLateLibrary<ArchiveLibrary>(QStringLiteral("archive"), 13, [](ArchiveLibrary& table, const auto& resolve) {
            bool complete = true;
#define VEXA_ARCHIVE_BIND(name) complete = resolve(table.archive_##name, "archive_" #name) && complete;
            VEXA_ARCHIVE_FUNCTIONS(VEXA_ARCHIVE_BIND)
#undef VEXA_ARCHIVE_BIND
            return complete;
        });
    return bound;
}

} // namespace vexa
