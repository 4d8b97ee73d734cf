// Dig progress: a block's hardness is the seconds a bare hand needs to break a
// full block, a tool divides it by its speed on that block, and the cells come
// off in proportion to the ticks (50 ms) the player keeps digging.
#pragma once

#include <array>
#include <cstdint>

namespace varnok {

// The held tool's brush, or no dig at all.
inline constexpr uint8_t kBrushBlock = 0;
inline constexpr uint8_t kBrushSubnode = 1;
inline constexpr uint8_t kBrushWhole = 2;
inline constexpr uint8_t kBrushNone = 255;

// One player's dig in progress.
struct DigProgress {
  std::array<int32_t, 3> target{};  // the cell under the crosshair, world cell coordinates
  uint32_t ticks = 0;               // ticks advanced so far, at most `needed`
  uint32_t done = 0;                // cells already taken off
  uint32_t total = 0;               // cells this dig removes, fixed by its first counted advance
  uint32_t needed = 1;              // ticks the whole dig takes, at least 1
  uint8_t brush = kBrushNone;

  // A new dig at `target` with the tool's brush.
  static DigProgress start(std::array<int32_t, 3> target, uint8_t brush);

  // One tick of digging with the hardness that applies (seconds), the tool's
  // speed on the block and the cells the dig removes; answers the cells that
  // come off this tick.
  uint32_t advance(float hardness, float speed, uint32_t cells);

  // The crosshair moved or the tool changed: a dig elsewhere starts over.
  // Answers true when a dig that had begun (ticks not 0) was reset. With the
  // "whole" brush, another cell of the same block keeps the dig.
  bool retarget(std::array<int32_t, 3> target, uint8_t brush);

  friend bool operator==(const DigProgress&, const DigProgress&) = default;
};

// Ticks a dig of hardness h (seconds) at speed s takes: the ceiling of h × 20 / s
// when that is finite and over 1, else 1.
uint32_t ticks_needed(float hardness, float speed);

}  // namespace varnok
