#pragma once
// Visible names for what must not be lost: a set-aside copy that cannot get
// its name back is kept beside the file that took it, and a new file that
// may not replace another takes the first free name. Used by the set-aside,
// by the repair at the next start and by the export; no journal is needed.

#include "base/Status.h"

#include <QString>

#include <functional>

namespace FreeNames {

// The visible name under which a set-aside copy of `originalPath` is kept
// when another file holds that name: "<name> (kept <date>)<extension>" in
// the same folder, with a number after the date when that name is taken too.
QString KeptName(const QString& originalPath, int attempt = 1);

// Gives the set-aside `asidePath` a visible name beside `originalPath`
// (KeptName), never over another file: the new path, or the system's reason
// when the folder refuses.
Result<QString> KeepBeside(const QString& originalPath, const QString& asidePath);

// Renames `from` to the first of `candidate(1)`, `candidate(2)`, ... up to
// `attempts` that no entry holds, never over one: the name it took, or the
// system's reason when the folder refused (a name taken in the meantime only
// moves on to the next).
Result<QString> RenameToFreeName(
    const QString& from, const std::function<QString(int attempt)>& candidate, int attempts);

} // namespace FreeNames
