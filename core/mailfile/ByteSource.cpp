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
    m_windows.clear();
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

PagedSource::Window* PagedSource::windowHolding(std::uint64_t offset)
{
    for (Window& w : m_windows)
        if (offset >= w.start && offset - w.start < w.filled)
            return &w;
    return nullptr;
}

bool PagedSource::fillWindow(std::uint64_t offset)
{
    // No byte in two windows: this one ends where the next one held begins.
    std::uint64_t end = std::min<std::uint64_t>(offset + kWindowSize, size());
    for (const Window& held : m_windows)
        if (held.filled > 0 && held.start > offset)
            end = std::min(end, held.start);
    if (m_windows.size() < kWindows)
        m_windows.emplace_back();
    Window* w = &m_windows.front();
    for (Window& candidate : m_windows)
        if (candidate.lastUse < w->lastUse)
            w = &candidate;
    w->bytes.resize(kWindowSize);
    w->start = offset;
    w->filled = std::size_t(end - offset);
    w->lastUse = ++m_clock;
    if (!fetch(offset, w->bytes.data(), w->filled)) {
        w->filled = 0;
        return false;
    }
    return true;
}

bool PagedSource::readDirect(std::uint64_t offset, void* out, std::size_t length)
{
    if (!contains(offset, length))
        return false;
    auto* dst = static_cast<unsigned char*>(out);
    while (length > 0) {
        // Served from the read-ahead windows where they hold it.
        if (Window* w = windowHolding(offset)) {
            const std::size_t within = std::size_t(offset - w->start);
            const std::size_t n = std::min(length, w->filled - within);
            std::memcpy(dst, w->bytes.data() + within, n);
            dst += n;
            offset += n;
            length -= n;
            m_lastEnd = offset;
            w->lastUse = ++m_clock;
            continue;
        }
        // Reads that follow on from the last one (a chain of blocks laid out
        // in order, a scan) fill a window ahead, in place of the one used
        // longest ago; others read just what they ask.
        const bool following = offset >= m_lastEnd && offset - m_lastEnd <= kPageSize;
        if (!following || length >= kWindowSize / 2) {
            m_lastEnd = offset + length;
            return fetch(offset, dst, length);
        }
        if (!fillWindow(offset))
            return false;
    }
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
