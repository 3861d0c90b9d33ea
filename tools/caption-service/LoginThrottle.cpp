/*
 * Keeps, per user name and per address, the times of recent failures and a count of password
 * checks still running. retryAfter() takes the longer of the two waits. Each recordAttempt() is
 * meant to be closed by one recordFailure() or recordSuccess(), which first drops that check from
 * the running counts.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace vexa::service {

namespace {

// Names and addresses remembered at most; beyond it the quiet ones are forgotten first.
constexpr qsizetype maximumKeys = 10'000;

} // namespace

LoginThrottle::LoginThrottle(Limits limits, TokenRegistry::Clock clock) : limits_(limits), clock_(std::move(clock)) {}

std::int64_t LoginThrottle::retryAfter(const QString& username, const QString& address) const
{
    const std::int64_t now = clock_();
    return std::max(wait(byUser_, pendingByUser_, username, limits_.perUser, now),
                    wait(byAddress_, pendingByAddress_, address, limits_.perAddress, now));
}

void LoginThrottle::recordAttempt(const QString& username, const QString& address)
{
    ++pendingByUser_[username];
    ++pendingByAddress_[address];
}

void LoginThrottle::recordFailure(const QString& username, const QString& address)
{
    finishAttempt(username, address);
    const std::int64_t now = clock_();
    record(byUser_, username, limits_.perUser, now);
    record(byAddress_, address, limits_.perAddress, now);
}

void LoginThrottle::recordSuccess(const QString& username, const QString& address)
{
    finishAttempt(username, address);
    // Only the name's failures are cleared; the address keeps its count.
    byUser_.remove(username);
}

void LoginThrottle::finishAttempt(const QString& username, const QString& address)
{
    for (auto [pending, key] : {std::pair{&pendingByUser_, &username}, std::pair{&pendingByAddress_, &address}}) {
        const auto it = pending->find(*key);
        // Unknown keys are skipped, and a count that reaches zero is erased, so the pending tables
        // hold only checks under way.
        if (it != pending->end() && --*it <= 0) {
            pending->erase(it);
        }
    }
}

std::int64_t LoginThrottle::wait(const Failures& failures, const Pending& pending, const QString& key, int limit,
                                 std::int64_t now) const
{
    const auto it = failures.constFind(key);
    const qsizetype recorded = it == failures.constEnd() ? 0 : qsizetype(it->size());
    const qsizetype attempts = recorded + pending.value(key);
    if (attempts < limit) {
        return 0;
    }
    // Failures oldest first, then the checks under way as failures made now: the limit is reached
    // until the oldest of the last `limit` of them has left the window.
    const qsizetype oldest = attempts - limit;
    // Example: limit 5, window 60, failures at 10, 20, 30 and 40, one check pending, now 45:
    // attempts 5, oldest 0, wait 10 + 60 - 45 = 25. When no recorded failure is that far back, a
    // pending check stands in as a failure made now, which gives the full window.
    const std::int64_t since = oldest < recorded ? it->at(std::size_t(oldest)) : now;
    return std::max<std::int64_t>(0, since + limits_.window.count() - now);
}

void LoginThrottle::record(Failures& failures, const QString& key, int limit, std::int64_t now)
{
    if (failures.size() >= maximumKeys && !failures.contains(key)) {
        const std::int64_t window = limits_.window.count();
        // Keys whose newest failure has left the window go first; if none have, the hash's first
        // entry is dropped, whichever key that is.
        failures.removeIf([now, window](Failures::iterator it) { return it->back() + window <= now; });
        if (failures.size() >= maximumKeys) {
            failures.erase(failures.begin());
        }
    }
    std::deque<std::int64_t>& times = failures[key];
    times.push_back(now);
    // At most max(1, limit) times are kept, since wait() never reads further back than the last
    // `limit` of them.
    while (qsizetype(times.size()) > std::max(1, limit)) {
        times.pop_front();
    }
}

} // namespace vexa::service
