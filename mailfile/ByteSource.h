#pragma once
// Random-access reading of a folder file, from disk or from memory. Reads are
// all-or-nothing: a range that does not lie wholly inside the source fails.

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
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

// A file opened read-only for as long as the source lives, read through a
// small cache of fixed pages: memory stays the same whatever the file's size.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const QString& path);
    // False, with errorString(), when the file cannot be opened.
    bool open();
    QString errorString() const { return m_file.errorString(); }
    void close() { m_file.close(); }

    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override;

    static constexpr std::size_t kPageSize = 64 * 1024;
    static constexpr std::size_t kPages = 32;

private:
    struct Page {
        std::uint64_t index = ~std::uint64_t(0);
        std::uint64_t lastUse = 0;
        std::size_t filled = 0;
        std::vector<unsigned char> bytes;
    };
    const Page* page(std::uint64_t index);

    QFile m_file;
    std::uint64_t m_size = 0;
    std::uint64_t m_clock = 0;
    std::vector<Page> m_pages;
};

} // namespace MailFile
