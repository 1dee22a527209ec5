#include "platform/WinePrefix.h"

namespace Platform {

QString WinePrefixFolder()
{
    return QString();
}

std::vector<WineDrive> WineDrives()
{
    return {};
}

} // namespace Platform
