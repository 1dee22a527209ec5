#pragma once
// Whether another process holds a file open.
//
// The mail program keeps a folder file open while the user views that
// folder. On Windows it opens it without sharing, so a rename of the file
// fails and that failure is the test. On Linux nothing stops a rename of an
// open file, so the open files of the user's other processes are looked at.

#include <QString>

namespace Platform {

// True when a process other than this one, running as the same user, has
// `path` open. False when nobody does, and when `path` cannot be looked at.
bool IsOpenByAnotherProcess(const QString& path);

} // namespace Platform
