#include "platform/OpenFiles.h"

namespace Platform {

// The mail program opens its folder files without delete sharing, so the
// rename that sets a folder file aside fails while it is open; that failure
// is the lock test on Windows and nothing needs to be looked up here.
bool IsOpenByAnotherProcess(const QString&)
{
    return false;
}

} // namespace Platform
