#pragma once
// Renaming a file without ever replacing another one.

#include <QString>

namespace Platform {

// Gives `from` the path `to` (same file system), as one step where the
// platform allows it. Fails, leaving both names as they were, when `to`
// exists (a dangling link counts), when `from` is held open without delete
// sharing (Windows), or when the folder refuses. On failure `reason`, when
// given, receives the system's words for it.
bool RenameNoReplace(const QString& from, const QString& to, QString* reason = nullptr);

} // namespace Platform
