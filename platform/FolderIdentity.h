#pragma once
// Which folder a path names now, as the file system knows it: a folder that
// was renamed keeps its identity, a new one made under the old name has
// another.

#include <QString>

namespace Platform {

// "<volume>:<index>" of the folder at `path` (the device and inode
// elsewhere); empty when there is none or it cannot be looked at.
QString FolderIdentity(const QString& path);

// The same for a file (a link itself, not what it names): a file keeps it
// through a rename in its volume.
QString FileIdentity(const QString& path);

} // namespace Platform
