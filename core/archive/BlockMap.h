#pragma once
// Where the independent pieces of one deflated entry begin, so that a restore
// can inflate them side by side; and the inflate of one such piece, checked.
//
// TParallelDeflate makes a stream of pieces that share no history, each but
// the last ending on a byte boundary between two deflate blocks. A map lists,
// for a run of such pieces (a group of `piecesPerGroup` blocks, coarser for
// larger inputs so the list stays small), the offset in the deflate data
// where each group begins; each group but the last inflates to exactly
// `groupSize` bytes. It travels in an extra field of the entry with a header
// ID of this program's own; other readers skip IDs they do not know.
//
// A map is a hint, never trusted: Parse() takes only a map whose offsets
// begin at 0, rise strictly and stay inside the deflate data, whose group
// sizes add up to the entry's size, and whose groups' deflate data is not
// much longer than what they inflate to. Even so the map may lie, so each
// group is inflated with TGroupInflater::inflate(), which takes it only when
// it ends exactly at the next group's offset and makes exactly its mapped
// length; a group that fails says the map is wrong, and the restore starts
// over as one stream. The CRC over the whole entry decides in any case: a map can
// make a group that passes these checks and is still not what one stream
// would give (a boundary inside a deflate block whose bits happen to end a
// block on their own), and only the CRC sees that.
//
// An encrypted entry's map holds more: the traditional cipher runs from one
// byte to the next, so a group can be decrypted on its own only from the
// cipher's three keys at its start (PkwareCipher::Keys), which the save notes
// as it encrypts. Those keys give the plain text to whoever holds the
// encrypted bytes, so they are never written in the clear: they travel
// sealed with a key derived from the password (Argon2id, then
// XChaCha20-Poly1305, whose tag also covers the rest of the map and the
// entry's two sizes). A seal that does not open (another password, any byte
// changed) leaves the map unused. One that opens is still only a hint, since
// whoever knows the password can seal anything: the restore checks that the
// first group's keys are the ones the password and the entry's 12-byte
// header give, and that each group, decrypted, ends on exactly the next
// group's keys, so that the keys chain from the header to the last group as
// one stream's would; then the checks above and the CRC.
//
// The field's data, all numbers little-endian:
//   u8  version (1 plain, 2 with the sealed keys)
//   u32 groupSize      uncompressed bytes per group (all but the last)
//   u32 count          groups, at least 1 (at most MaxGroups, MaxSealedGroups)
//   u64 offset[count]  where each group begins in the deflate data (the
//                      first is 0)
// and in version 2, after them:
//   u8  salt[16]       Argon2id's, random per save
//   u8  nonce[24]      XChaCha20-Poly1305's, random per save
//   u8  sealed[12 * count + 16]
//                      the keys at each group's start (key0, key1, key2 as
//                      u32 each) encrypted, then the tag; the associated
//                      data is the field up to the salt, then the entry's
//                      size and its deflate data's size (u64 each)

#include "base/Status.h"
#include "core/archive/PkwareCipher.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Clears `len` bytes at `data` so that the compiler cannot leave it out.
void WipeBytes(void* data, std::size_t len);

// An allocator that clears what it gives back: a vector of secrets leaves
// none behind, also where it grows.
template <typename T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U> WipingAllocator(const WipingAllocator<U>&) { }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n)
    {
        WipeBytes(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U> bool operator==(const WipingAllocator<U>&) const { return true; }
};

struct TBlockMap {
    // Not among the IDs PKWARE's APPNOTE or Info-ZIP's extra-field list name.
    static constexpr std::uint16_t HeaderId = 0x6b4e;
    static constexpr std::uint8_t Version = 1;
    static constexpr std::uint8_t SealedVersion = 2;
    static constexpr std::size_t FixedBytes = 1 + 4 + 4;
    // Groups at most: the field stays far below the format's 64 KiB (33 KiB
    // plain; 41 KiB sealed, at 20 bytes a group).
    static constexpr std::size_t MaxGroups = 4096;
    static constexpr std::size_t MaxSealedGroups = 2048;
    static constexpr std::size_t SaltBytes = 16;
    static constexpr std::size_t NonceBytes = 24;
    static constexpr std::size_t TagBytes = 16;
    static constexpr std::size_t KeysBytes = 12;

    using KeyStates = std::vector<PkwareCipher::Keys, WipingAllocator<PkwareCipher::Keys>>;

    std::uint32_t groupSize = 0;
    std::vector<std::uint64_t> offsets;
    // The cipher's keys at each group's start, in memory only: noted by the
    // save, or taken out of the seal by openSeal().
    KeyStates states;
    // Of a sealed field as read: its salt, nonce and sealed keys.
    QByteArray sealed;

    // Blocks of `blockSize` per group for an input of `inputSize` bytes:
    // the fewest that keep the groups within `maxGroups`.
    static std::uint64_t BlocksPerGroup(
        std::uint64_t inputSize, std::size_t blockSize, std::size_t maxGroups = MaxGroups);
    // The field's length for `groups` groups, plain or sealed.
    static std::size_t FieldBytes(std::size_t groups, bool sealedKeys);
    // The uncompressed length of group `index` of an entry of `entrySize`.
    std::uint64_t groupLength(std::size_t index, std::uint64_t entrySize) const;
    // The end of group `index` in deflate data of `deflateSize` bytes.
    std::uint64_t groupEnd(std::size_t index, std::uint64_t deflateSize) const;

    // A field as long as the map of `groups` groups will be, which no map is
    // (version 0): the writer sets it before the data is deflated and puts
    // the map in its place once it is known. `token` (16 bytes) tells it
    // from every other field.
    static QByteArray Placeholder(std::size_t groups, const QByteArray& token, bool sealedKeys = false);

    // Version 1: the offsets alone.
    QByteArray encode() const;
    // Version 2: the offsets and `states` sealed with `password`, for an
    // entry of `entrySize` bytes whose deflate data is `deflateSize` long.
    // Fails only when the system cannot give the memory or randomness.
    Result<QByteArray> seal(const QByteArray& password, std::uint64_t entrySize, std::uint64_t deflateSize) const;
    // Opens `sealed` with `password` into `states`: false, with `states`
    // empty, when it does not open (another password, a byte changed in the
    // field or in the sizes). The keys are then still to be checked against
    // the data (see above).
    bool openSeal(const QByteArray& password, std::uint64_t entrySize, std::uint64_t deflateSize);
    bool hasSeal() const { return !sealed.isEmpty(); }
    // The map in `field` (the extra field's data, without its ID and length)
    // when it is well formed and fits an entry of `entrySize` bytes whose
    // deflate data is `deflateSize` bytes long (after any encryption header);
    // nothing otherwise. A sealed map comes with `sealed` and no states.
    static std::optional<TBlockMap> Parse(const QByteArray& field, std::uint64_t entrySize, std::uint64_t deflateSize);
};

class TGroupInflater {
public:
    TGroupInflater();
    ~TGroupInflater();
    TGroupInflater(const TGroupInflater&) = delete;
    TGroupInflater& operator=(const TGroupInflater&) = delete;

    bool valid() const { return m_decompressor != nullptr; }

    // Inflates one group: `in` holds its `inLen` deflate bytes and, after
    // them, 2 bytes of room this call overwrites; `last` says whether it is
    // the stream's last group. True only when the group inflates on its own
    // to exactly `outLen` bytes in `out` and uses exactly its `inLen` bytes
    // (the last one ending the stream; the others between two blocks, so
    // that an empty final block put after them ends it).
    bool inflate(std::uint8_t* in, std::size_t inLen, bool last, std::uint8_t* out, std::size_t outLen);

    static constexpr std::size_t Room = 2;

private:
    struct libdeflate_decompressor* m_decompressor = nullptr;
};
