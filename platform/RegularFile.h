#pragma once
// Whether a path names a regular file that can be read, found out without
// ever waiting: a pipe nobody writes to, a device or a folder is refused at
// once.

#include "base/Status.h"

#include <QString>

namespace Platform {

enum class FileKind { Missing, Folder, NotRegular, Regular };

// Opens `path` for reading without blocking (a pipe's open would wait for a
// writer) and looks at what was opened. Fails, with the system's words, when
// it names a regular file that may not be read.
Result<FileKind> ReadableFileKind(const QString& path);

} // namespace Platform
