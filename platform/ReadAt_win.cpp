#include "platform/ReadAt.h"

#include <QFileDevice>

#include <io.h>
#include <windows.h>

namespace Platform {

bool ReadAtHandle(std::intptr_t handle, std::uint64_t offset, void* out, std::size_t length)
{
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    auto* dst = static_cast<char*>(out);
    while (length > 0) {
        OVERLAPPED at {};
        at.Offset = DWORD(offset & 0xffffffffu);
        at.OffsetHigh = DWORD(offset >> 32);
        const DWORD want = length > 0x40000000u ? 0x40000000u : DWORD(length);
        DWORD got = 0;
        if (!ReadFile(h, dst, want, &got, &at) || got == 0)
            return false;
        dst += got;
        offset += got;
        length -= got;
    }
    return true;
}

bool ReadAt(QFileDevice& file, std::uint64_t offset, void* out, std::size_t length)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    const intptr_t h = _get_osfhandle(fd);
    return h != intptr_t(INVALID_HANDLE_VALUE) && ReadAtHandle(h, offset, out, length);
}

} // namespace Platform
