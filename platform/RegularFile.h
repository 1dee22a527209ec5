#pragma once
// Whether a path names a regular file that can be read, found out without
// ever waiting: a pipe nobody writes to, a device or a folder is refused at
// once.

#include <QString>

namespace Platform {

enum class FileKind { Missing, Folder, NotRegular, Unreadable, Regular };

// Opens `path` for reading without blocking (a pipe's open would wait for a
// writer) and looks at what was opened. For Unreadable, `reason`, when
// given, receives the system's words.
FileKind ReadableFileKind(const QString& path, QString* reason = nullptr);

} // namespace Platform
