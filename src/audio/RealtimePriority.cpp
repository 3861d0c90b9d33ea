/*
 * Raises one thread of this process to real-time scheduling, first by asking the RealtimeKit
 * service on the system bus, then by asking the kernel directly if that fails. Both routes first
 * lower the process's RLIMIT_RTTIME to the budget. The service route also reads the service's
 * MaxRealtimePriority and RTTimeUSecMax properties and asks for no more than either allows. A
 * thread id that is not positive is refused before either route is tried.
 */
#include "audio/RealtimePriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <optional>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vexa {

namespace {

const QString servicePath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString serviceInterface = QStringLiteral("org.freedesktop.RealtimeKit1");

// Lowers the process's RLIMIT_RTTIME to `budget` where it is higher (or unlimited); never raises it.
bool capRealtimeBudget(long long budget)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return false;
    }
    const auto wanted = static_cast<rlim_t>(budget);
    // A hard limit already below the budget is kept, so a stricter cap stays in force: a hard
    // limit of 100000 µs with a budget of 200000 stays 100000.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) {
        limit.rlim_max = wanted;
    }
    // An unlimited soft limit becomes the budget, then the soft limit is clamped to the hard one,
    // since setrlimit rejects a soft limit above the hard limit.
    limit.rlim_cur = std::min(limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur, limit.rlim_max);
    return ::setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// Reads one property through the standard D-Bus Properties.Get call, blocking up to replyTimeout;
// an error reply, an empty reply or a value that is not an integer yields nothing.
std::optional<long long> serviceProperty(QDBusConnection& bus, const QString& service, const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, servicePath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << serviceInterface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(RealtimePriority::replyTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const long long value = reply.arguments().first().value<QDBusVariant>().variant().toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

bool throughService(int thread, const QString& service)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    const std::optional<long long> maxPriority = serviceProperty(bus, service, QStringLiteral("MaxRealtimePriority"));
    const std::optional<long long> maxBudget = serviceProperty(bus, service, QStringLiteral("RTTimeUSecMax"));
    // A missing property or one below 1 means the service grants nothing usable, so raise falls
    // through to the kernel route.
    if (!maxPriority || !maxBudget || *maxPriority < 1 || *maxBudget < 1) {
        return false;
    }
    // The service refuses a process that could keep a core to itself.
    if (!capRealtimeBudget(std::min<long long>(*maxBudget, RealtimePriority::realtimeBudget.count()))) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, servicePath, serviceInterface,
                                                       QStringLiteral("MakeThreadRealtimeWithPID"));
    // The priority is clamped to what the service allows: with a maximum of 3, 3 is requested
    // instead of 5.
    call << static_cast<qulonglong>(::getpid()) << static_cast<qulonglong>(thread)
         << static_cast<uint>(std::min<long long>(RealtimePriority::priority, *maxPriority));
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(RealtimePriority::replyTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool throughKernel(int thread)
{
    if (!capRealtimeBudget(RealtimePriority::realtimeBudget.count())) {
        return false;
    }
    sched_param parameters{};
    parameters.sched_priority = RealtimePriority::priority;
    // SCHED_RESET_ON_FORK is or-ed into the policy so that children start as ordinary threads.
    return ::sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0;
}

} // namespace

RealtimePriority::Outcome RealtimePriority::raise(int thread, const QString& service)
{
    // In sched_setscheduler, id 0 would mean the calling thread, so ids that are not positive are
    // refused.
    if (thread <= 0) {
        return Outcome::unavailable;
    }
    if (throughService(thread, service)) {
        return Outcome::realtimeKit;
    }
    if (throughKernel(thread)) {
        return Outcome::kernel;
    }
    return Outcome::unavailable;
}

} // namespace vexa
