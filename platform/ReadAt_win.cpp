#include "platform/ReadAt.h"

#include <QFileDevice>

#include <io.h>
#include <windows.h>

namespace Platform {

bool ReadAt(QFileDevice& file, std::uint64_t offset, void* out, std::size_t length)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return false;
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

} // namespace Platform
