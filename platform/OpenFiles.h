#pragma once
// Whether another process holds a file open.
//
// The mail program keeps a folder file open while the user views that
// folder. On Windows it opens it without sharing, so a rename of the file
// fails and that failure is the test. On Linux nothing stops a rename of an
// open file, so the open files of the other processes are looked at.

#include <QString>

namespace Platform {

// True when a process other than this one, running as any user, has `path`
// open, as far as this process may see other processes' open files (all of
// them as root; those of its own user otherwise). False when none does, and
// when `path` cannot be looked at.
bool IsOpenByAnotherProcess(const QString& path);

} // namespace Platform
