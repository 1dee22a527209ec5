#pragma once
// Whether a path names a regular file that can be read, found out without
// ever waiting: a pipe nobody writes to, a device or a folder is refused at
// once.

#include "base/Status.h"

#include <QString>

class QFile;

namespace Platform {

enum class FileKind { Missing, Folder, NotRegular, Regular };

// Opens `path` for reading without blocking (a pipe's open would wait for a
// writer) and looks at what was opened. Fails, with the system's words, when
// it names a regular file that may not be read.
Result<FileKind> ReadableFileKind(const QString& path);

// Opens `path` read-only and unbuffered into `file` only when it names a
// regular file, never waiting: what is not one (a pipe, a device, a folder)
// is looked at but not opened, and one that turns into such between the
// look and the open is let go at once. The failure's reason is the system's
// words, or says that it is no file.
Status OpenRegularFileForReading(QFile& file, const QString& path);

} // namespace Platform
