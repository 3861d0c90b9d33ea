#pragma once

#include "update/LinuxUpdatePlatform.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace vexa::test {

// The kernel as it is, except that "this process" is another one: the running old application that
// the plan names as its parent.
class ParentPlatform : public LinuxUpdatePlatform {
public:
    explicit ParentPlatform(pid_t parent) : parent_(parent) {}
    pid_t currentPid() const override { return parent_; }

private:
    pid_t parent_;
};

// Finds and stops the application processes a test started, directly or through the updater's
// hand-off (helpers and relaunched versions are not children of the test), by the kernel's view of
// their executables.
struct ProcessWatch {
    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    // Processes whose executable lies anywhere below the folder.
    std::vector<pid_t> processesUnder(const QString& folder) const
    {
        std::vector<pid_t> pids;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const pid_t pid = entry.toInt(&ok);
            const std::optional<QString> executable = ok ? platform.executable(pid) : std::nullopt;
            if (executable && executable->startsWith(folder + QLatin1Char('/')) && platform.startTime(pid)) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

    QStringList commandLine(pid_t pid) const
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList arguments;
        for (const QByteArray& argument : file.readAll().split('\0')) {
            arguments.append(QString::fromLocal8Bit(argument));
        }
        if (!arguments.isEmpty() && arguments.last().isEmpty()) {
            arguments.removeLast();
        }
        return arguments;
    }

    void stopEverythingUnder(const QString& folder) const
    {
        for (pid_t pid : processesUnder(folder)) {
            ::kill(pid, SIGKILL);
        }
        waitUntil([&] { return processesUnder(folder).empty(); }, std::chrono::seconds(10));
    }

    LinuxUpdatePlatform platform;
};

} // namespace vexa::test
