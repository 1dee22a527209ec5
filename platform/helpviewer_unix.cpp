#include "platform/helpviewer.h"

namespace Platform {

// No desktop here reads compiled HTML help: the program's own viewer does.
Result<bool> ShowSystemHelp(QWidget*, const QString&)
{
    return false;
}

} // namespace Platform
