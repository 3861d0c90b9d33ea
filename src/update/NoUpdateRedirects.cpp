#include "update/NoUpdateRedirects.h"

#include <QNetworkRequest>
#include <QSslConfiguration>

namespace vexa {

NoUpdateRedirects::NoUpdateRedirects(const ReleaseServer& server, QObject* parent)
    : QNetworkAccessManager(parent), caCertificates_(server.caCertificates)
{
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    setAutoDeleteReplies(false);
}

QNetworkRequest NoUpdateRedirects::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Setting the header ourselves also stops Qt from inflating a compressed body behind our back:
    // the bytes counted and hashed are the bytes that came over the wire.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!caCertificates_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(caCertificates_);
        request.setSslConfiguration(tls);
    }
    return request;
}

} // namespace vexa
