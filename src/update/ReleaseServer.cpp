/*
 * Builds the production server: the build's release host on port 443 with the system's trust
 * roots.
 */
#include "update/ReleaseServer.h"

#include "vexa/BuildSettings.h"

namespace vexa {

ReleaseServer ReleaseServer::standard()
{
    return ReleaseServer{QString::fromUtf8(build::releaseHost), 443, {}};
}

} // namespace vexa
