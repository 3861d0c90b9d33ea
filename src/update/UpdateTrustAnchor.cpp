/*
 * Hands out the build's trust anchor path and its list of denied signers. The list is split on
 * semicolons, commas or whitespace into lower-case fingerprints without colons.
 */
#include "update/UpdateTrustAnchor.h"

#include "vexa/BuildSettings.h"

#include <QRegularExpression>

namespace vexa {

__attribute__((weak)) const char* updateTrustAnchorPath()
{
    return build::updateTrustAnchorPath;
}

QStringList updateDeniedSigners()
{
    QStringList fingerprints;
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    for (const QString& fingerprint : QString::fromUtf8(build::updateDeniedSigners).split(separators)) {
        // An empty setting, or a separator at either end, yields empty pieces, which are skipped
        // here.
        if (!fingerprint.isEmpty()) {
            // As `openssl x509 -fingerprint -sha256` prints them, or plain hex.
            fingerprints.append(fingerprint.toLower().remove(QLatin1Char(':')));
        }
    }
    return fingerprints;
}

} // namespace vexa
