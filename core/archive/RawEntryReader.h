#pragma once
// Opens one entry of an archive for TInflatePipeline: what the pipeline must
// know of it (method, encryption, sizes, CRC, time) from libzip's directory,
// and a Reader over its raw bytes, read once, as they lie in the archive (for
// an encrypted entry: still encrypted, with its header: 12 bytes of the
// traditional kind, or WinZip AES's salt, password check and, after the
// data, its authentication code), through
// zip_fopen_index with ZIP_FL_ENCRYPTED.
//
// The Reader holds the zip_file_t; it runs on the pipeline's reader thread
// while the caller's thread waits, so the zip_t is used by one thread at a
// time. Drop the Reader before zip_close or zip_discard of its archive.
//
// Part of the archive engine: only engine files use this header.

#include "core/archive/InflatePipeline.h"

#include <QString>

#include "base/Status.h"

#include <cstdint>
#include <optional>

struct zip;

namespace RawEntryReader {

struct Opened {
    TInflatePipeline::Entry entry;
    TInflatePipeline::Reader reader;
};

// Entry `index` of `za`, opened for the pipeline; none when its method or
// encryption is one the pipeline does not do (bzip2, LZMA, ...), so the
// caller may let libzip extract that entry its own way. Fails, with libzip's
// reason, when the entry cannot be opened or its directory record is
// incomplete.
Result<std::optional<Opened>> Open(zip* za, std::uint64_t index);

// A reader of entry `index`'s raw bytes at any offset, over an archive
// handle of its own on the file at `archivePath` (opened as
// ZipHandles::OpenForReading opens it), so that several may read side by
// side on threads of their own, each on one thread at a time.
TInflatePipeline::OpenRandom RandomAccess(const QString& archivePath, std::uint64_t index);

// The pipeline's options for entry `index` of the archive at `archivePath`:
// where its map holds the cipher's keys, a way for the group workers to read
// it at any offset.
TInflatePipeline::Options PipelineOptions(
    const QString& archivePath, std::uint64_t index, const TInflatePipeline::Entry& entry);

// Gives `entry` (entry `index` of `za`) the map of its groups of blocks from
// its central directory record, when there is one and it fits the entry. A
// map with sealed keys is taken only for an encrypted entry and only when
// the seal opens with `password` (the key is derived once per call).
void AttachBlockMap(
    zip* za, std::uint64_t index, const std::optional<QByteArray>& password, TInflatePipeline::Entry& entry);

} // namespace RawEntryReader
