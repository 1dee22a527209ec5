#include "archive/Crc32.h"

#include <QFile>

#include <libdeflate.h>
#include <zlib.h>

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

bool MeasureFile(const QString& path, quint64& size, quint32& crc, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    std::vector<char> buffer(256 * 1024);
    std::uint32_t sum = 0;
    size = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        if (got < 0) {
            if (reason)
                *reason = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        sum = Update(sum, buffer.data(), std::size_t(got));
        size += quint64(got);
    }
    crc = sum;
    return true;
}

} // namespace Crc32
