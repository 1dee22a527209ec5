#include "platform/ProcessProtection.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace Platform {

bool ProtectProcessMemory()
{
    bool all = true;
    // No core file, not even one a later setrlimit could raise again.
    const rlimit none { 0, 0 };
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        all = false;
#ifdef __linux__
    // Not dumpable: no core file through a core-dump handler either, and no
    // process of the same user may attach to this one or read its memory
    // through /proc.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        all = false;
#endif
    return all;
}

} // namespace Platform
