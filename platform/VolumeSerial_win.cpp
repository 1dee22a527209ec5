#include "platform/VolumeSerial.h"

#include <windows.h>

namespace Platform {

quint32 MachineVolumeSerial()
{
    DWORD serial = 0;
    if (!GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return 0;
    return static_cast<quint32>(serial);
}

} // namespace Platform
