#pragma once
// Renaming a file without ever replacing another one.

#include "app/Status.h"

#include <QString>

namespace Platform {

// Gives `from` the path `to` (same file system), as one step where the
// platform allows it. Fails, leaving both names as they were, when `to`
// exists (a dangling link counts), when `from` is held open without delete
// sharing (Windows), or when the folder refuses; the failure's reason is the
// system's words for it.
Status RenameNoReplace(const QString& from, const QString& to);

} // namespace Platform
