#include "archive/Crc32.h"

#include <libdeflate.h>
#include <zlib.h>

namespace Crc32 {

std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t len)
{
    return libdeflate_crc32(crc, data, len);
}

std::uint32_t Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lenB)
{
    return std::uint32_t(crc32_combine64(crcA, crcB, z_off64_t(lenB)));
}

} // namespace Crc32
