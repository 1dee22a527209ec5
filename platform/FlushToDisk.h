#pragma once
// Making written data durable before the program relies on it.

#include "app/Status.h"

#include <QString>

class QFileDevice;

namespace Platform {

// Writes Qt's buffer and the system's cache of the open `file` to the disk.
// The failure's reason is the system's words for it.
Status FlushFile(QFileDevice& file);

// Asks the system to start writing the first `length` bytes from `offset`
// of the open `file` to the disk now, without waiting for it: a large file
// written in pieces, each started when it is done, needs little of
// FlushFile() at the end. Qt's buffer is written first. Best effort: nothing
// where the system has no such request.
void StartWriteBack(QFileDevice& file, qint64 offset, qint64 length);

// Makes the names in `folder` durable (a rename into it survives a power
// cut). Best effort: true where the platform has no such step.
bool FlushFolder(const QString& folder);

} // namespace Platform
