#pragma once
// The CRC-32 of some bytes as zlib computes it: the tests' reference, kept
// apart from the program's own Crc32 so that the two check each other.

#include <QByteArray>

#include <zlib.h>

#include <cstdint>

// The CRC of `data` after the bytes `crc` covers (0 for none).
inline std::uint32_t ZlibCrc(const QByteArray& data, std::uint32_t crc = 0)
{
    return std::uint32_t(crc32_z(crc, reinterpret_cast<const Bytef*>(data.constData()), z_size_t(data.size())));
}
