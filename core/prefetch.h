// Starting loads early, so that records about to be read one after another
// wait for memory together rather than in turn. A prefetch never faults: an
// address that is stale or was never valid costs a wasted load at most.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

inline constexpr uintptr_t kCacheLine = 64;

// What a std::map node holds ahead of its entry: the colour and three links.
// Only where prefetches aim depends on it.
inline constexpr size_t kMapNodeLinks = 32;

// Every cache line of the `bytes` from `at` on.
inline void prefetch_lines(const void* at, size_t bytes) {
  const auto from = reinterpret_cast<uintptr_t>(at);
  for (uintptr_t line = from & ~(kCacheLine - 1); line < from + bytes; line += kCacheLine)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// The whole node of a map entry whose address is `entry`.
inline void prefetch_node(uintptr_t entry, size_t entry_bytes) {
  prefetch_lines(reinterpret_cast<const void*>(entry - kMapNodeLinks), kMapNodeLinks + entry_bytes);
}

}  // namespace varnok
