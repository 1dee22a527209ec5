#pragma once
// The serial number of the machine's system volume, from which the password
// store's name is made. One machine always reports the same number.

#include <QtGlobal>

namespace Platform {

// Windows: the volume serial number of "C:\". Elsewhere: the file-system id
// of the root volume, folded to 32 bits. 0 when it cannot be read.
quint32 MachineVolumeSerial();

} // namespace Platform
