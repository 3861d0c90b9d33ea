#pragma once

#include <thread>

namespace vexa {

// Loads the system's font configuration on a thread of its own while the GUI thread connects to the
// display. The first text the window lays out needs it, and reading it (the configuration files and
// the font caches) otherwise costs the GUI thread several milliseconds before the first paint. The
// configuration is shared by the whole process, so the GUI thread simply finds it loaded.
class FontWarmUp {
public:
    FontWarmUp();
    // Waits for the thread: it never outlives the process's own use of the font configuration.
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread thread_;
};

} // namespace vexa
