#pragma once
// Owning handles for libzip's objects, and libzip's errors in plain words.
// For the archive engine's own files only (its sources and helpers, see
// core/archive/ZipMaster.h): no file outside the engine includes <zip.h>.
//
// An archive handle is discarded when it goes out of scope, so a run that
// fails half-way never writes anything; a run that succeeds closes it
// explicitly with Close().

#include "base/Status.h"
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

// The words for a libzip error: the system's text when the system gave the
// reason, otherwise libzip's own.
inline QString ErrorText(zip_error_t* error)
{
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
        return Platform::SystemErrorText(zip_error_code_system(error));
    return QString::fromUtf8(zip_error_strerror(error));
}

// Writes the archive and releases the handle. On failure the handle stays
// owned (and is discarded later), and the failure's reason is libzip's
// error in words (ErrorText).
inline Status Close(ArchivePtr& archive)
{
    if (zip_close(archive.get()) == 0) {
        archive.release();
        return {};
    }
    return Failure(ErrorText(zip_get_error(archive.get())));
}

// Opens an archive for reading. An archive behind a stub (a self-extractor
// whose offsets were not adjusted for it, as `zip -A` would) is read as
// Info-ZIP unzip and 7-Zip read it: when the end record is found but the
// directory lies exactly the stub's length further on than it says, the
// archive is read as if it began after the stub. The end record that counts
// is the last one whose directory checks out, so a false one in the stub is
// passed over. Fails with libzip's error for the archive as it is
// (ErrorText).
Result<ArchivePtr> OpenForReading(const QString& path);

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
