#pragma once

#include "update/ReleaseServer.h"

#include <QNetworkAccessManager>

namespace vexa {

// The HTTP session of one update operation: ephemeral (its own cookie jar, no cache, no stored
// credentials), never follows a redirect (a 3xx is the final response), and trusts the server's
// roots. One lives exactly as long as one fetch.
class NoUpdateRedirects : public QNetworkAccessManager {
    Q_OBJECT

public:
    explicit NoUpdateRedirects(const ReleaseServer& server, QObject* parent = nullptr);

    // The request every update fetch starts from: reload from the network, identity encoding, no
    // redirects, the server's trust roots.
    QNetworkRequest request(const QUrl& url) const;

private:
    QList<QSslCertificate> caCertificates_;
};

} // namespace vexa
