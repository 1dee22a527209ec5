#include "platform/VolumeSerial.h"

#include <sys/statvfs.h>

#include <cstdint>

namespace Platform {

quint32 MachineVolumeSerial()
{
    struct statvfs info { };
    if (::statvfs("/", &info) != 0)
        return 0;
    // f_fsid is as wide as a long; fold the high half in so that 64-bit ids
    // that differ only there still give different serials.
    const auto id = static_cast<std::uint64_t>(info.f_fsid);
    return static_cast<quint32>(id ^ (id >> 32));
}

} // namespace Platform
