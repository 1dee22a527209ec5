#pragma once
// Asks the system to start writing a file's changed pages to disk now,
// without waiting for it, so that a flush at the end has little left to do.
// Where the system has no such request, nothing happens.

#include <cstdint>

class QFileDevice;

namespace Platform {

void StartWriteback(QFileDevice& file, std::uint64_t offset, std::uint64_t length);

} // namespace Platform
