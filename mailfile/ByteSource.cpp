#include "mailfile/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace MailFile {

bool MemorySource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (!contains(offset, length))
        return false;
    if (length > 0)
        std::memcpy(out, m_data + offset, length);
    return true;
}

FileSource::FileSource(const QString& path)
    : m_file(path)
{
}

bool FileSource::open()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    m_size = std::uint64_t(std::max<qint64>(0, m_file.size()));
    m_pages.assign(kPages, Page());
    return true;
}

const FileSource::Page* FileSource::page(std::uint64_t index)
{
    Page* victim = &m_pages.front();
    for (Page& p : m_pages) {
        if (p.index == index) {
            p.lastUse = ++m_clock;
            return &p;
        }
        if (p.lastUse < victim->lastUse)
            victim = &p;
    }
    victim->index = ~std::uint64_t(0);
    victim->bytes.resize(kPageSize);
    const std::uint64_t start = index * kPageSize;
    if (!m_file.seek(qint64(start)))
        return nullptr;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kPageSize, m_size - start));
    std::size_t got = 0;
    while (got < want) {
        const qint64 n = m_file.read(reinterpret_cast<char*>(victim->bytes.data()) + got, qint64(want - got));
        if (n <= 0)
            return nullptr;
        got += std::size_t(n);
    }
    victim->filled = got;
    victim->index = index;
    victim->lastUse = ++m_clock;
    return victim;
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (!m_file.isOpen() || !contains(offset, length))
        return false;
    auto* dst = static_cast<unsigned char*>(out);
    while (length > 0) {
        const std::uint64_t index = offset / kPageSize;
        const Page* p = page(index);
        if (!p)
            return false;
        const std::size_t within = std::size_t(offset - index * kPageSize);
        if (within >= p->filled)
            return false;
        const std::size_t n = std::min(length, p->filled - within);
        std::memcpy(dst, p->bytes.data() + within, n);
        dst += n;
        offset += n;
        length -= n;
    }
    return true;
}

} // namespace MailFile
