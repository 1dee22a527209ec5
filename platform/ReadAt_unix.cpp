#include "platform/ReadAt.h"

#include <QFileDevice>

#include <cerrno>
#include <unistd.h>

namespace Platform {

bool ReadAtHandle(std::intptr_t handle, std::uint64_t offset, void* out, std::size_t length)
{
    const int fd = int(handle);
    auto* dst = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(fd, dst, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        dst += n;
        offset += std::uint64_t(n);
        length -= std::size_t(n);
    }
    return true;
}

bool ReadAt(QFileDevice& file, std::uint64_t offset, void* out, std::size_t length)
{
    const int fd = file.handle();
    return fd >= 0 && ReadAtHandle(fd, offset, out, length);
}

} // namespace Platform
