#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace vexa::test {

// Certificates made at test time with OpenSSL: a root CA, and leaves issued by it for TLS servers
// (with an IP address) or for code signing (with a team in the subject OU). Keys are P-256.
struct TestCertificates {
    struct Identity {
        QByteArray keyPem;
        QByteArray certificatePem;
    };

    struct LeafOptions {
        QString commonName = QStringLiteral("Vexa Test Leaf");
        // Empty: no OU at all.
        QString team = QStringLiteral("VEXATEAM01");
        bool codeSigning = true;
        // For TLS servers: an IP address in the subject alternative name.
        QString ipAddress;
        // Validity relative to now.
        std::chrono::seconds notBefore{-3600};
        std::chrono::seconds notAfter{86400};
    };

    static Identity authority(const QString& commonName = QStringLiteral("Vexa Test Root"));
    static Identity leaf(const Identity& issuer, const LeafOptions& options);
    static Identity tlsServer(const Identity& issuer);
};

} // namespace vexa::test
