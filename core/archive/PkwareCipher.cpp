#include "core/archive/PkwareCipher.h"

#include <QRandomGenerator>

#include <zlib.h>

namespace {

// The cipher's key update uses the CRC-32 table of the ZIP format; zlib has
// it ready.
const z_crc_t* crcTable()
{
    static const z_crc_t* const table = get_crc_table();
    return table;
}

// The keystream byte depends only on bits 2..15 of key2 (bit 1 is forced on,
// and bit 0 cancels out of t * (t ^ 1)), so a 16 KiB table replaces the
// multiply on the hot path.
struct KeystreamTable {
    std::uint8_t byte[1 << 14];
    KeystreamTable()
    {
        for (std::uint32_t i = 0; i < (1u << 14); ++i) {
            const std::uint32_t t = (i << 2) | 2u;
            byte[i] = std::uint8_t((t * (t ^ 1u)) >> 8);
        }
    }
};

const KeystreamTable& keystream()
{
    static const KeystreamTable table;
    return table;
}

inline std::uint8_t streamByte(const KeystreamTable& ks, std::uint32_t key2)
{
    return ks.byte[(key2 >> 2) & 0x3fffu];
}

inline void update(const z_crc_t* crc, std::uint32_t& k0, std::uint32_t& k1, std::uint32_t& k2, std::uint8_t plain)
{
    k0 = crc[(k0 ^ plain) & 0xffu] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xffu)) * 134775813u + 1u;
    k2 = crc[(k2 ^ (k1 >> 24)) & 0xffu] ^ (k2 >> 8);
}

} // namespace

PkwareCipher::PkwareCipher(const QByteArray& password)
    : m_key0(0x12345678u)
    , m_key1(0x23456789u)
    , m_key2(0x34567890u)
{
    for (const char c : password)
        mix(std::uint8_t(c));
}

void PkwareCipher::mix(std::uint8_t plain)
{
    update(crcTable(), m_key0, m_key1, m_key2, plain);
}

void PkwareCipher::encrypt(std::uint8_t* data, std::size_t len)
{
    const z_crc_t* crc = crcTable();
    const KeystreamTable& ks = keystream();
    std::uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t plain = data[i];
        data[i] = plain ^ streamByte(ks, k2);
        update(crc, k0, k1, k2, plain);
    }
    m_key0 = k0;
    m_key1 = k1;
    m_key2 = k2;
}

void PkwareCipher::decrypt(std::uint8_t* data, std::size_t len)
{
    const z_crc_t* crc = crcTable();
    const KeystreamTable& ks = keystream();
    std::uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t plain = data[i] ^ streamByte(ks, k2);
        data[i] = plain;
        update(crc, k0, k1, k2, plain);
    }
    m_key0 = k0;
    m_key1 = k1;
    m_key2 = k2;
}

PkwareCipher::Header PkwareCipher::makeHeader(std::uint8_t checkByte)
{
    std::array<std::uint8_t, HeaderSize - 1> random {};
    std::array<quint32, 3> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = std::uint8_t(words[i / 4] >> (8 * (i % 4)));
    return makeHeader(checkByte, random);
}

PkwareCipher::Header PkwareCipher::makeHeader(
    std::uint8_t checkByte, const std::array<std::uint8_t, HeaderSize - 1>& randomBytes)
{
    Header header {};
    for (std::size_t i = 0; i < randomBytes.size(); ++i)
        header[i] = randomBytes[i];
    header[HeaderSize - 1] = checkByte;
    encrypt(header.data(), header.size());
    return header;
}

std::uint8_t PkwareCipher::readHeader(const Header& encrypted)
{
    Header plain = encrypted;
    decrypt(plain.data(), plain.size());
    return plain[HeaderSize - 1];
}
