#pragma once
// One worker's compressors for the blocks of one run: a compressor for each
// level the run's blocks take (TParallelDeflate::BlockLevel), and the
// probe's when blocks are probed. libdeflate's optimal parse holds about
// 7 MiB of parser state, its other levels a few hundred KiB. The output of a
// block depends on its place and bytes only, never on what the compressor
// did before.

#include "core/archive/UninitialisedBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;

class TBlockDeflater {
public:
    // `level`: the ZIP level asked (0-9); `inputSize`: the whole input's,
    // cut into blocks of `blockSize`.
    TBlockDeflater(int level, std::uint64_t inputSize, std::size_t blockSize);
    ~TBlockDeflater();
    TBlockDeflater(const TBlockDeflater&) = delete;
    TBlockDeflater& operator=(const TBlockDeflater&) = delete;
    bool ready() const { return m_ready; } // false: out of memory

    // Block number `block` of the input, deflated into `out`, which is
    // sized to the compressors' worst case plus `roomAfter` bytes: the
    // probe's output when the block hardly compresses, else its level's.
    // Gives the compressed size (0: the compressor failed); `out` keeps its
    // size.
    std::size_t deflate(std::uint64_t block, const std::uint8_t* data, std::size_t len, UninitialisedBytes& out,
        std::size_t roomAfter) const;

private:
    bool sampleClearlyCompresses(
        const std::uint8_t* data, std::size_t len, std::uint8_t* scratch, std::size_t room) const;
    void allocate(int level);

    const int m_level;
    const std::uint64_t m_inputSize;
    const std::size_t m_blockSize;
    const bool m_probing;
    bool m_ready = true;
    std::array<libdeflate_compressor*, 13> m_at {}; // by libdeflate level
};
