#pragma once

#include <QProcess>
#include <QStringList>
#include <QThread>

#include <chrono>

#include <signal.h>
#include <sys/prctl.h>

namespace vexa::test {

// Keeps every core of the machine busy the way a video call, a browser and a build do beside the
// application: `stress-ng` CPU workers at the test's own priority, `workersPerCore` of them per core,
// each busy `percent` of the time. The load ends by itself after `limit` (a crashed test cannot leave
// it running) and ends with this object: stress-ng stops its workers when told to.
class CpuLoad {
public:
    CpuLoad(double workersPerCore, int percent, std::chrono::seconds limit)
    {
        const int workers = std::max(1, static_cast<int>(workersPerCore * QThread::idealThreadCount()));
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("stress-ng"),
                       {QStringLiteral("--cpu"), QString::number(workers), QStringLiteral("--cpu-load"),
                        QString::number(percent), QStringLiteral("--timeout"),
                        QString::number(limit.count()) + QStringLiteral("s"), QStringLiteral("--quiet")});
        process_.waitForStarted();
    }
    ~CpuLoad()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    bool running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

} // namespace vexa::test
