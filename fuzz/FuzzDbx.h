#pragma once
// One fuzz input: the bytes of a folder file, read by the folder-file reader
// and exported to two mailbox streams that go nowhere. Shared by the
// libFuzzer target and the replay of its seeds in the normal test run.

#include <cstddef>
#include <cstdint>

namespace FuzzDbx {

// Runs one input. Returns 0 unless the reader broke one of its promises
// (every message framed, no more text than the file holds, the counts
// matching what was written), which aborts with a message instead.
int RunOne(const std::uint8_t* data, std::size_t size);

} // namespace FuzzDbx
