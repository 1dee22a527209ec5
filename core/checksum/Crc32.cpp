#include "core/checksum/Crc32.h"

#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace Crc32 {

std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t len)
{
    return libdeflate_crc32(crc, data, len);
}

// Not every zlib build declares the 64-bit combine (a MinGW one does not), so
// a long B is shifted in steps that fit z_off_t: combining with a CRC of 0
// only moves A's CRC past that many bytes.
std::uint32_t Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lenB)
{
    constexpr std::uint64_t kStep = std::uint64_t(1) << 30;
    uLong crc = crcA;
    while (lenB > kStep) {
        crc = crc32_combine(crc, 0, z_off_t(kStep));
        lenB -= kStep;
    }
    return std::uint32_t(crc32_combine(crc, crcB, z_off_t(lenB)));
}

namespace {

// One range of a file: from `begin`, `length` bytes or up to the end,
// whichever comes first.
struct Range {
    qint64 begin = 0;
    qint64 length = std::numeric_limits<qint64>::max();
    std::uint32_t crc = 0;
    qint64 read = 0;
    QString problem; // empty when the range was read
};

void measureRange(const QString& path, Range& range)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(range.begin)) {
        range.problem = file.errorString();
        return;
    }
    std::vector<char> buffer(256 * 1024);
    std::uint32_t sum = 0;
    while (range.read < range.length) {
        const qint64 got = file.read(buffer.data(), std::min<qint64>(qint64(buffer.size()), range.length - range.read));
        if (got < 0) {
            range.problem = file.errorString();
            return;
        }
        if (got == 0)
            break;
        sum = Update(sum, buffer.data(), std::size_t(got));
        range.read += got;
    }
    range.crc = sum;
}

} // namespace

Result<FileMeasure> MeasureFile(const QString& path)
{
    Range whole;
    measureRange(path, whole);
    if (!whole.problem.isEmpty())
        return Failure(whole.problem);
    return FileMeasure { quint64(whole.read), whole.crc };
}

Result<FileMeasure> MeasureFileInRanges(const QString& path)
{
    const qint64 total = QFileInfo(path).size();
    constexpr qint64 kLeastRange = 16 * 1024 * 1024;
    const int ranges = int(std::clamp<qint64>(total / kLeastRange, 1, 4));
    if (ranges == 1)
        return MeasureFile(path);

    std::vector<Range> parts(static_cast<size_t>(ranges));
    const qint64 each = (total + ranges - 1) / ranges;
    for (int i = 0; i < ranges; ++i) {
        parts[size_t(i)].begin = std::min(total, i * each);
        parts[size_t(i)].length = std::min(each, total - parts[size_t(i)].begin);
    }
    {
        std::vector<std::thread> threads;
        for (size_t i = 1; i < parts.size(); ++i)
            threads.emplace_back(measureRange, std::cref(path), std::ref(parts[i]));
        measureRange(path, parts[0]);
        for (std::thread& t : threads)
            t.join();
    }
    std::uint32_t sum = 0;
    quint64 size = 0;
    for (const Range& part : parts) {
        if (!part.problem.isEmpty())
            return Failure(part.problem);
        if (part.read != part.length) // shorter than it was a moment ago
            return MeasureFile(path);
        sum = Combine(sum, part.crc, std::uint64_t(part.length));
        size += quint64(part.length);
    }
    // Anything beyond what was measured (the file grew) is read on one
    // thread, as a whole measure would.
    if (QFileInfo(path).size() != total)
        return MeasureFile(path);
    return FileMeasure { size, sum };
}

} // namespace Crc32
