// Account actions of the session model: restore at start-up, login, logout.
#include "session/SubtitleModel.h"

#include "account/AccountClient.h"
#include "account/AccountError.h"
#include "account/Credentials.h"
#include "support/BackgroundCall.h"

#include <qcoro/qcorofuture.h>

#include <exception>

namespace vexa {
namespace {

bool isUnauthorized(const AccountError& error)
{
    return error.kind() == AccountError::Kind::unauthorized;
}

} // namespace

void SubtitleModel::setSession(const std::optional<AccountSession>& value)
{
    session_ = value;
    Q_EMIT sessionChanged();
}

void SubtitleModel::setStatus(const std::optional<AccountStatus>& value)
{
    status_ = value;
    Q_EMIT statusChanged();
}

void SubtitleModel::setUsername(const QString& value)
{
    username_ = value;
    Q_EMIT usernameChanged();
}

void SubtitleModel::setPassword(const QString& value)
{
    password_ = value;
    Q_EMIT passwordChanged();
}

void SubtitleModel::setBusy(bool value)
{
    busy_ = value;
    Q_EMIT busyChanged();
}

QCoro::Task<std::optional<AccountSession>> SubtitleModel::loadStoredSession()
{
    const Credentials* credentials = services_.credentials;
    co_return co_await runInBackground(keyring_, [credentials] { return credentials->load(); });
}

QCoro::Task<> SubtitleModel::storeSession(AccountSession session)
{
    const Credentials* credentials = services_.credentials;
    // What the store raises travels back to the awaiting side.
    co_await runInBackground(keyring_, [credentials, session = std::move(session)] { credentials->save(session); });
}

QCoro::Task<> SubtitleModel::removeStoredSession()
{
    const Credentials* credentials = services_.credentials;
    co_await runInBackground(keyring_, [credentials] { credentials->remove(); });
}

QCoro::Task<> SubtitleModel::restore()
{
    Q_ASSERT(services_.accountClient && services_.credentials);
    QPointer<SubtitleModel> self(this);
    const std::optional<AccountSession> stored = co_await loadStoredSession();
    if (!self || !stored) {
        co_return;
    }
    std::optional<AccountStatus> fetched;
    bool refused = false;
    try {
        fetched = co_await services_.accountClient->status(stored->token);
    } catch (const AccountError& error) {
        refused = isUnauthorized(error);
    } catch (...) {
        // Whatever else went wrong (no connection, a broken answer), the service is unavailable.
    }
    if (fetched) {
        // The status first, so that whoever reacts to the new session finds its quota already there.
        setStatus(fetched);
        setSession(stored);
    } else if (refused) {
        // The token is no longer accepted: forget it quietly, so the next launch does not try it again.
        co_await removeStoredSession();
    } else {
        // Keep the stored session: the service may be back at the next launch.
        setErrorKey(errorKey::accountUnavailable);
    }
}

QCoro::Task<> SubtitleModel::login()
{
    if (username_.isEmpty() || password_.isEmpty()) {
        setErrorKey(errorKey::loginRequired);
        co_return;
    }
    Q_ASSERT(services_.accountClient && services_.credentials);
    setBusy(true);
    std::optional<QString> failure;
    try {
        const AccountSession signedIn = co_await services_.accountClient->login(username_, password_);
        const AccountStatus fetched = co_await services_.accountClient->status(signedIn.token);
        // Signed in only once the session is safely stored; a store that refuses it leaves the user
        // signed out rather than signed in for this run only.
        QPointer<SubtitleModel> self(this);
        co_await storeSession(signedIn);
        if (!self) {
            co_return;
        }
        setStatus(fetched);
        setSession(signedIn);
    } catch (const AccountError& error) {
        failure = isUnauthorized(error) ? errorKey::invalidLogin : errorKey::accountUnavailable;
    } catch (...) {
        failure = errorKey::accountUnavailable;
    }
    if (failure) {
        setErrorKey(failure);
    }
    setBusy(false);
    setPassword(QString());
}

QCoro::Task<> SubtitleModel::logout()
{
    Q_ASSERT(services_.accountClient && services_.credentials);
    if (!session_) {
        co_return;
    }
    co_await leaveLiveActivityForLogout();
    if (!session_) {
        // Signed out meanwhile by another logout.
        co_return;
    }
    bool signedOut = false;
    try {
        co_await services_.accountClient->logout(session_->token);
        signedOut = true;
    } catch (...) {
        // Refused or unreachable alike: the user stays signed in, here and in the secret store.
    }
    if (!signedOut) {
        setErrorKey(errorKey::accountUnavailable);
        co_return;
    }
    QPointer<SubtitleModel> self(this);
    co_await removeStoredSession();
    if (!self) {
        co_return;
    }
    setSession(std::nullopt);
    setStatus(std::nullopt);
}

QCoro::Task<> SubtitleModel::leaveLiveActivityForLogout()
{
    if (active_) {
        co_await stop();
    }
    if (demo_) {
        // Restores the captions the demo put aside.
        toggleDemo();
    }
}

} // namespace vexa
