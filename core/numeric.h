// Small arithmetic every module needs the same way: 32-bit coordinates that
// wrap instead of overflowing, the FNV-1a hash behind stable digests and
// stream names, and the angle of a full turn.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnok {

// a + b wrapping at the edges of the i32 range.
constexpr int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// 64-bit FNV-1a, fed a byte at a time from `kFnvOffset`.
inline constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t fnv1a64_step(uint64_t h, uint8_t byte) { return (h ^ byte) * kFnvPrime; }
constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = kFnvOffset;
  for (char c : bytes) h = fnv1a64_step(h, static_cast<uint8_t>(c));
  return h;
}

// 2π as the nearest float: yaw and pitch wrap at it.
inline constexpr float kFullTurn = 6.2831855f;

}  // namespace varnok
