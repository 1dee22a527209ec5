// libFuzzer target: an archive's bytes, opened through the archive engine,
// checked and extracted as a restore does it (its first file entry).
#include "FuzzArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzArchive::Initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzArchive::RunOne(data, size);
}
