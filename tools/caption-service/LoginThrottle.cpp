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
    return std::max(wait(byUser_, username, limits_.perUser, now), wait(byAddress_, address, limits_.perAddress, now));
}

void LoginThrottle::recordFailure(const QString& username, const QString& address)
{
    const std::int64_t now = clock_();
    record(byUser_, username, limits_.perUser, now);
    record(byAddress_, address, limits_.perAddress, now);
}

void LoginThrottle::recordSuccess(const QString& username)
{
    byUser_.remove(username);
}

std::int64_t LoginThrottle::wait(const Failures& failures, const QString& key, int limit, std::int64_t now) const
{
    const auto it = failures.constFind(key);
    if (it == failures.constEnd() || qsizetype(it->size()) < limit) {
        return 0;
    }
    // The oldest of the last `limit` failures has to leave the window first.
    return std::max<std::int64_t>(0, it->front() + limits_.window.count() - now);
}

void LoginThrottle::record(Failures& failures, const QString& key, int limit, std::int64_t now)
{
    if (failures.size() >= maximumKeys && !failures.contains(key)) {
        const std::int64_t window = limits_.window.count();
        failures.removeIf([now, window](Failures::iterator it) { return it->back() + window <= now; });
        if (failures.size() >= maximumKeys) {
            failures.erase(failures.begin());
        }
    }
    std::deque<std::int64_t>& times = failures[key];
    times.push_back(now);
    while (qsizetype(times.size()) > std::max(1, limit)) {
        times.pop_front();
    }
}

} // namespace vexa::service
