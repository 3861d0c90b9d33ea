#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace vexa {

// Where the updater talks to: the build's release host on port 443 with the system's trust store,
// or, in tests, a server on loopback with its own certificate authority.
struct ReleaseServer {
    QString host;
    int port = 443;
    // Trust roots for TLS; empty means the system's.
    QList<QSslCertificate> caCertificates;

    static ReleaseServer standard();
};

} // namespace vexa
