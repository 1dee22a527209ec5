#pragma once
// Reading one directory entry by entry, as the store walks need it: each
// entry's name, its attribute bits, and whether it is a link. The listing asks
// the system for nothing beyond what its directory read already tells, except
// where an entry's type is unknown or it is a link (then the one look-up that
// says what it is or points to).

#include "platform/FileNames.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace Platform {

// Attribute bits of a directory entry, as the walks' attribute masks count
// them. On systems without such bits, "hidden" is a name starting with ".",
// and read-only, system and archive are never reported.
enum EntryAttribute : int {
    faReadOnly = 1,
    faHidden = 2,
    faSysFile = 4,
    faVolumeID = 8,
    faDirectory = 16,
    faArchive = 32,
    faAnyFile = 63,
};

struct DirectoryEntry {
    DiskName name;
    int attr = 0; // EntryAttribute bits; faDirectory also for a link to a directory
    bool isLink = false; // a symbolic link, junction or other redirection
};

// Where a directory lives: two names of one directory give the same identity.
struct DirectoryIdentity {
    quint64 volume = 0;
    quint64 index = 0;
    friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

class DirectoryScan {
public:
    DirectoryScan();
    ~DirectoryScan();
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    // Starts listing the directory `path` (with or without a trailing
    // separator). False when it does not exist, is no directory or cannot be
    // read; the scan is then closed.
    bool open(const QString& path);
    // Starts listing the entry that `parent`'s last next() returned. Cheaper
    // than open() with the joined path where the system allows it.
    bool openLastEntryOf(const DirectoryScan& parent);
    // The next entry, "." and ".." included where the system lists them.
    // False at the end of the listing or when reading fails.
    bool next(DirectoryEntry& entry);
    // The identity of the directory being listed.
    bool identity(DirectoryIdentity& id) const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Whether the system's file names match without regard to letter case.
bool FileNamesIgnoreCase();

} // namespace Platform
