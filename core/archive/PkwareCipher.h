#pragma once
// The traditional PKWARE stream cipher of the ZIP format (APPNOTE 6.1), the
// encryption every ZIP reader understands.
//
// The cipher keeps three 32-bit keys that start from fixed values, are mixed
// with every password byte and then with every plain byte of the entry. So an
// object is fed in order, on one thread at a time (a pipeline stage owns
// it); feeding a stream in pieces of any size gives the same bytes as
// feeding it whole. The keys at any point can still be worked out ahead of
// the bytes before it (the jumps below), so that pieces of one stream can be
// encrypted side by side, each by an object of its own.
//
// An encrypted entry starts with a 12-byte header: 11 random bytes and a
// check byte, all encrypted. A reader that decrypts the header with the wrong
// password sees a different check byte (in 255 of 256 cases) and can refuse
// the password before inflating anything. Which byte the writer puts there
// depends on the entry's general-purpose flag bit 3 (data descriptor):
//   - bit 3 clear: the high byte of the entry's CRC-32;
//   - bit 3 set:   the high byte of the entry's DOS modification time.
// libzip 1.7.3, when it is handed an already-encrypted stream to copy (the
// route of PrecompressedSource), clears bit 3, so every reader checks the
// CRC's high byte: the CRC must then be known before the first byte goes out.
// (libzip's own encryption sets bit 3 and uses the time.)

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

class PkwareCipher {
public:
    static constexpr std::size_t HeaderSize = 12;
    using Header = std::array<std::uint8_t, HeaderSize>;

    // The three keys: the cipher's whole state. Whoever holds them and the
    // encrypted bytes after that point holds the plain bytes too (and the
    // keys run backward as well as forward), so they are as secret as the
    // entry itself.
    struct Keys {
        std::uint32_t key0 = 0;
        std::uint32_t key1 = 0;
        std::uint32_t key2 = 0;
        bool operator==(const Keys&) const = default;
    };

    // `password`: the password's 8-bit bytes (Windows-1252 for this program).
    explicit PkwareCipher(const QByteArray& password);
    // Goes on from a state noted with keys(): what a stream fed up to that
    // point would give from there.
    explicit PkwareCipher(const Keys& keys);

    Keys keys() const { return { m_key0, m_key1, m_key2 }; }

    // In place; `data` may be null when `len` is 0.
    void encrypt(std::uint8_t* data, std::size_t len);
    void decrypt(std::uint8_t* data, std::size_t len);

    // The encrypted header for a stream whose check byte is `checkByte`: 11
    // bytes from the system's secure random source, then the check byte.
    // Advances the keys; the entry's data follows.
    Header makeHeader(std::uint8_t checkByte);
    // The same with the 11 leading bytes given (reproducible streams).
    Header makeHeader(std::uint8_t checkByte, const std::array<std::uint8_t, HeaderSize - 1>& randomBytes);

    // Decrypts a stream's header and returns its check byte. Advances the keys.
    std::uint8_t readHeader(const Header& encrypted);

    // Jumps: the keys after a run of plain bytes, from the keys before it,
    // worked out in three passes over the run that need not wait for one
    // another's runs, so that the runs of a stream can be encrypted side by
    // side. key0 and key2 are CRC-32 registers, whose step over a run is
    // linear: the register from 0 over the run, xor the register before it
    // moved past as many zero bytes. key1's step is affine, x * M + c mod
    // 2^32. So for a run of `len` bytes with the keys K before it:
    //   - Key0Run(run) needs nothing, and Key0After(K.key0, it, len) is
    //     key0 after the run;
    //   - Key1Run(K.key0, run) needs key0 before the run, and
    //     Key1After(K.key1, it, len) is key1 after it;
    //   - Key2Run(K.key0, K.key1, run) needs both, and
    //     Key2After(K.key2, it, len) is key2 after it.
    // Each pass costs about as much as the cipher itself; the three jumps
    // cost a few hundred cycles each, whatever `len`.
    static std::uint32_t Key0Run(const std::uint8_t* data, std::size_t len);
    static std::uint32_t Key0After(std::uint32_t key0, std::uint32_t run, std::uint64_t len);
    static std::uint32_t Key1Run(std::uint32_t key0, const std::uint8_t* data, std::size_t len);
    static std::uint32_t Key1After(std::uint32_t key1, std::uint32_t run, std::uint64_t len);
    static std::uint32_t Key2Run(std::uint32_t key0, std::uint32_t key1, const std::uint8_t* data, std::size_t len);
    static std::uint32_t Key2After(std::uint32_t key2, std::uint32_t run, std::uint64_t len)
    {
        return Key0After(key2, run, len);
    }

    // The check byte a reader expects for an entry with this CRC / DOS time.
    static std::uint8_t CheckByteFromCrc(std::uint32_t crc) { return std::uint8_t(crc >> 24); }
    static std::uint8_t CheckByteFromDosTime(std::uint16_t dosTime) { return std::uint8_t(dosTime >> 8); }

private:
    void mix(std::uint8_t plain);

    std::uint32_t m_key0;
    std::uint32_t m_key1;
    std::uint32_t m_key2;
};
