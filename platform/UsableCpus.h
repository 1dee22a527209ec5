#pragma once
// How many processors this process may actually run on, for sizing its pools
// of worker threads. std::thread::hardware_concurrency() counts the machine's
// processors, whatever the process is allowed: under `taskset -c 0,1`, or in a
// container with a CPU quota, it would start far more workers than can run.

#include <QString>

#include <optional>

namespace Platform {

// The processors in the process's affinity mask, capped by a CPU quota of its
// control group (Linux: cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
// cpu.cfs_period_us, rounded up). Windows: the process's affinity mask
// (GetProcessAffinityMask), which a job object's processor set narrows too.
// At least 1.
unsigned UsableCpuCount();

// The CPU limit of a control group in whole processors (rounded up), read
// from the cgroup files below `cgroupRoot` (normally "/sys/fs/cgroup") for
// the group that `procSelfCgroup` (the text of /proc/self/cgroup) names; the
// strictest limit of the group and the groups above it. nullopt when there
// is none. POSIX branch only; exposed for its tests.
std::optional<unsigned> CgroupCpuLimit(const QString& procSelfCgroup, const QString& cgroupRoot);

} // namespace Platform
