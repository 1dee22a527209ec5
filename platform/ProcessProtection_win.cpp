#include "platform/ProcessProtection.h"

#include <windows.h>

namespace Platform {

bool ProtectProcessMemory()
{
    // No crash dialog that offers to send or save a dump of the process.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Windows lets only processes with debug rights, or the user's own
    // processes of no lower integrity, open this one for reading; the
    // protection of the secret there is the locked, wiped memory it lives in.
    return true;
}

} // namespace Platform
