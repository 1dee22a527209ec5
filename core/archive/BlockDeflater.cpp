#include "core/archive/BlockDeflater.h"

#include "core/archive/ParallelDeflate.h"

#include <algorithm>

#include <libdeflate.h>

static_assert(TParallelDeflate::StrongestLevel < 13, "a compressor for every libdeflate level");

TBlockDeflater::TBlockDeflater(int level, std::uint64_t inputSize, std::size_t blockSize)
    : m_level(level)
    , m_inputSize(inputSize)
    , m_blockSize(blockSize)
    , m_probing(TParallelDeflate::ProbesBlocks(level, inputSize))
{
    if (m_probing) {
        allocate(TParallelDeflate::OptimalLevel);
        allocate(TParallelDeflate::LazyLevel);
        allocate(TParallelDeflate::ProbeLevel);
    } else {
        allocate(TParallelDeflate::DeflaterLevel(level));
    }
}

TBlockDeflater::~TBlockDeflater()
{
    for (libdeflate_compressor* c : m_at)
        if (c)
            libdeflate_free_compressor(c);
}

void TBlockDeflater::allocate(int level)
{
    libdeflate_compressor*& c = m_at[std::size_t(level)];
    if (!c)
        c = libdeflate_alloc_compressor(level);
    m_ready = m_ready && c;
}

std::size_t TBlockDeflater::deflate(std::uint64_t block, const std::uint8_t* data, std::size_t len,
    UninitialisedBytes& out, std::size_t roomAfter) const
{
    libdeflate_compressor* main
        = m_at[std::size_t(TParallelDeflate::BlockLevel(m_level, m_inputSize, m_blockSize, block))];
    libdeflate_compressor* probe = m_probing ? m_at[std::size_t(TParallelDeflate::ProbeLevel)] : nullptr;
    std::size_t bound = libdeflate_deflate_compress_bound(main, len);
    if (probe)
        bound = std::max(bound, libdeflate_deflate_compress_bound(probe, len));
    out.resize(bound + roomAfter);
    std::uint8_t* const to = out.data();
    if (probe && !sampleClearlyCompresses(data, len, to, bound)) {
        const std::size_t made = libdeflate_deflate_compress(probe, data, len, to, bound);
        if (made == 0 || TParallelDeflate::HardlyCompresses(made, len))
            return made;
    }
    return libdeflate_deflate_compress(main, data, len, to, bound);
}

// The probe over the block's first part (see TParallelDeflate::ClearlyCompresses).
bool TBlockDeflater::sampleClearlyCompresses(
    const std::uint8_t* data, std::size_t len, std::uint8_t* scratch, std::size_t room) const
{
    const std::size_t sample = len / TParallelDeflate::ProbeSampleShare;
    if (sample == 0)
        return false;
    const std::size_t made
        = libdeflate_deflate_compress(m_at[std::size_t(TParallelDeflate::ProbeLevel)], data, sample, scratch, room);
    return made != 0 && TParallelDeflate::ClearlyCompresses(made, sample);
}
