#pragma once
// Making written data durable before the program relies on it.

#include <QString>

class QFileDevice;

namespace Platform {

// Writes Qt's buffer and the system's cache of the open `file` to the disk.
// On failure `reason`, when given, receives the system's words for it.
bool FlushFile(QFileDevice& file, QString* reason = nullptr);

// Makes the names in `folder` durable (a rename into it survives a power
// cut). Best effort: true where the platform has no such step.
bool FlushFolder(const QString& folder);

} // namespace Platform
