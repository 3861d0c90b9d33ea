#include "update/UpdateTrustAnchor.h"

#include "vexa/BuildSettings.h"

namespace vexa {

__attribute__((weak)) const char* updateTrustAnchorPath()
{
    return build::updateTrustAnchorPath;
}

} // namespace vexa
