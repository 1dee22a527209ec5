#pragma once
// Memory of the process's own that no file stands for: pages that come into
// being as they are first written, may go to the swap area like any other
// memory but never into a file system, are left out of core dumps, and are
// cleared before they are given back. For decrypted mail that must not land
// on disk.

#include <QString>

#include <cstddef>
#include <memory>

namespace Platform {

class AnonymousMemory {
public:
    // Reserves `size` bytes; null (with `reason`) when the system refuses.
    static std::unique_ptr<AnonymousMemory> Reserve(std::size_t size, QString* reason = nullptr);
    ~AnonymousMemory(); // clears the pages that were written, then frees them
    AnonymousMemory(const AnonymousMemory&) = delete;
    AnonymousMemory& operator=(const AnonymousMemory&) = delete;

    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // How far the memory was written (what the destructor clears).
    void setUsed(std::size_t used) { m_used = used < m_size ? used : m_size; }

private:
    AnonymousMemory(unsigned char* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

} // namespace Platform
