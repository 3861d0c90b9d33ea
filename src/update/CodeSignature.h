#pragma once

#include <QByteArray>
#include <QString>

namespace vexa {

// The code signature of a bundle: "Contents/_CodeSignature/CodeResources" seals the bundle's contents
// and "Contents/_CodeSignature/CodeSignature.p7s" is a detached CMS signature over it, made with a
// code-signing certificate whose subject OU is the publisher's team identifier.
class CodeSignature {
public:
    struct Information {
        QString identifier;
        QString version;
        // The signing certificate's subject OU.
        QString teamIdentifier;
        // SHA-256 of the signing certificate (DER), lower-case hex: what a deny list names.
        QString signerFingerprint;
    };

    // Seals the bundle as it is now and signs the seal. `certificateChainPem` starts with the
    // certificate of `privateKeyPem`, followed by the intermediates. Throws `std::runtime_error`.
    static void sign(const QString& bundlePath, const QString& identifier, const QString& version,
                     const QByteArray& privateKeyPem, const QByteArray& certificateChainPem);

    // When the signer's certificates must be valid. What is about to be installed or run must be signed
    // with certificates valid now. The installed copy is checked for who it is (identifier, team, chain
    // to our anchor), not for whether its certificates are still current: certificates expire and are
    // replaced, and an installed copy must still accept an update signed with the new one.
    enum class CertificateTime { now, ignored };

    // Valid only if the CMS signature verifies with a chain that ends at one of `trustAnchorsPem` and a
    // code-signing leaf with exactly one subject OU, and the bundle holds exactly the sealed files and
    // folders with their digests and modes, with no link anywhere. Throws `UpdateFailure::signature`.
    static Information verify(const QString& bundlePath, const QByteArray& trustAnchorsPem,
                              CertificateTime time = CertificateTime::now);
};

} // namespace vexa
