#pragma once
// Hands libzip an entry whose data TParallelDeflate has already deflated (and,
// with a password, encrypted), so that libzip copies the bytes as they are
// instead of compressing them again on the thread of zip_close.
//
// The route, as libzip 1.7.3 takes it:
//   - the source is a zip_source_function that answers OPEN, READ, CLOSE,
//     STAT, ERROR and FREE; libzip opens it once and reads it once, in order,
//     on the thread that calls zip_close. That thread is TParallelDeflate's
//     consumer, so its progress callback runs there too (the UI thread);
//   - STAT always reports the size, ZIP_CM_DEFLATE and the mtime, and the
//     CRC-32 once the last byte is out (libzip asks again after the data);
//     with the entry's method left at default, libzip takes deflate from STAT
//     and does not recompress;
//   - the file attributes give bits 1 and 2 of the entry's general-purpose
//     flags, which tell readers the deflate level's class ("maximum" for
//     the levels the save uses), from the level the stream deflates at;
//   - encrypted: STAT also reports ZIP_EM_TRAD_PKWARE, and the entry's
//     encryption is set to it with no password, so libzip neither decrypts
//     nor encrypts. libzip then writes the entry with the data-descriptor
//     flag clear, which is why the stream's check byte is the CRC's high byte
//     (see PkwareCipher.h).
// A failure or cancel in the stream makes READ fail, so zip_close fails and
// libzip discards its temporary file: the target archive stays as it was.
// An exception from a callback of the stream (progress, onStart) is kept by
// the stream (parkedException()) and does not pass through libzip.
//
// Part of the archive engine: only engine files use this header. It names
// libzip's handle by its struct tag and leaves <zip.h> to the .cpp.

#include "base/Status.h"
#include "core/archive/ParallelDeflate.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

struct zip;

namespace PrecompressedSource {

// Bits 1 and 2 of the general-purpose flags of a deflated entry made at
// libdeflate's `deflaterLevel`: 0x2 "maximum" (8 and up), 0 "normal" (3 to 7),
// 0x4 "fast" (0 to 2), as Info-ZIP's zip sets them for its levels.
std::uint16_t LevelFlags(int deflaterLevel);

// Adds an entry `name` (its bytes as stored; `nameFlags` the ZIP_FL_ENC_*
// flag for them) to `za` whose data is `stream` and whose time is `mtime`.
// The source keeps `stream` alive until libzip frees it. Gives the entry's
// index; on failure, libzip's reason, and nothing is added.
Result<std::int64_t> AddEntry(zip* za, const QByteArray& name, std::uint32_t nameFlags,
    std::shared_ptr<TParallelDeflate> stream, std::time_t mtime);

struct AddedFile {
    std::shared_ptr<TParallelDeflate> stream; // ask it after zip_close: finished(), status(), crc()
    std::int64_t index = -1;
    std::uint64_t size = 0; // the file's size as announced to the stream
};

// The file at `path` as entry `name`: its size and modification time, level
// 9 (TParallelDeflate::DeflaterLevel) on every processor the process may use,
// with the check on, encrypted with `password` when given.
// `progress` runs on the zip_close thread. Nothing is read before zip_close.
Result<AddedFile> AddFile(zip* za, const QString& path, const QByteArray& name, std::uint32_t nameFlags,
    const std::optional<QByteArray>& password, TParallelDeflate::Progress progress,
    TParallelDeflate::Options options = {});

} // namespace PrecompressedSource
