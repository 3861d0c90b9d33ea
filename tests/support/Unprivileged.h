#pragma once

#include <QString>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace vexa::test {

// File modes mean nothing to root, so a test of what an ordinary user can or cannot do to files runs
// that part in a forked child under the "nobody" account. Run as an ordinary user already, the child
// keeps that user.
class Unprivileged {
public:
    Unprivileged()
    {
        if (::geteuid() != 0) {
            uid_ = ::geteuid();
            gid_ = ::getegid();
            return;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            throw std::runtime_error("no account \"nobody\" to run as");
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
    }

    // Hands a file or folder and everything in it to that account (links themselves, never their targets).
    void own(const QString& path) const
    {
        namespace fs = std::filesystem;
        const fs::path root(path.toStdString());
        chown(root);
        if (fs::is_directory(fs::symlink_status(root))) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
                chown(entry.path());
            }
        }
    }

    // Runs `body` in a forked child under that account and returns its exit status: `body`'s result,
    // 125 when the privileges could not be dropped, 126 when `body` threw, -1 when the child died.
    // The child reports its findings on standard error.
    int run(const std::function<int()>& body) const
    {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) {
            throw std::runtime_error("fork failed");
        }
        if (child == 0) {
            if (::getuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0 || ::setuid(0) == 0)) {
                ::_exit(125);
            }
            int status = 126;
            try {
                status = body();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "unprivileged child: %s\n", error.what());
            }
            std::fflush(nullptr);
            ::_exit(status);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    void chown(const std::filesystem::path& path) const
    {
        if (::lchown(path.c_str(), uid_, gid_) != 0) {
            throw std::runtime_error("cannot hand over " + path.string());
        }
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace vexa::test
