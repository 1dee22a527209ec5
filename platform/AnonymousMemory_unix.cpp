#include "platform/AnonymousMemory.h"

#include "platform/SystemError.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace Platform {

std::unique_ptr<AnonymousMemory> AnonymousMemory::Reserve(std::size_t size, QString* reason)
{
    const std::size_t length = size == 0 ? 1 : size;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        if (reason)
            *reason = SystemErrorText(errno);
        return nullptr;
    }
#ifdef MADV_DONTDUMP
    madvise(p, length, MADV_DONTDUMP);
#endif
    return std::unique_ptr<AnonymousMemory>(new AnonymousMemory(static_cast<unsigned char*>(p), size));
}

AnonymousMemory::~AnonymousMemory()
{
    if (m_used > 0)
        explicit_bzero(m_data, m_used); // a clearing the compiler may not leave out
    munmap(m_data, m_size == 0 ? 1 : m_size);
}

} // namespace Platform
