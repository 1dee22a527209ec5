#include "core/archive/ZipHandles.h"

#include <QFile>

#include <optional>

namespace ZipHandles {
namespace {

// Record signatures and sizes of the ZIP format.
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kZip64EndRecordSize = 56;
constexpr qint64 kZip64LocatorSize = 20;
constexpr qint64 kMaxComment = 0xFFFF;

// Unix file types as the ZIP format stores them in the external attributes.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixDirectory = 0040000;
constexpr zip_uint32_t kUnixLink = 0120000;
constexpr zip_uint32_t kDosDirectory = 0x10;

std::uint64_t le(const QByteArray& bytes, qint64 at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

// `size` bytes of `file` at `offset`; empty when they are not all there.
QByteArray readAt(QFile& file, qint64 offset, qint64 size)
{
    if (offset < 0 || !file.seek(offset))
        return QByteArray();
    QByteArray bytes = file.read(size);
    return bytes.size() == size ? bytes : QByteArray();
}

bool signatureAt(QFile& file, qint64 offset, std::uint32_t signature)
{
    const QByteArray bytes = readAt(file, offset, 4);
    return !bytes.isEmpty() && le(bytes, 0, 4) == signature;
}

// The stub's length that the end record at `endOffset` (its bytes in `record`)
// implies: how much further on than it says its directory lies, 0 when its
// offsets are right. Nothing when its directory does not check out, at the
// place it names or that far further on.
std::optional<std::uint64_t> stubOfEndRecord(QFile& file, const QByteArray& record, qint64 endOffset)
{
    const qint64 size = file.size();
    const std::uint64_t entries = le(record, 10, 2);
    std::uint64_t directorySize = le(record, 12, 4);
    std::uint64_t directoryOffset = le(record, 16, 4);
    std::uint64_t stub = 0;

    const bool zip64 = entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF;
    if (zip64) {
        const qint64 locatorOffset = endOffset - kZip64LocatorSize;
        const QByteArray locator = readAt(file, locatorOffset, kZip64LocatorSize);
        if (locator.isEmpty() || le(locator, 0, 4) != kZip64Locator)
            return std::nullopt;
        // The ZIP64 end record lies just before its locator.
        const qint64 recordOffset = locatorOffset - kZip64EndRecordSize;
        const QByteArray zip64Record = readAt(file, recordOffset, kZip64EndRecordSize);
        const std::uint64_t said = le(locator, 8, 8);
        if (zip64Record.isEmpty() || le(zip64Record, 0, 4) != kZip64EndRecord || said > std::uint64_t(recordOffset))
            return std::nullopt;
        stub = std::uint64_t(recordOffset) - said;
        directorySize = le(zip64Record, 40, 8);
        directoryOffset = le(zip64Record, 48, 8);
        if (directoryOffset > std::uint64_t(size) || directorySize > std::uint64_t(size)
            || directoryOffset + directorySize + stub != std::uint64_t(recordOffset))
            return std::nullopt;
    } else {
        const std::uint64_t directoryEnd = directoryOffset + directorySize;
        if (directoryEnd > std::uint64_t(endOffset))
            return std::nullopt; // too large for a stub to explain
        stub = std::uint64_t(endOffset) - directoryEnd;
    }
    if (directorySize > 0 && !signatureAt(file, qint64(directoryOffset + stub), kCentralHeader))
        return std::nullopt;
    return stub;
}

// The length of a stub before the archive, when the archive's own offsets
// leave it out: the directory is found exactly that many bytes further on
// than the end record says. The end record that counts is the last one
// whose comment ends with the file and whose directory checks out, so that
// a false one in the stub (or in a comment) misleads neither libzip nor us.
// Nothing when the offsets of that record are right or there is none.
std::optional<std::uint64_t> unadjustedStubLength(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size < kEndRecordSize)
        return std::nullopt;
    const qint64 tailStart = std::max<qint64>(0, size - kEndRecordSize - kMaxComment);
    const QByteArray tail = readAt(file, tailStart, size - tailStart);
    if (tail.isEmpty())
        return std::nullopt;

    for (qint64 at = tail.size() - kEndRecordSize; at >= 0; --at) {
        if (le(tail, at, 4) != kEndRecord || at + kEndRecordSize + qint64(le(tail, at + 20, 2)) != tail.size())
            continue;
        const std::optional<std::uint64_t> stub = stubOfEndRecord(file, tail.mid(at, kEndRecordSize), tailStart + at);
        if (!stub)
            continue;
        if (*stub == 0)
            return std::nullopt;
        return stub;
    }
    return std::nullopt;
}

} // namespace

Result<ArchivePtr> OpenForReading(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const auto openWhole = [&name]() -> Result<ArchivePtr> {
        int code = 0;
        ArchivePtr archive(zip_open(name.constData(), ZIP_RDONLY, &code));
        if (archive)
            return archive;
        return Failure(ErrorText(code));
    };

    // Looked for first, not only when libzip refuses the file: libzip takes
    // a false end record in the stub for the archive's when the real one's
    // offsets leave the stub out, and reads an empty archive.
    const std::optional<std::uint64_t> stub = unadjustedStubLength(path);
    if (!stub)
        return openWhole();
    const qint64 size = QFile(path).size();
    if (size <= 0 || *stub >= std::uint64_t(size))
        return openWhole();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source
        = zip_source_file_create(name.constData(), *stub, zip_int64_t(std::uint64_t(size) - *stub), &error);
    if (!source) {
        zip_error_fini(&error);
        return openWhole();
    }
    ArchivePtr archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&error);
        return openWhole();
    }
    zip_error_fini(&error);
    return archive;
}

EntryKind KindOf(zip_t* archive, zip_uint64_t index, const QString& name)
{
    if (name.endsWith(u'/') || name.endsWith(u'\\'))
        return EntryKind::Directory;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return EntryKind::File;
    if (system == ZIP_OPSYS_UNIX) {
        const zip_uint32_t type = (attributes >> 16) & kUnixTypeMask;
        if (type == kUnixLink)
            return EntryKind::Link;
        if (type == kUnixDirectory)
            return EntryKind::Directory;
    } else if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT) {
        if (attributes & kDosDirectory)
            return EntryKind::Directory;
    }
    return EntryKind::File;
}

} // namespace ZipHandles
