#include "platform/AnonymousMemory.h"

#include "platform/SystemError.h"

#include <windows.h>

namespace Platform {

std::unique_ptr<AnonymousMemory> AnonymousMemory::Reserve(std::size_t size, QString* reason)
{
    const std::size_t length = size == 0 ? 1 : size;
    void* p = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) {
        if (reason)
            *reason = SystemErrorText(int(GetLastError()));
        return nullptr;
    }
    return std::unique_ptr<AnonymousMemory>(new AnonymousMemory(static_cast<unsigned char*>(p), size));
}

AnonymousMemory::~AnonymousMemory()
{
    if (m_used > 0)
        SecureZeroMemory(m_data, m_used);
    VirtualFree(m_data, 0, MEM_RELEASE);
}

} // namespace Platform
