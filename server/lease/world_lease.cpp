/*
 * Moves one world in and out of a locked slot, and turns world positions into block coordinates.
 * Lending and taking back must alternate, and either panics when the slot is not in the state it
 * expects. Reading hands the lock itself to the caller, who holds the slot until that guard is
 * gone.
 */
#include "server/lease/world_lease.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace varnok {

void WorldLease::lend(world::ServerWorld world) {
  auto guard = slot_.lock();
  if (!guard) panic("the world lease is poisoned");
  if ((*guard)->has_value()) panic("the world was lent while it was already lent");
  (*guard)->emplace(std::move(world));
}

world::ServerWorld WorldLease::take_back() {
  auto guard = slot_.lock();
  if (!guard) panic("the world lease is poisoned");
  Slot& slot = **guard;
  if (!slot) panic("the world was lent and did not come back");
  world::ServerWorld world = std::move(*slot);
  // A moved-from optional still counts as full, so without this reset the next lend would panic.
  slot.reset();
  return world;
}

Result<WorldLease::Guard> WorldLease::read() {
  auto guard = slot_.lock();
  if (!guard) return Error("the world lease is poisoned; the simulation thread panicked");
  return std::move(guard).value();
}

std::optional<BlockPos> WorldLease::position_to_cell(const std::array<double, 3>& position) {
  int32_t block[3];
  for (int a = 0; a < 3; ++a) {
    const double p = position[a];
    if (!std::isfinite(p)) return std::nullopt;
    const auto c = saturating_cast<int32_t>(std::floor(static_cast<float>(p * 0.0625)));
    const auto offset = static_cast<float>((p - 16.0 * c) * 3.0);
    const int64_t b = int64_t{16} * c + saturating_cast<int32_t>(std::floor(offset / 3.0f));
    // The sum needs 64 bits: for 1e12 the chunk saturates at INT32_MAX, and 16 times that no
    // longer fits 32 bits. For -0.1 the chunk is -1 and the offset 47.7, giving -16 + 15 = -1.
    block[a] = static_cast<int32_t>(
        std::clamp<int64_t>(b, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
  return BlockPos{block[0], block[1], block[2]};
}

}  // namespace varnok
