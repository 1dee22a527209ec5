// libFuzzer target: a folder file's bytes, read and exported to mailboxes.
#include "FuzzDbx.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzDbx::RunOne(data, size);
}
