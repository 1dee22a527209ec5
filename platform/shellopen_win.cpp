#include "platform/shellopen.h"

#include "base/CodePage.h"

#include <windows.h>
// needs the declarations of windows.h
#include <shellapi.h>

namespace Platform::detail {

bool ShellOpenNative(const QString& link)
{
    const QByteArray bytes = CodePage::Encode(link).value_or(link.toLocal8Bit());
    // The shell's result is an instance handle that carries a number; 32 or
    // less means it failed.
    const HINSTANCE result
        = ShellExecuteA(GetDesktopWindow(), "open", bytes.constData(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace Platform::detail
