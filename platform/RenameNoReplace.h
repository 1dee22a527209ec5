#pragma once
// Renaming a file without ever replacing another one.

#include "base/Status.h"

#include <QString>

namespace Platform {

// Gives `from` the path `to` (same file system), as one step where the
// platform allows it. Fails, leaving both names as they were, when `to`
// exists (a dangling link counts), when `from` is held open without delete
// sharing (Windows), or when the folder refuses; the failure's reason is the
// system's words for it.
Status RenameNoReplace(const QString& from, const QString& to);

// The same for a file the mail program may hold: true when renamed, false
// when the file is held by another process, a failure with the system's
// reason otherwise. On Windows a held file is what makes the rename fail, so
// every failure counts as held there. A POSIX system renames a file whatever
// holds it open (the caller asks IsOpenByAnotherProcess first), so a failure
// there has another cause, such as a folder the user may not write in, and
// is told as such.
Result<bool> RenameUnlessHeld(const QString& from, const QString& to);

} // namespace Platform
