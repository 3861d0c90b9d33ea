#include "ProcessUsage.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace vexa::bench {
namespace {

double seconds(clockid_t clock)
{
    timespec value{};
    ::clock_gettime(clock, &value);
    return double(value.tv_sec) + double(value.tv_nsec) / 1e9;
}

struct Statm {
    std::int64_t resident = 0;
    std::int64_t shared = 0;
};

// statm: total size, resident size and resident shared (file and shared memory) pages, in bytes.
Statm statm()
{
    std::ifstream file("/proc/self/statm");
    std::int64_t size = 0;
    Statm pages;
    file >> size >> pages.resident >> pages.shared;
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    return Statm{pages.resident * page, pages.shared * page};
}

} // namespace

std::int64_t ProcessUsage::residentBytes()
{
    return statm().resident;
}

std::int64_t ProcessUsage::anonymousBytes()
{
    const Statm pages = statm();
    return pages.resident - pages.shared;
}

std::int64_t ProcessUsage::heapInUseBytes()
{
    // Summed over all arenas; large blocks are mapped of their own (hblkhd).
    const struct mallinfo2 info = ::mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
}

std::int64_t ProcessUsage::heapFreeBytes()
{
    return std::int64_t(::mallinfo2().fordblks);
}

double ProcessUsage::processCpuSeconds()
{
    return seconds(CLOCK_PROCESS_CPUTIME_ID);
}

double ProcessUsage::threadCpuSeconds()
{
    return seconds(CLOCK_THREAD_CPUTIME_ID);
}

} // namespace vexa::bench
