#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace Platform {

int LastSystemError()
{
    return errno;
}

QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace Platform
