#include "platform/UsableCpus.h"

#include <algorithm>
#include <bitset>
#include <thread>

#include <windows.h>

namespace Platform {

// The process's affinity mask covers its processor group; a job object that
// limits the processors shows in the mask as well.
unsigned UsableCpuCount()
{
    DWORD_PTR process = 0, system = 0;
    unsigned count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        count = unsigned(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    if (count == 0)
        count = std::thread::hardware_concurrency();
    return std::max(1u, count);
}

std::optional<unsigned> CgroupCpuLimit(const QString&, const QString&)
{
    return std::nullopt;
}

} // namespace Platform
