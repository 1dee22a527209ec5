#pragma once
// Owning handles for libzip's objects, and libzip's errors in plain words.
// For the archive engine's own files only (its sources and helpers, see
// archive/ZipMaster.h): no file outside the engine includes <zip.h>.
//
// An archive handle is discarded when it goes out of scope, so a run that
// fails half-way never writes anything; a run that succeeds closes it
// explicitly with Close().

#include "platform/SystemError.h"

#include <QString>

#include <zip.h>

#include <cstdint>
#include <memory>

namespace ZipHandles {

struct ArchiveDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;

struct EntryClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryClose>;

struct SourceFree {
    void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// Writes the archive and releases the handle. On failure the handle stays
// owned (and is discarded later), and `error` receives libzip's error.
inline bool Close(ArchivePtr& archive, zip_error_t* error = nullptr)
{
    if (zip_close(archive.get()) == 0) {
        archive.release();
        return true;
    }
    if (error)
        zip_error_set(error, zip_error_code_zip(zip_get_error(archive.get())),
            zip_error_code_system(zip_get_error(archive.get())));
    return false;
}

// The words for a libzip error: the system's text when the system gave the
// reason, otherwise libzip's own.
inline QString ErrorText(zip_error_t* error)
{
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return Platform::SystemErrorText(zip_error_code_system(error));
    return QString::fromUtf8(zip_error_strerror(error));
}

// Opens an archive for reading. An archive behind a stub (a self-extractor
// whose offsets were not adjusted for it, as `zip -A` would) is read as
// Info-ZIP unzip and 7-Zip read it: when the end record is found but the
// directory lies exactly the stub's length further on than it says, the
// archive is read as if it began after the stub. `*stubBytes` (when given)
// is then that length, else 0. On failure: null, with libzip's code in
// `*errorCode`.
ArchivePtr OpenForReading(const QString& path, int* errorCode, std::uint64_t* stubBytes = nullptr);

// What an entry is, from its name and the external attributes of the
// system that made it.
enum class EntryKind { File, Directory, Link };
EntryKind KindOf(zip_t* archive, zip_uint64_t index, const QString& name);

inline QString ErrorText(int zipErrorCode)
{
    zip_error_t error;
    zip_error_init_with_code(&error, zipErrorCode);
    QString text = ErrorText(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace ZipHandles
