/*
 * Names failure kinds and builds what() text as "update <kind>", plus ": <detail>" when given;
 * transport with "404" gives "update transport: 404".
 */
#include "update/UpdateFailure.h"

namespace vexa {

const char* toString(UpdateFailure::Kind kind)
{
    switch (kind) {
    case UpdateFailure::Kind::invalid:
        return "invalid";
    case UpdateFailure::Kind::transport:
        return "transport";
    case UpdateFailure::Kind::signature:
        return "signature";
    case UpdateFailure::Kind::installation:
        return "installation";
    case UpdateFailure::Kind::timeout:
        // Timeout falls through to the final return, so every path yields a string.
        break;
    }
    return "timeout";
}

UpdateFailure::UpdateFailure(Kind kind, std::string detail)
    : kind_(kind), description_(std::string("update ") + toString(kind) + (detail.empty() ? "" : ": " + detail))
{
}

} // namespace vexa
