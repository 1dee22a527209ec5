#pragma once
// A byte vector whose resize() leaves the new bytes as they are instead of
// zeroing them: for buffers that are written before they are read. Besides
// the time the zeroing takes, pages of a large buffer that are never written
// (the part of a compressor's worst-case room that the output does not need)
// then never take memory.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept { }

    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using UninitialisedBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
