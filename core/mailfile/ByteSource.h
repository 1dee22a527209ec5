#pragma once
// Random-access reading of a folder file, from disk or from memory. Reads are
// all-or-nothing: a range that does not lie wholly inside the source fails.

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace MailFile {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies `length` bytes from `offset` into `out`; false (nothing
    // promised about `out`) when the range is not wholly inside the source
    // or cannot be read.
    virtual bool read(std::uint64_t offset, void* out, std::size_t length) = 0;
    // The same for bytes read once, in bulk (message text, a scan): a source
    // with a cache reads them past it.
    virtual bool readDirect(std::uint64_t offset, void* out, std::size_t length) { return read(offset, out, length); }
    // When the bytes were last changed, in seconds since 1970 UTC, where the
    // source knows it (a file on disk).
    virtual std::optional<qint64> modified() const { return std::nullopt; }

    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size() && length <= size() - offset;
    }
};

// Bytes already in memory (a buffer that outlives the source).
class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, std::uint64_t size)
        : m_data(static_cast<const unsigned char*>(data))
        , m_size(size)
    {
    }
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override;

private:
    const unsigned char* m_data;
    std::uint64_t m_size;
};

// A source whose small reads (the index, info records) go through a cache of
// fixed pages and whose bulk reads go past it, straight to fetch(): memory
// stays the same whatever the source's size, and no byte is fetched much more
// often than it is used.
class PagedSource : public ByteSource {
public:
    bool read(std::uint64_t offset, void* out, std::size_t length) override;
    bool readDirect(std::uint64_t offset, void* out, std::size_t length) override;

    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kPages = 256;
    static constexpr std::size_t kWindowSize = 256 * 1024;

protected:
    // Reads a range that lies inside the source from where it is kept.
    virtual bool fetch(std::uint64_t offset, void* out, std::size_t length) = 0;
    // Forgets every page read (the source changed).
    void resetCache();

private:
    struct Page {
        std::uint64_t index = ~std::uint64_t(0);
        std::uint64_t lastUse = 0;
        std::size_t filled = 0;
        std::vector<unsigned char> bytes;
    };
    const Page* page(std::uint64_t index);

    std::uint64_t m_clock = 0;
    std::vector<Page> m_pages;
    std::unordered_map<std::uint64_t, std::size_t> m_where; // page index -> slot
    // Read-ahead for bulk reads that follow on from each other.
    std::vector<unsigned char> m_window;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowFilled = 0;
    std::uint64_t m_lastEnd = ~std::uint64_t(0);
};

// A file opened read-only for as long as the source lives. Its path is held
// as the program holds paths (platform/FileNames.h): the file is opened by
// the bytes its name has on disk, whatever they are.
class FileSource final : public PagedSource {
public:
    explicit FileSource(const QString& path);
    // False, with errorString(), when the file cannot be opened.
    bool open();
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    void close() { m_file.close(); }

    std::uint64_t size() const override { return m_size; }
    std::optional<qint64> modified() const override { return m_modified; }

protected:
    bool fetch(std::uint64_t offset, void* out, std::size_t length) override;

private:
    QString m_path;
    QFile m_file;
    QString m_error; // why the file could not be opened
    std::uint64_t m_size = 0;
    std::optional<qint64> m_modified;
};

} // namespace MailFile
