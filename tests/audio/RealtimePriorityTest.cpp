// Real-time priority for the audio threads, through a RealtimeKit service on D-Bus (this test serves
// one on the test environment's bus, speaking the service's own interface) and without one.
#include "audio/RealtimePriority.h"

#include <QDBusConnection>
#include <QObject>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vexa {
namespace {

// What the desktop's service offers and what it was asked for.
class RealtimeKitService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rtTimeUSecMax)

public:
    int maxRealtimePriority() const { return 3; }
    qlonglong rtTimeUSecMax() const { return 50000; }

    std::atomic<qulonglong> process{0};
    std::atomic<qulonglong> thread{0};
    std::atomic<uint> priority{0};
    // The process's real-time budget when the call came: the service refuses an unlimited one.
    std::atomic<long long> budget{-1};

public Q_SLOTS:
    void MakeThreadRealtimeWithPID(qulonglong processId, qulonglong threadId, uint requested)
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_RTTIME, &limit);
        budget = limit.rlim_max == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_max);
        process = processId;
        thread = threadId;
        priority = requested;
    }
};

// A thread that waits until released, and its kernel id.
class IdleThread {
public:
    IdleThread()
    {
        std::promise<int> id;
        auto ready = id.get_future();
        thread_ = std::thread([this, &id] {
            id.set_value(static_cast<int>(::gettid()));
            while (!release_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        id_ = ready.get();
    }
    ~IdleThread()
    {
        release_ = true;
        thread_.join();
    }
    int id() const { return id_; }

private:
    std::atomic<bool> release_{false};
    std::thread thread_;
    int id_ = 0;
};

// Raises `thread` from a thread of its own while this one serves the bus.
RealtimePriority::Outcome raiseServed(int thread, const QString& service)
{
    auto outcome =
        std::async(std::launch::async, [thread, service] { return RealtimePriority::raise(thread, service); });
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    return outcome.get();
}

TEST(RealtimePriority, AsksTheDesktopsServiceWithinItsLimits)
{
    // The test environment has a session bus and no system bus: the service is served on the former,
    // and the capture is pointed at it as its system bus.
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(session.isEmpty()) << "run the tests inside scripts/test-env";
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", session);
    QDBusConnection bus = QDBusConnection::sessionBus();
    RealtimeKitService service;
    const QString name = QStringLiteral("org.freedesktop.RealtimeKit1");
    ASSERT_TRUE(bus.registerService(name));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &service,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));

    IdleThread audio;
    EXPECT_EQ(raiseServed(audio.id(), name), RealtimePriority::Outcome::realtimeKit);
    EXPECT_EQ(service.process, static_cast<qulonglong>(::getpid()));
    EXPECT_EQ(service.thread, static_cast<qulonglong>(audio.id()));
    // Our priority, but no more than the service grants; a budget no larger than its cap.
    EXPECT_EQ(service.priority, 3u);
    EXPECT_GE(service.budget, 1);
    EXPECT_LE(service.budget, service.rtTimeUSecMax());

    bus.unregisterObject(QStringLiteral("/org/freedesktop/RealtimeKit1"));
    bus.unregisterService(name);
}

TEST(RealtimePriority, WithoutTheServiceTheKernelIsAskedOrTheThreadStaysAsItWas)
{
    IdleThread audio;
    const int before = ::sched_getscheduler(audio.id());
    const auto outcome = raiseServed(audio.id(), QStringLiteral("org.example.NoSuchRealtimeKit"));
    const int policy = ::sched_getscheduler(audio.id());
    if (outcome == RealtimePriority::Outcome::kernel) {
        EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
        EXPECT_NE(policy & SCHED_RESET_ON_FORK, 0);
        sched_param parameters{};
        ::sched_getparam(audio.id(), &parameters);
        EXPECT_EQ(parameters.sched_priority, RealtimePriority::priority);
        rlimit limit{};
        ::getrlimit(RLIMIT_RTTIME, &limit);
        EXPECT_LE(limit.rlim_max, static_cast<rlim_t>(RealtimePriority::realtimeBudget.count()));
    } else {
        EXPECT_EQ(outcome, RealtimePriority::Outcome::unavailable);
        EXPECT_EQ(policy, before);
    }
    // No thread at all: nothing is asked.
    EXPECT_EQ(RealtimePriority::raise(0), RealtimePriority::Outcome::unavailable);
}

} // namespace
} // namespace vexa

#include "RealtimePriorityTest.moc"
