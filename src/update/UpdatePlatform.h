#pragma once

#include "support/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexa {

// The kernel services the installer hand-off needs, behind one interface so that the installer's
// logic stays plain and tests can stand in for a process or a failing file system.
class UpdatePlatform {
public:
    // When a process started, in seconds and microseconds since the Unix epoch.
    struct StartTime {
        std::uint64_t seconds = 0;
        std::uint64_t microseconds = 0;
        bool operator==(const StartTime& other) const = default;
    };

    virtual ~UpdatePlatform() = default;

    virtual pid_t currentPid() const = 0;
    // None when no such process runs (an exited process that was not yet reaped counts as gone).
    virtual std::optional<StartTime> startTime(pid_t pid) const = 0;
    // The absolute path of the process's executable as the kernel reports it.
    virtual std::optional<QString> executable(pid_t pid) const = 0;
    // Every running process whose executable is exactly this path.
    virtual std::vector<pid_t> processesRunning(const QString& executablePath) const = 0;
    virtual void terminate(pid_t pid) const = 0;
    virtual void forceTerminate(pid_t pid) const = 0;

    // Exchanges two directory entries in one atomic step; on failure returns the errno and changes
    // nothing.
    virtual int exchange(const QString& first, const QString& second) const = 0;
    // Renames a file or folder within one file system; on failure returns the errno and changes nothing.
    virtual int move(const QString& from, const QString& to) const = 0;
    // Copies a folder with its folders and regular files and their modes to `to`, which must not exist
    // yet; anything else (a link, a device) fails the copy. Folders get their own modes only once
    // their contents are in, so read-only folders copy too. On failure removes what it created and
    // throws `std::system_error`.
    virtual void copyTree(const QString& from, const QString& to) const = 0;
    // Removes a file or a folder with everything in it, giving its owner access to each folder first
    // (extracted folders may be read-only). What cannot be removed stays; nothing is reported.
    virtual void removeTree(const QString& path) const = 0;
    // Makes a folder's entries (renames, new files) durable.
    virtual void syncFolder(const QString& folder) const = 0;
    // Makes a copied tree durable: the data of every regular file, then every folder after what it
    // holds, the top folder last. Throws `std::system_error` when any of them cannot be flushed.
    virtual void syncTree(const QString& root) const = 0;
    // Writes a file under a temporary name, flushes it and renames it into place; throws
    // `std::system_error`.
    virtual void writeAtomically(const QString& path, const QByteArray& bytes, int mode) const = 0;
    // Opens (creating with mode 0600) and locks the whole file exclusively without waiting; none when
    // the file cannot be opened or another process holds the lock. Closing the descriptor unlocks.
    virtual std::optional<FileDescriptor> lockExclusively(const QString& path) const = 0;
    // Whether this process may create and rename entries in the folder (its effective user and groups).
    virtual bool writable(const QString& folder) const = 0;
};

} // namespace vexa
