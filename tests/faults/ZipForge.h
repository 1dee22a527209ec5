#pragma once
// Writes ZIP archives byte by byte, including the ones no tool would write:
// names that climb out of their folder, links, sizes and CRCs that lie,
// unknown methods, traditional encryption with a chosen header. Everything a
// field can say, a test can make it say.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace ZipForge {

struct Entry {
    QByteArray name;
    QByteArray data; // the entry's bytes, before compression
    std::uint16_t method = 8; // 0 stored, 8 deflate; other methods store `data` as it is
    std::optional<QByteArray> raw; // the bytes stored as the entry's data, as given
    QByteArray password; // traditional encryption when not empty
    QByteArray headerSeed; // 11 bytes that begin the encryption header (fixed for tests)
    std::uint16_t dosTime = 0x6000; // 12:00:00
    std::uint16_t dosDate = 0x2AA7; // 2001-05-07
    std::uint8_t madeBy = 3; // system in the high byte of "version made by": 3 Unix, 0 DOS
    std::uint32_t externalAttributes = 0100644u << 16;
    // Lies the directory tells.
    std::optional<std::uint32_t> crc; // in both headers
    std::optional<std::uint32_t> size; // uncompressed size, in both headers
    std::optional<std::uint32_t> centralSize; // uncompressed size, central directory only
    std::optional<std::uint32_t> centralCompressed; // compressed size, central directory only
    std::optional<std::uint64_t> zip64Size; // a ZIP64 extra field claiming this uncompressed size
};

// The archive, with a central directory and end record that agree with the
// local headers except where an entry says otherwise.
QByteArray Build(const QList<Entry>& entries);

// Raw deflate of `data` at level 9.
QByteArray Deflate(const QByteArray& data);
// Raw deflate of `size` zero bytes, streamed (a bomb needs no memory to make).
QByteArray DeflateZeros(std::uint64_t size);
std::uint32_t Crc(const QByteArray& data);

// Traditional PKWARE encryption.
class Cipher {
public:
    explicit Cipher(const QByteArray& password);
    QByteArray encrypt(const QByteArray& plain);
    QByteArray decrypt(const QByteArray& cipher);

private:
    void update(std::uint8_t c);
    std::uint8_t keystream() const;
    std::uint32_t m_k0 = 0x12345678, m_k1 = 0x23456789, m_k2 = 0x34567890;
};

// The first password "wrong0", "wrong1", ... (never `right`) under which the
// 12-byte encryption header decrypts to `checkByte` in its last byte: one
// that the engine's password check lets through.
QByteArray WrongPasswordPassingCheck(const QByteArray& header, std::uint8_t checkByte, const QByteArray& right);

} // namespace ZipForge
