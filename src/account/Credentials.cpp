#include "account/Credentials.h"

#include "vexa/BuildSettings.h"

#include <nlohmann/json.hpp>

namespace vexa {

const QString Credentials::account = QStringLiteral("session");

Credentials::Credentials() : Credentials(QString::fromUtf8(build::appIdentifier)) {}

Credentials::Credentials(const QString& service) : service_(service), store_(service, account) {}

void Credentials::save(const AccountSession& session) const
{
    discardAhead();
    // The label is what keyring managers list; the store requires one.
    store_.store(session.encode(), service_);
}

std::optional<AccountSession> Credentials::load() const
{
    const std::optional<QByteArray> secret = ahead_.valid() ? ahead_.get() : store_.lookup();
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
    discardAhead();
    store_.clear();
}

void Credentials::loadAhead()
{
    discardAhead();
    // The store is a value of plain data; libsecret's blocking calls run a main context of their own.
    ahead_ = std::async(std::launch::async, [store = store_] { return store.lookup(); });
}

void Credentials::discardAhead() const
{
    if (ahead_.valid()) {
        // What it read may be out of date by the change that follows; the thread must end first.
        ahead_.get();
    }
}

} // namespace vexa
