#pragma once
// Restores one ZIP entry from its raw bytes as a pipeline: the archive is
// read once, in order, on one thread; decryption (traditional PKWARE or
// WinZip AES, see WinZipAes.h), inflate,
// the CRC-32 and the write of the output each run on a thread of their own,
// handing fixed-size chunks along, so memory stays flat whatever the entry's
// size. The calling thread waits and raises progress. Where the process may
// use fewer processors than there are stages, the writer takes the CRC too.
//
// An entry whose deflate data comes with a map of independent groups
// (TBlockMap, of this program's own saves) is inflated group by group on the
// processors the other stages leave. Decryption stays one stream, since the
// traditional cipher must run in order, unless the map holds the cipher's
// keys at each group's start (opened from their seal) and the caller gives
// a way to read the entry at any offset: then each group worker reads its
// group from the archive, decrypts it from its keys and inflates it, and no
// stream runs at all. Those keys are checked before they are used: the
// first group's must be what the password and the entry's header give, and
// each group, decrypted, must end on exactly the next group's. Each group
// must end where the map says and make what it says, else the run ends as
// MapRejected; the size and the CRC are checked over the whole as always.
//
// What can go wrong is told apart: a password whose header check byte does not
// fit (WrongPassword, found before anything is inflated or written), data
// that does not inflate (DataError), output of another length than the
// directory says (SizeMismatch; the run stops as soon as the output passes
// the announced size), a CRC that differs (CrcMismatch), and failures to read
// or write. The writer sees the output before the CRC is known: only an Ok
// result means it is whole and right; otherwise the caller throws it away.
//
// The check byte: bit 3 of the entry's flags says whether the writer put the
// CRC's or the DOS time's high byte there (see PkwareCipher.h). libzip does not
// show the flags, so, as libzip itself does, either byte is accepted when
// `dosTime` is given; a wrong password that slips through (1 in 128) then ends
// as DataError or CrcMismatch, never as Ok.
//
// WinZip AES: the salt and the two-byte password check open the entry's
// data (a check that does not fit is WrongPassword), and its last 10 bytes
// are the authentication code over the encrypted data; one that does not
// match is AuthenticationFailed. Entries of the second kind (AE-2) carry a
// CRC of 0 in place of their own: no CRC is compared when `crcKnown` is
// false.

#include "base/Status.h"
#include "core/archive/BlockMap.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TInflatePipeline {
public:
    enum class Kind {
        Ok,
        WrongPassword,
        DataError,
        SizeMismatch,
        CrcMismatch,
        ReadError,
        WriteError,
        Unsupported, // a method or encryption this pipeline does not do
        Cancelled,
        AuthenticationFailed, // WinZip AES: the data does not match its code
        MapRejected, // a group of the block map did not check out: run again without it
    };

    struct Entry {
        std::uint16_t method = 8; // 0 stored, 8 deflated
        bool encrypted = false; // traditional PKWARE
        int aesStrength = 0; // WinZip AES: 1, 2 or 3 for AES-128, -192, -256; 0 for none
        std::uint64_t rawSize = 0; // entry data in the archive, with the encryption's header (and trailer)
        std::uint64_t size = 0; // bytes once inflated
        std::uint32_t crc = 0;
        bool crcKnown = true; // false: the directory holds no CRC to compare (AE-2)
        std::optional<std::uint16_t> dosTime; // its high byte is a check byte too
        // Where the deflate data's independent groups begin (TBlockMap::Parse
        // took it for this entry): a deflated entry, plain or of the
        // traditional encryption, is then inflated group by group on every
        // usable core. A group that does not check out ends the run as
        // MapRejected, with output the caller throws away.
        std::optional<TBlockMap> blockMap;
    };

    // Raw entry bytes in order: up to `len` into `buf`, giving how many (0 at
    // the end), or failing with the reason. Runs on the pipeline's reader
    // thread.
    using Reader = std::function<Result<std::size_t>(char* buf, std::size_t len)>;
    // Takes the output in order on the writer thread; fails, with the reason,
    // when it cannot.
    using Writer = std::function<Status(const std::uint8_t* data, std::size_t len)>;
    // Runs on the calling thread with the bytes written since the last call;
    // returning false cancels the run. If it throws, the run is stopped and
    // its threads joined, and then Run() throws that exception on.
    using Progress = std::function<bool(std::uint64_t stepBytes)>;
    // Raw entry bytes from `offset` of the entry's data (its header
    // included): up to `len` into `buf`, giving how many (0 at the end).
    using RandomReader = std::function<Result<std::size_t>(std::uint64_t offset, char* buf, std::size_t len)>;
    // Opens one such reader; each group worker opens its own and uses it on
    // its own thread alone.
    using OpenRandom = std::function<Result<RandomReader>()>;

    struct Options {
        std::size_t chunkSize = 256 * 1024; // at least 4 KiB
        unsigned rawChunks = 8; // raw chunks in flight
        unsigned outChunks = 8; // output chunks in flight
        // With it, an encrypted entry whose map holds its keys is decrypted
        // group by group too (see above).
        OpenRandom openRandom;
    };

    struct Outcome {
        Kind status = Kind::Ok;
        QString message; // plain words; empty when Ok
        std::uint64_t written = 0;
        // What the inflater had made when the run ended: with a failure, how
        // far the data was sound.
        std::uint64_t made = 0;
        // Groups of the block map inflated side by side.
        std::uint64_t groupsApart = 0;
        // Of them, decrypted on their own from the map's keys.
        std::uint64_t groupsDecryptedApart = 0;
        bool ok() const { return status == Kind::Ok; }
        // A failure in the data itself, which a map that misleads the run
        // can cause as well as damage can: a run with a map that ends so is
        // to be run again without it.
        bool failedInTheData() const
        {
            return status == Kind::MapRejected || status == Kind::DataError || status == Kind::SizeMismatch
                || status == Kind::CrcMismatch;
        }
    };

    // The steps of a read group by group through the entry's block map,
    // shared by the restore and the export's reader of our archives.
    // `len` bytes at `offset`, all of them, or false.
    static bool ReadAllAt(const RandomReader& reader, std::uint64_t offset, std::uint8_t* buf, std::size_t len);
    // Whether a decrypted encryption header's check byte fits the entry's
    // CRC or its DOS time (the two a writer may have put there).
    static bool CheckByteFits(const Entry& entry, std::uint8_t check);
    // Whether the password opens the encrypted entry's header and leaves
    // the cipher on its block map's first keys.
    static bool FirstKeysFit(const RandomReader& reader, const Entry& entry, const QByteArray& password);
    enum class GroupRead { Read, Unreadable, KeysDoNotChain };
    // Group `index` of the entry's block map into `in` (its `inLen` deflate
    // bytes, room for TGroupInflater after them); an encrypted entry's
    // decrypted from the group's own keys, which must lead the cipher to
    // exactly the next group's, as one stream would.
    static GroupRead ReadGroup(const RandomReader& reader, const Entry& entry, std::size_t index,
        std::vector<std::uint8_t>& in, std::size_t& inLen);

    // `password`: the password's bytes (used only when the entry is encrypted).
    static Outcome Run(const Entry& entry, const QByteArray& password, const Reader& reader, const Writer& writer,
        const Progress& progress, const Options& options);
    static Outcome Run(const Entry& entry, const QByteArray& password, const Reader& reader, const Writer& writer,
        const Progress& progress = {});
};
