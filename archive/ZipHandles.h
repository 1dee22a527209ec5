#pragma once
// Owning handles for libzip's objects, and libzip's errors in plain words.
// For the archive engine's own files only (archive/ZipMaster.cpp,
// archive/ZipMaster_extract.cpp): no other file of the program includes
// <zip.h>.
//
// An archive handle is discarded when it goes out of scope, so a run that
// fails half-way never writes anything; a run that succeeds closes it
// explicitly with Close().

#include "platform/SystemError.h"

#include <QString>

#include <zip.h>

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

inline QString ErrorText(int zipErrorCode)
{
    zip_error_t error;
    zip_error_init_with_code(&error, zipErrorCode);
    QString text = ErrorText(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace ZipHandles
