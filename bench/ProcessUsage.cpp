#include "ProcessUsage.h"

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

} // namespace

std::int64_t ProcessUsage::residentBytes()
{
    // statm: total and resident size in pages.
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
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
