#pragma once
// The engine's one CRC-32 (the ZIP/gzip polynomial, zlib's convention: start
// from 0, feed the bytes in order). It runs through libdeflate, whose
// carry-less multiply loop is several times faster than zlib's table: the
// CRC is on the critical path of the encrypted save's first pass and of
// every restore check. Whoever needs the CRC of a file on disk (the journal's
// fingerprints, the engine's and the restore's read-back) reads it through
// MeasureFile or MeasureFileInRanges.

#include "base/Status.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace Crc32 {

// The CRC of `len` more bytes after the ones `crc` covers.
std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t len);
inline std::uint32_t Of(const void* data, std::size_t len)
{
    return Update(0, data, len);
}
// The CRC of A followed by B, from A's CRC, B's CRC and B's length.
std::uint32_t Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lenB);

// A file's size and CRC-32 as they are on disk.
struct FileMeasure {
    quint64 size = 0;
    quint32 crc = 0;
};

// Reads `path` to its end; fails with the reason when it cannot be read.
Result<FileMeasure> MeasureFile(const QString& path);
// The same, read in up to four ranges at once (one for each 16 MiB): the
// same result in a fraction of the time for a large file.
Result<FileMeasure> MeasureFileInRanges(const QString& path);

} // namespace Crc32
