/*
 * Turns hardness and tool speed into a tick count and hands out a dig's cells over those ticks.
 * advance is called once per tick; it recomputes the ticks needed, so a changed speed takes effect
 * midway, and releases the cells that have fallen due. retarget decides whether a new cell or
 * brush keeps that progress or clears it.
 */
#include "core/inventory/dig.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnok {

namespace {

int32_t block_of(int32_t cell) {
  // Floor division by 3: cells -1..-3 lie in block -1.
  return cell >= 0 ? cell / 3 : -((-static_cast<int64_t>(cell) + 2) / 3);
}

}  // namespace

DigProgress DigProgress::start(std::array<int32_t, 3> target, uint8_t brush) {
  DigProgress dig;
  dig.target = target;
  dig.brush = brush;
  return dig;
}

uint32_t ticks_needed(float hardness, float speed) {
  float t = hardness * 20.0f / speed;
  // Written as a negated comparison so that NaN, as from 0 / 0, also ends up at one tick.
  if (!(t > 1.0f) || !std::isfinite(t)) return 1;
  double ceiling = std::ceil(static_cast<double>(t));
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return static_cast<uint32_t>(std::min(ceiling, kMax));
}

uint32_t DigProgress::advance(float hardness, float speed, uint32_t cells) {
  if (cells == 0) {
    needed = ticks_needed(hardness, speed);
    return 0;
  }
  if (total == 0) total = cells;
  float h = hardness;
  // A block brush on a partly filled block needs only the share of the time.
  if (brush == kBrushBlock) h = hardness * static_cast<float>(total) / 27.0f;
  needed = ticks_needed(h, speed);
  if (done >= total) return 0;
  if (ticks < needed) ++ticks;
  uint32_t due = ticks < needed
                     ? static_cast<uint32_t>(static_cast<uint64_t>(total) * ticks / needed)
                     : total;
  uint32_t taken = std::min(total - done, due > done ? due - done : 0u);
  done += taken;
  return taken;
}

bool DigProgress::retarget(std::array<int32_t, 3> new_target, uint8_t new_brush) {
  if (new_target == target && new_brush == brush) return false;
  // Only the old brush is asked, and the stored target and brush stay as they were.
  if (brush == kBrushWhole && block_of(new_target[0]) == block_of(target[0]) &&
      block_of(new_target[1]) == block_of(target[1]) && block_of(new_target[2]) == block_of(target[2])) {
    return false;
  }
  bool had_begun = ticks != 0;
  target = new_target;
  brush = new_brush;
  ticks = 0;
  done = 0;
  total = 0;
  return had_begun;
}

}  // namespace varnok
