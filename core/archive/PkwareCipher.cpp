#include "core/archive/PkwareCipher.h"

#include <QRandomGenerator>

#include <bit>
#include <cstring>

#include <libdeflate.h>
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

constexpr std::uint32_t kMultiplier = 134775813u;

inline std::uint8_t streamByte(const KeystreamTable& ks, std::uint32_t key2)
{
    return ks.byte[(key2 >> 2) & 0x3fffu];
}

inline void update(const z_crc_t* crc, std::uint32_t& k0, std::uint32_t& k1, std::uint32_t& k2, std::uint8_t plain)
{
    k0 = crc[(k0 ^ plain) & 0xffu] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xffu)) * kMultiplier + 1u;
    k2 = crc[(k2 ^ (k1 >> 24)) & 0xffu] ^ (k2 >> 8);
}

// Encryption four bytes at a time. Byte by byte, each byte waits for the
// one before it three times over (key0's table lookup, key1's multiply,
// key2's lookup: 310 MB/s here; 390 MB/s so). But the plain bytes are known
// in advance, and key0 and key2 are CRC-32 registers: four steps of each
// are four independent lookups from the register four bytes before
// (slicing tables: t[k][b] is byte b's step followed by k zero bytes), and
// four steps of key1's affine map are four multiplies from key1 four bytes
// before. So each key waits for itself once per four bytes. (Decryption
// cannot: the plain byte comes out of key2.)
struct SliceTables {
    std::uint32_t t[4][256];
    explicit SliceTables(const z_crc_t* crc)
    {
        for (int b = 0; b < 256; ++b) {
            t[0][b] = std::uint32_t(crc[b]);
            for (int k = 1; k < 4; ++k)
                t[k][b] = (t[k - 1][b] >> 8) ^ std::uint32_t(crc[t[k - 1][b] & 0xffu]);
        }
    }
};

const SliceTables& slices()
{
    static const SliceTables tables(crcTable());
    return tables;
}

// The register after each of the four steps over the bytes of `x` (the
// register xor the four bytes, the first in the low byte).
struct FourSteps {
    std::uint32_t s1, s2, s3, s4;
};

inline FourSteps crcSteps(const SliceTables& st, std::uint32_t reg, std::uint32_t x)
{
    const std::uint32_t b0 = x & 0xffu, b1 = (x >> 8) & 0xffu, b2 = (x >> 16) & 0xffu, b3 = x >> 24;
    return { st.t[0][b0] ^ (reg >> 8), st.t[1][b0] ^ st.t[0][b1] ^ (reg >> 16),
        st.t[2][b0] ^ st.t[1][b1] ^ st.t[0][b2] ^ (reg >> 24), st.t[3][b0] ^ st.t[2][b1] ^ st.t[1][b2] ^ st.t[0][b3] };
}

// The plain bytes `data[0..3]` as one word, the first in the low byte.
inline std::uint32_t plainWord(const std::uint8_t* data)
{
    std::uint32_t plain;
    std::memcpy(&plain, data, 4);
    if constexpr (std::endian::native == std::endian::big)
        plain = __builtin_bswap32(plain);
    return plain;
}

constexpr std::uint32_t kC1 = kMultiplier, kC2 = kC1 * kC1, kC3 = kC2 * kC1, kC4 = kC3 * kC1;

// key0 and key1 over four plain bytes: key0 after each step (a), and key1
// after step j as key1 * c^j + e_j, e_j from this round's key0 alone.
struct KeySteps {
    FourSteps a;
    std::uint32_t e1, e2, e3, e4;
    // key1 after the four steps, from key1 before them.
    std::uint32_t key1After(std::uint32_t k1) const { return k1 * kC4 + e4; }
    // The high bytes of key1 after each step (what key2 takes), the first
    // in the low byte.
    std::uint32_t highBytes(std::uint32_t k1) const
    {
        const std::uint32_t m1 = k1 * kC1 + e1, m2 = k1 * kC2 + e2, m3 = k1 * kC3 + e3, m4 = key1After(k1);
        return (m1 >> 24) | ((m2 >> 24) << 8) | ((m3 >> 24) << 16) | ((m4 >> 24) << 24);
    }
};

inline KeySteps keySteps(const SliceTables& st, std::uint32_t k0, std::uint32_t plain)
{
    KeySteps k;
    k.a = crcSteps(st, k0, k0 ^ plain);
    k.e1 = (k.a.s1 & 0xffu) * kC1 + 1u;
    k.e2 = (k.e1 + (k.a.s2 & 0xffu)) * kC1 + 1u;
    k.e3 = (k.e2 + (k.a.s3 & 0xffu)) * kC1 + 1u;
    k.e4 = (k.e3 + (k.a.s4 & 0xffu)) * kC1 + 1u;
    return k;
}

void encryptFours(std::uint8_t* data, std::size_t fours, std::uint32_t& key0, std::uint32_t& key1, std::uint32_t& key2)
{
    const SliceTables& st = slices();
    const KeystreamTable& ks = keystream();
    std::uint32_t k0 = key0, k1 = key1, k2 = key2;
    for (std::size_t n = 0; n < fours; ++n, data += 4) {
        const std::uint32_t plain = plainWord(data);
        const KeySteps k = keySteps(st, k0, plain);
        const FourSteps c = crcSteps(st, k2, k2 ^ k.highBytes(k1));
        const std::uint32_t stream = std::uint32_t(streamByte(ks, k2)) | (std::uint32_t(streamByte(ks, c.s1)) << 8)
            | (std::uint32_t(streamByte(ks, c.s2)) << 16) | (std::uint32_t(streamByte(ks, c.s3)) << 24);
        std::uint32_t cipher = plain ^ stream;
        if constexpr (std::endian::native == std::endian::big)
            cipher = __builtin_bswap32(cipher);
        std::memcpy(data, &cipher, 4);
        k0 = k.a.s4;
        k1 = k.key1After(k1);
        k2 = c.s4;
    }
    key0 = k0;
    key1 = k1;
    key2 = k2;
}

// Decryption byte by byte: the plain byte comes out of key2 and goes into
// key0, key1 and key2 before the next byte's keystream is known, so each
// byte waits for the one before. Its chain is made shorter by taking off it
// what can run beside it: key1's multiply of itself (key1 * M + 1, added to
// the new byte's b * M), key0 xor the cipher byte, and the masks and shifts
// folded into two small tables: key0's new low byte before the xor with
// key0's second byte, and key2's new keystream index before the xor with
// key2's bits 10..23. About 25 cycles a byte against 31 (126 MB/s against
// 103 here).
struct DecryptTables {
    std::uint8_t low[256]; // crc[i] & 0xff
    std::uint16_t streamIndex[256]; // (crc[i] >> 2) & 0x3fff
    explicit DecryptTables(const z_crc_t* crc)
    {
        for (int i = 0; i < 256; ++i) {
            low[i] = std::uint8_t(crc[i]);
            streamIndex[i] = std::uint16_t((crc[i] >> 2) & 0x3fffu);
        }
    }
};

const DecryptTables& decryptTables()
{
    static const DecryptTables tables(crcTable());
    return tables;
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

PkwareCipher::PkwareCipher(const Keys& keys)
    : m_key0(keys.key0)
    , m_key1(keys.key1)
    , m_key2(keys.key2)
{
}

void PkwareCipher::mix(std::uint8_t plain)
{
    update(crcTable(), m_key0, m_key1, m_key2, plain);
}

void PkwareCipher::encrypt(std::uint8_t* data, std::size_t len)
{
    const std::size_t fours = len / 4;
    encryptFours(data, fours, m_key0, m_key1, m_key2);
    data += fours * 4;
    len -= fours * 4;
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

std::uint32_t PkwareCipher::Key0Run(const std::uint8_t* data, std::size_t len)
{
    // zlib's CRC-32 inverts the register before and after: from all ones,
    // inverted after, it is the bare register from 0.
    return ~libdeflate_crc32(0xffffffffu, data, len);
}

std::uint32_t PkwareCipher::Key0After(std::uint32_t key0, std::uint32_t run, std::uint64_t len)
{
    // crc32_combine_op(a, b, op): a moved past the zero bytes op stands for,
    // xor b; the inversions of zlib's CRC do not enter it.
    std::uint32_t moved = key0;
    constexpr std::uint64_t kStep = std::uint64_t(1) << 30; // z_off_t may be 32 bits
    while (len > kStep) {
        moved = std::uint32_t(crc32_combine_op(moved, 0, crc32_combine_gen(z_off_t(kStep))));
        len -= kStep;
    }
    return std::uint32_t(crc32_combine_op(moved, run, crc32_combine_gen(z_off_t(len))));
}

// The runs four bytes at a time, as the encryption goes (encryptFours):
// each key waits for itself once per four bytes.
std::uint32_t PkwareCipher::Key1Run(std::uint32_t key0, const std::uint8_t* data, std::size_t len)
{
    const SliceTables& st = slices();
    std::uint32_t k0 = key0, k1 = 0;
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const KeySteps k = keySteps(st, k0, plainWord(data + i));
        k1 = k.key1After(k1);
        k0 = k.a.s4;
    }
    const z_crc_t* crc = crcTable();
    for (; i < len; ++i) {
        k0 = crc[(k0 ^ data[i]) & 0xffu] ^ (k0 >> 8);
        k1 = (k1 + (k0 & 0xffu)) * kMultiplier + 1u;
    }
    return k1;
}

std::uint32_t PkwareCipher::Key1After(std::uint32_t key1, std::uint32_t run, std::uint64_t len)
{
    // From key1 = 0 the run gives `run`; from x it gives x * M^len + run.
    std::uint32_t power = 1, base = kMultiplier;
    for (; len > 0; len >>= 1, base *= base)
        if (len & 1)
            power *= base;
    return key1 * power + run;
}

std::uint32_t PkwareCipher::Key2Run(std::uint32_t key0, std::uint32_t key1, const std::uint8_t* data, std::size_t len)
{
    const SliceTables& st = slices();
    std::uint32_t k0 = key0, k1 = key1, k2 = 0;
    std::size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const KeySteps k = keySteps(st, k0, plainWord(data + i));
        k2 = crcSteps(st, k2, k2 ^ k.highBytes(k1)).s4;
        k1 = k.key1After(k1);
        k0 = k.a.s4;
    }
    const z_crc_t* crc = crcTable();
    for (; i < len; ++i)
        update(crc, k0, k1, k2, data[i]);
    return k2;
}

void PkwareCipher::decrypt(std::uint8_t* data, std::size_t len)
{
    const z_crc_t* crc = crcTable();
    const KeystreamTable& ks = keystream();
    const DecryptTables& dt = decryptTables();
    std::uint32_t k0 = m_key0, k1 = m_key1, k2 = m_key2;
    std::uint32_t index = (k2 >> 2) & 0x3fffu; // the keystream byte's, from key2
    for (std::size_t n = 0; n < len; ++n) {
        const std::uint8_t c = data[n];
        const std::uint8_t s = ks.byte[index];
        data[n] = std::uint8_t(c ^ s);
        const std::uint32_t k0c = k0 ^ c;
        const std::uint32_t k1m = k1 * kMultiplier + 1u;
        const std::uint32_t i = (k0c ^ s) & 0xffu; // key0 xor the plain byte
        const std::uint32_t b = dt.low[i] ^ ((k0 >> 8) & 0xffu); // key0's new low byte
        k0 = std::uint32_t(crc[i]) ^ (k0 >> 8);
        k1 = k1m + b * kMultiplier;
        const std::uint32_t j = (k2 & 0xffu) ^ (k1 >> 24);
        index = dt.streamIndex[j] ^ ((k2 >> 10) & 0x3fffu);
        k2 = std::uint32_t(crc[j]) ^ (k2 >> 8);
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
