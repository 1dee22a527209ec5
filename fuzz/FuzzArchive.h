#pragma once
// One fuzz input: the bytes of an archive file. Written to a file of its
// own, opened through the archive engine, and, as a restore does it, its
// first file entry checked against the restore's size checks and extracted
// into a private folder, which is removed again. Shared by the libFuzzer
// target and by the replay of the seed corpus in the normal test run.

#include <cstddef>
#include <cstdint>

namespace FuzzArchive {

// Once per process, before the first input: application names, a bound on
// file sizes so that a decompression bomb fails quickly instead of filling
// the disk.
void Initialise();

// Runs one input. Returns 0 (as libFuzzer wants) unless the engine broke one
// of its promises, which aborts the process with a message instead.
int RunOne(const std::uint8_t* data, std::size_t size);

} // namespace FuzzArchive
