/*
 * Implements the updater's platform operations on Linux with system calls and std::filesystem.
 * Process identity comes from /proc: startTime combines a pid's stat line with the boot time,
 * executable reads the exe link, and processesRunning uses both to find live copies of one
 * program. File trees are copied with folders kept open for their owner until filled, removed
 * after every folder is opened for the owner, and flushed files first, then folders deepest first.
 * A single file is replaced through a temporary file, fsync and rename. Failures come back as an
 * errno, a std::system_error or an empty optional, depending on the operation.
 */
#include "update/LinuxUpdatePlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace vexa {
namespace {

// The kernel's path buffer for an executable.
constexpr std::size_t executablePathSize = 4096;

// An empty array means the file could not be opened, and callers read that as no answer.
QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The btime line holds the boot moment in whole seconds since the epoch, so "btime 1000" gives
// 1000. A missing line or a bad number gives none.
std::optional<std::uint64_t> bootTimeSeconds()
{
    for (const QByteArray& line : readSmallFile(QStringLiteral("/proc/stat")).split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const std::uint64_t value = line.mid(6).trimmed().toULongLong(&ok);
            if (ok) {
                return value;
            }
        }
    }
    return std::nullopt;
}

} // namespace

pid_t LinuxUpdatePlatform::currentPid() const
{
    return ::getpid();
}

std::optional<UpdatePlatform::StartTime> LinuxUpdatePlatform::startTime(pid_t pid) const
{
    if (pid <= 0) {
        return std::nullopt;
    }
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name sits in parentheses and may itself contain spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state (field 3), …, start time in clock ticks since boot (field 22).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt;
    }
    bool ok = false;
    // Because fields[0] is field 3, field 22 is fields[19].
    const std::uint64_t ticks = fields[19].toULongLong(&ok);
    const long hertz = ::sysconf(_SC_CLK_TCK);
    const std::optional<std::uint64_t> boot = bootTimeSeconds();
    if (!ok || hertz <= 0 || !boot) {
        return std::nullopt;
    }
    const auto perSecond = static_cast<std::uint64_t>(hertz);
    // The ticks are split into seconds and microseconds. With 100 ticks per second, 12345 ticks
    // and a boot at 1000, the start is 1123 s and 450000 µs.
    return StartTime{*boot + ticks / perSecond, (ticks % perSecond) * 1'000'000 / perSecond};
}

std::optional<QString> LinuxUpdatePlatform::executable(pid_t pid) const
{
    if (pid <= 0) {
        return std::nullopt;
    }
    std::array<char, executablePathSize> buffer{};
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
    // readlink adds no terminating NUL, and a result that fills the whole buffer may be cut short,
    // so that case gives none rather than a truncated path.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(buffer.data(), length);
}

std::vector<pid_t> LinuxUpdatePlatform::processesRunning(const QString& executablePath) const
{
    std::vector<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        // Every numeric /proc entry is a process. Its executable must equal executablePath
        // exactly, and startTime must answer, which leaves out zombies and processes that exited
        // during the scan. The current process is not excluded.
        if (ok && pid > 0 && executable(pid) == executablePath && startTime(pid)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

void LinuxUpdatePlatform::terminate(pid_t pid) const
{
    // kill with a pid of 0 or below signals a process group or every process, so only positive
    // pids are signalled. kill's result is ignored.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
    }
}

void LinuxUpdatePlatform::forceTerminate(pid_t pid) const
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
}

int LinuxUpdatePlatform::exchange(const QString& first, const QString& second) const
{
    const QByteArray a = first.toLocal8Bit();
    const QByteArray b = second.toLocal8Bit();
    // RENAME_EXCHANGE swaps both names in one step, and both paths must already exist. The result
    // is 0 on success, otherwise the errno.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) != 0) {
        return errno;
    }
    return 0;
}

int LinuxUpdatePlatform::move(const QString& from, const QString& to) const
{
    // rename replaces an existing file or empty folder at `to` in one step, and it fails across
    // file systems.
    if (::rename(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0) {
        return errno;
    }
    return 0;
}

void LinuxUpdatePlatform::copyTree(const QString& from, const QString& to) const
{
    namespace fs = std::filesystem;
    const fs::path source(from.toStdString());
    const fs::path destination(to.toStdString());
    // symlink_status refuses a link to a folder as the source. create_directory returns false when
    // `to` already exists. Both cases throw before anything is copied.
    if (!fs::is_directory(fs::symlink_status(source))) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), "copy " + from.toStdString());
    }
    if (!fs::create_directory(destination)) {
        throw std::system_error(std::make_error_code(std::errc::file_exists), "copy to " + to.toStdString());
    }
    try {
        // Every folder is created open for its owner; its own mode follows once it is filled.
        std::vector<std::pair<fs::path, fs::perms>> folders{{destination, fs::symlink_status(source).permissions()}};
        // owner_all is added so the copy can be filled even when the source folder lacks owner
        // write or search permission. The source's own mode is recorded and applied at the end.
        fs::permissions(destination, fs::perms::owner_all, fs::perm_options::add);
        for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status status = it->symlink_status();
            const fs::path copy = destination / it->path().lexically_relative(source);
            if (fs::is_directory(status)) {
                fs::create_directory(copy);
                fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
                folders.emplace_back(copy, status.permissions());
            } else if (fs::is_regular_file(status)) {
                fs::copy_file(it->path(), copy);
            } else {
                // Links, devices and any other kind of entry stop the copy.
                throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                                        "copy " + it->path().string());
            }
        }
        // Deepest first: a folder closed for its owner must not stop the modes below it.
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            // Folders were recorded in pre-order, so walking the list backwards sets each folder
            // only after every folder inside it.
            fs::permissions(folder->first, folder->second & fs::perms::mask);
        }
    } catch (...) {
        // Any failure removes the partial copy at `to` and then rethrows the original exception.
        removeTree(to);
        throw;
    }
}

void LinuxUpdatePlatform::removeTree(const QString& path) const
{
    namespace fs = std::filesystem;
    const fs::path root(path.toStdString());
    // Removing an entry needs write and search permission on its folder, so owner_all is added to
    // each folder first. Errors are ignored here and in the walk.
    auto openForOwner = [](const fs::path& folder) {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    };
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(root, error))) {
        // Pre-order: each folder is opened before the walk enters it; links are never followed.
        openForOwner(root);
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            if (fs::is_directory(it->symlink_status(ignored))) {
                openForOwner(it->path());
            }
        }
    }
    // remove_all runs even when the walk stopped early or root is not a folder. A link at root is
    // removed itself, not its target, and errors are ignored.
    fs::remove_all(root, error);
}

void LinuxUpdatePlatform::syncFolder(const QString& folder) const
{
    // This is best effort: a folder that cannot be opened or synced is skipped silently.
    FileDescriptor fd(::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

void LinuxUpdatePlatform::syncTree(const QString& root) const
{
    namespace fs = std::filesystem;
    auto flush = [](const fs::path& path, int flags) {
        // O_NOFOLLOW makes a link found at a listed path fail rather than flush its target. Any
        // open or fsync failure throws.
        FileDescriptor fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd || ::fsync(fd.get()) != 0) {
            throw std::system_error(errno, std::generic_category(), "fsync " + path.string());
        }
    };
    const fs::path top(root.toStdString());
    std::vector<fs::path> folders{top};
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            folders.push_back(it->path());
        } else if (fs::is_regular_file(status)) {
            flush(it->path(), 0);
        }
    }
    // Deepest first: a folder's entries are durable before the entry that names the folder.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        flush(*folder, O_DIRECTORY);
    }
}

void LinuxUpdatePlatform::writeAtomically(const QString& path, const QByteArray& bytes, int mode) const
{
    const QString folder = QFileInfo(path).absolutePath();
    // The temporary file sits in the same folder, so the final rename stays on one file system.
    // The random name together with O_EXCL means an existing file is never reused.
    const QString temporary = folder + QStringLiteral("/.") + QFileInfo(path).fileName() + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray temporaryPath = temporary.toLocal8Bit();
    FileDescriptor fd(::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                             static_cast<mode_t>(mode)));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "create " + temporary.toStdString());
    }
    auto fail = [&](const char* what) {
        const int error = errno;
        ::unlink(temporaryPath.constData());
        throw std::system_error(error, std::generic_category(), what + (" " + path.toStdString()));
    };
    // open's mode is reduced by the umask, so fchmod sets `mode` exactly.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        fail("chmod");
    }
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    // write may write fewer bytes than asked or be interrupted by a signal, so the loop continues
    // until every byte is written.
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write");
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so `path` never comes to name bytes that have not
    // reached the disk.
    if (::fsync(fd.get()) != 0) {
        fail("fsync");
    }
    fd.reset();
    if (::rename(temporaryPath.constData(), path.toLocal8Bit().constData()) != 0) {
        fail("rename");
    }
    // Syncing the folder makes the rename itself durable.
    syncFolder(folder);
}

std::optional<FileDescriptor> LinuxUpdatePlatform::lockExclusively(const QString& path) const
{
    // The file is created with mode 0600 if absent. LOCK_NB makes a lock held elsewhere give none
    // at once instead of waiting. The lock lasts while the returned descriptor stays open.
    FileDescriptor fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    return fd;
}

bool LinuxUpdatePlatform::writable(const QString& folder) const
{
    // The effective IDs, as the rename will be done with (access() alone would ask for the real ones);
    // write and search permission, and a file system mounted writable.
    return ::faccessat(AT_FDCWD, folder.toLocal8Bit().constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace vexa
