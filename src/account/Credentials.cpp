#include "account/Credentials.h"

#include "vexa/BuildSettings.h"

#include <nlohmann/json.hpp>

namespace vexa {

const QString Credentials::account = QStringLiteral("session");

Credentials::Credentials() : Credentials(QString::fromUtf8(build::appIdentifier)) {}

Credentials::Credentials(const QString& service) : service_(service), store_(service, account) {}

void Credentials::save(const AccountSession& session) const
{
    // The label is what keyring managers list; the store requires one.
    store_.store(session.encode(), service_);
}

std::optional<AccountSession> Credentials::load() const
{
    const std::optional<QByteArray> secret = store_.lookup();
    if (!secret) {
        return std::nullopt;
    }
    try {
        return AccountSession::decode(*secret);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void Credentials::remove() const
{
    store_.clear();
}

} // namespace vexa
