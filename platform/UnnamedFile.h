#pragma once
// A temporary file that has no name in any folder, or none for longer than it
// takes to drop it: only this process can reach it, through its handle, and
// the system frees it when the handle is closed or the process ends, however
// it ends. Readable and writable by its owner only. For bytes too many to
// keep in memory that must leave nothing behind.
//
// POSIX: opened with O_TMPFILE where the system and the folder's file system
// have it; else made under a random name and unlinked at once. Windows: made
// with FILE_FLAG_DELETE_ON_CLOSE and FILE_ATTRIBUTE_TEMPORARY, shared with
// no one.

#include "base/Status.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform {

class UnnamedFile {
public:
    // A new empty file on the file system of `folder`; fails, with the
    // system's words, when the system refuses.
    static Result<std::unique_ptr<UnnamedFile>> Create(const QString& folder);
    // The same the way Create() takes where the system has no file without
    // a name: one made under a random name and dropped at once. On Windows
    // the same as Create().
    static Result<std::unique_ptr<UnnamedFile>> CreateNamedThenDropped(const QString& folder);
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // All or nothing; both may be called from different threads at once.
    Status writeAt(std::uint64_t offset, const void* data, std::size_t length);
    bool readAt(std::uint64_t offset, void* out, std::size_t length);

    // The system's handle (a file descriptor, or a HANDLE), for a look at
    // what lies on disk.
    std::intptr_t nativeHandle() const { return m_handle; }

private:
    explicit UnnamedFile(std::intptr_t handle)
        : m_handle(handle)
    {
    }
    std::intptr_t m_handle;
};

} // namespace Platform
