/*
 * Declares the Linux implementation of UpdatePlatform. Every operation is a const override, and
 * the class adds no data members of its own. Process queries go through /proc, termination goes
 * through signals, and folder swaps go through renameat2.
 */
#pragma once

#include "update/UpdatePlatform.h"

namespace vexa {

// The installer's kernel services on Linux: /proc for process identities and executables, kill,
// renameat2(RENAME_EXCHANGE), flock and fsync.
class LinuxUpdatePlatform : public UpdatePlatform {
public:
    pid_t currentPid() const override;
    std::optional<StartTime> startTime(pid_t pid) const override;
    std::optional<QString> executable(pid_t pid) const override;
    std::vector<pid_t> processesRunning(const QString& executablePath) const override;
    void terminate(pid_t pid) const override;
    void forceTerminate(pid_t pid) const override;
    // exchange and move return 0 on success or the errno of the failed call, rather than throwing.
    int exchange(const QString& first, const QString& second) const override;
    int move(const QString& from, const QString& to) const override;
    void copyTree(const QString& from, const QString& to) const override;
    void removeTree(const QString& path) const override;
    void syncFolder(const QString& folder) const override;
    void syncTree(const QString& root) const override;
    void writeAtomically(const QString& path, const QByteArray& bytes, int mode) const override;
    std::optional<FileDescriptor> lockExclusively(const QString& path) const override;
    bool writable(const QString& folder) const override;
};

} // namespace vexa
