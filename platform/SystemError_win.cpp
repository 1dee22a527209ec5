#include "platform/SystemError.h"

#include <windows.h>

namespace Platform {

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}

QString SystemErrorText(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD n
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString();
    LocalFree(buffer);
    return text;
}

} // namespace Platform
