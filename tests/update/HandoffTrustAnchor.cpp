#include "update/UpdateTrustAnchor.h"

// The hand-off tests' application trusts the CA they generate and write to this path at test time.
const char* vexa::updateTrustAnchorPath()
{
    return VEXA_HANDOFF_ANCHOR;
}
