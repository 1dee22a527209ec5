#include "core/mailfile/ByteSource.h"

#include "platform/ReadAt.h"
#include "platform/RegularFile.h"

#include <QDateTime>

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
    : m_path(path)
{
}

bool FileSource::open()
{
    m_error.clear();
    if (const Status opened = Platform::OpenRegularFileForReading(m_file, m_path); !opened) {
        m_error = opened.reason();
        return false;
    }
    m_size = std::uint64_t(std::max<qint64>(0, m_file.size()));
    const QDateTime changed = m_file.fileTime(QFileDevice::FileModificationTime);
    m_modified = changed.isValid() ? std::optional<qint64>(changed.toSecsSinceEpoch()) : std::nullopt;
    resetCache();
    return true;
}

bool FileSource::fetch(std::uint64_t offset, void* out, std::size_t length)
{
    return m_file.isOpen() && Platform::ReadAt(m_file, offset, out, length);
}

void PagedSource::resetCache()
{
    m_pages.assign(kPages, Page());
    m_where.clear();
    m_where.reserve(kPages * 2);
    m_windowFilled = 0;
    m_lastEnd = ~std::uint64_t(0);
}

const PagedSource::Page* PagedSource::page(std::uint64_t index)
{
    if (m_pages.empty())
        resetCache();
    if (const auto found = m_where.find(index); found != m_where.end()) {
        Page& p = m_pages[found->second];
        p.lastUse = ++m_clock;
        return &p;
    }
    std::size_t slot = 0;
    for (std::size_t i = 1; i < m_pages.size(); ++i)
        if (m_pages[i].lastUse < m_pages[slot].lastUse)
            slot = i;
    Page& victim = m_pages[slot];
    if (victim.index != ~std::uint64_t(0))
        m_where.erase(victim.index);
    victim.index = ~std::uint64_t(0);
    victim.lastUse = 0;
    victim.bytes.resize(kPageSize);
    const std::uint64_t start = index * kPageSize;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kPageSize, size() - start));
    if (!readDirect(start, victim.bytes.data(), want))
        return nullptr;
    victim.filled = want;
    victim.index = index;
    victim.lastUse = ++m_clock;
    m_where.emplace(index, slot);
    return &victim;
}

bool PagedSource::readDirect(std::uint64_t offset, void* out, std::size_t length)
{
    if (!contains(offset, length))
        return false;
    auto* dst = static_cast<unsigned char*>(out);
    // Served from the read-ahead window where it lies in it.
    if (offset >= m_windowStart && offset - m_windowStart < m_windowFilled) {
        const std::size_t within = std::size_t(offset - m_windowStart);
        const std::size_t n = std::min(length, m_windowFilled - within);
        std::memcpy(dst, m_window.data() + within, n);
        dst += n;
        offset += n;
        length -= n;
        m_lastEnd = offset;
        if (length == 0)
            return true;
    }
    // Reads that follow on from the last one (a chain of blocks laid out in
    // order, a scan) fill the window ahead; others read just what they ask.
    const bool following = offset >= m_lastEnd && offset - m_lastEnd <= kPageSize;
    m_lastEnd = offset + length;
    if (!following || length >= kWindowSize / 2)
        return fetch(offset, dst, length);
    m_window.resize(kWindowSize);
    m_windowStart = offset;
    m_windowFilled = std::size_t(std::min<std::uint64_t>(kWindowSize, size() - offset));
    if (!fetch(offset, m_window.data(), m_windowFilled)) {
        m_windowFilled = 0;
        return false;
    }
    std::memcpy(dst, m_window.data(), length);
    return true;
}

bool PagedSource::read(std::uint64_t offset, void* out, std::size_t length)
{
    if (!contains(offset, length))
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
