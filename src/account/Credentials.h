#pragma once

#include "account/AccountSession.h"
#include "account/SecretServiceStore.h"

#include <QString>

#include <future>
#include <optional>

namespace vexa {

// Keeps the signed-in session between runs, in the Secret Service and nowhere else: one item with
// service = the application identifier and account = "session", whose secret is the session's JSON.
// Calls block until the store answers, which may take an unlock prompt the user has not answered: the
// session model makes them on a thread of its own, one at a time.
class Credentials {
public:
    static const QString account;

    // The item of this application (service = AppIdentifier).
    Credentials();
    // The item of another service name; tests use their own so they never meet the user's session.
    explicit Credentials(const QString& service);

    // Update-or-add. Raises `AccountError::unavailable` when the store cannot be written; the session
    // is then not kept anywhere.
    void save(const AccountSession& session) const;
    // Never fails: no item, no store, or a secret that is not a session all read as none. A secret
    // that does not decode stays where it is; the next save replaces it. Takes the read that
    // `loadAhead` started, if there is one.
    std::optional<AccountSession> load() const;
    // Starts reading the stored session on a thread of its own, for the next `load`: at start-up the
    // Secret Service answers while the window is built and drawn, instead of the GUI thread waiting for
    // it afterwards. `save` and `remove` discard a read that `load` has not taken yet.
    void loadAhead();
    // Never fails; a missing item is not an error.
    void remove() const;

private:
    void discardAhead() const;

    QString service_;
    SecretServiceStore store_;
    mutable std::future<std::optional<QByteArray>> ahead_;
};

} // namespace vexa
