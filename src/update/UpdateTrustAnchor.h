#pragma once

#include <QStringList>

namespace vexa {

// The PEM file update signatures must chain to: the build's VEXA_UPDATE_TRUST_ANCHOR. It is a weak
// definition so that a test build of the application can be linked with an anchor of its own, the
// way a build configured with another VEXA_UPDATE_TRUST_ANCHOR would be.
const char* updateTrustAnchorPath();

// The build's VEXA_UPDATE_DENIED_SIGNERS: fingerprints of withdrawn signing certificates, lower case.
QStringList updateDeniedSigners();

} // namespace vexa
