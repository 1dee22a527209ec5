#pragma once
// Reads `length` bytes at `offset` of an open file in one call, without
// moving the file's position: false when fewer bytes could be read.

#include <cstddef>
#include <cstdint>

class QFileDevice;

namespace Platform {

bool ReadAt(QFileDevice& file, std::uint64_t offset, void* out, std::size_t length);

// The same through the system's own handle: a file descriptor on POSIX, a
// HANDLE on Windows.
bool ReadAtHandle(std::intptr_t handle, std::uint64_t offset, void* out, std::size_t length);

} // namespace Platform
