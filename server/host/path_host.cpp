/*
 * Answers route and steering requests against a world that is available only while it is lent.
 * Routes are handed to the path search through a small read-only adapter, along with the shared
 * expansion pool. Steering does its own work: it aims straight at the target, probes the ground
 * half a block ahead and decides whether the rise there needs a jump. The read guard is held
 * through each call, so the world references and views built from it must not outlive the call.
 */
#include "server/host/path_host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

#include "core/path/search.h"
#include "core/phys/voxel_world.h"
#include "server/world/domain_view.h"

namespace varnok::host {
namespace {

// A rise of more than one cell, with the float slack of a body resting on it.
constexpr double kFreeRise = 1.0000000596046448;

// The upper end is excluded. Callers check this before narrowing block coordinates to 32 bits.
bool in_range(int64_t v) { return v >= -path::kBound && v < path::kBound; }

// The cell column (0 to 2) of a coordinate inside its block; the fraction of
// a negative value counts up from its floor.
int column_of(float v) {
  const float fraction = v - std::floor(v);
  // For -0.25 the floor is -1, the fraction 0.75 and the column 2. The clamp matters for tiny
  // negative values, whose fraction can round up to 1.0 and would give column 3.
  return std::clamp(static_cast<int>(std::floor(fraction * 3.0f)), 0, 2);
}

// The lent world as the route search reads it.
class LentWorld final : public HeldWorld {
 public:
  LentWorld(const world::ServerWorld& world, std::span<const MaterialId> passable)
      : world_(world), passable_(passable) {}

  const ChunkMap* domain_chunks(std::string_view name) const override {
    const world::DomainChunks* chunks = world_.find_domain(name);
    if (chunks == nullptr) return nullptr;
    // Each successful call overwrites the same view, so a pointer from an earlier call then shows
    // the newer domain.
    map_ = world::DomainChunkMap(chunks);
    return &map_;
  }
  std::span<const MaterialId> passable() const override { return passable_; }

 private:
  const world::ServerWorld& world_;
  std::span<const MaterialId> passable_;
  // The view handed out last; it lives as long as this object.
  mutable world::DomainChunkMap map_{nullptr};
};

}  // namespace

Result<std::vector<BlockPos>, PathError> PathHost::find_path(std::string_view domain, script::Point from,
                                                             script::Point to, const PathOptions& options) {
  auto guard = lease_->read();
  // The guard may be good and still hold no world, so both are tested.
  if (!guard.ok() || !**guard) return PathError{PathError::Kind::NoWorld};
  const LentWorld world(***guard, *passable_);
  return path::find_path(&world, *pool_, domain, from, to, options);
}

std::optional<script::SteerStep> PathHost::steer(std::string_view domain, script::Point feet, script::Point target,
                                                 uint32_t clearance) {
  // Capped before the cast: a huge clearance would otherwise turn negative and be treated as a
  // headroom of one.
  const auto headroom = static_cast<int32_t>(std::min<uint32_t>(clearance, INT32_MAX));
  const SteerAnswer answer = next_step(domain, feet, target, headroom);
  if (answer.state == SteerAnswer::NoWorld) return std::nullopt;
  return script::SteerStep{answer.direction, answer.jump, answer.state == SteerAnswer::Arrived};
}

SteerAnswer PathHost::next_step(std::string_view domain, const script::Point& position, const script::Point& target,
                                int32_t headroom) {
  SteerAnswer answer;
  auto guard = lease_->read();
  if (!guard.ok() || !**guard) return answer;
  const world::ServerWorld& world = ***guard;
  const world::DomainChunks* chunks = world.find_domain(domain);

  const double dx = target[0] - position[0];
  const double dz = target[2] - position[2];
  // Compares squares, and leaves the direction at zero. Past this point the length is above
  // `kArrival`, so the divisions below never divide by zero.
  if (dx * dx + dz * dz <= kArrival * kArrival) {
    answer.state = SteerAnswer::Arrived;
    return answer;
  }
  const double length = std::sqrt(dx * dx + dz * dz);
  const double ux = dx / length, uz = dz / length;
  answer.direction = {static_cast<float>(ux), static_cast<float>(uz)};
  answer.state = SteerAnswer::Going;

  // Half a block ahead of the body, at its feet.
  const auto probe_x = static_cast<float>(position[0] + 0.5 * ux);
  const auto probe_z = static_cast<float>(position[2] + 0.5 * uz);
  const auto feet_y = static_cast<float>(position[1]);
  const int64_t px = phys::floor_cell(probe_x), py = phys::floor_cell(feet_y), pz = phys::floor_cell(probe_z);
  // With no terrain to inspect the walker still gets its direction, just no jump.
  if (!in_range(px) || !in_range(py) || !in_range(pz) || chunks == nullptr) return answer;
  const int cx = column_of(probe_x), cz = column_of(probe_z);
  const std::vector<MaterialId>& passable = *passable_;
  const auto solid = [&](MaterialId m) {
    // The binary search relies on `passable` being sorted ascending.
    return m != kAir && !std::binary_search(passable.begin(), passable.end(), m);
  };

  // The top of the highest solid cell in the probe's column, over the feet
  // block and the one above, in cells.
  std::optional<int64_t> surface;
  for (int64_t row = py; row <= py + 1; ++row) {
    const BlockPos block{static_cast<int32_t>(px), static_cast<int32_t>(row), static_cast<int32_t>(pz)};
    const Chunk* chunk = chunks->find(chunk_of(block));
    if (chunk == nullptr) continue;
    const std::optional<BlockStateRef> state = chunk->block_at(block);
    if (!state) continue;
    const BlockCells cells = state->expand();
    for (int k = 2; k >= 0; --k) {
      // The 27 cells of a block run x by 1, y by 3 and z by 9: column (1, 2) at height 2 is cell 1
      // + 18 + 6 = 25.
      if (!solid(cells[static_cast<size_t>(cx + 9 * cz + 3 * k)])) continue;
      // Height of the cell's top face in thirds of a block. The top cell of row 1 gives 3 + 2 + 1
      // = 6, which is y = 2.
      const int64_t s = 3 * row + k + 1;
      surface = std::max(surface.value_or(s), s);
      break;
    }
  }
  if (!surface) return answer;
  // With feet at y = 1, a full block ahead rises 6 - 3 = 3 cells and calls for a jump, while a
  // one-cell lip rises 4 - 3 = 1 and is walked up. Ground below the feet counts as no rise.
  const double rise = std::max(0.0, static_cast<double>(*surface) - 3.0 * position[1]);
  if (rise <= kFreeRise || !in_range(py + 1)) return answer;

  const world::DomainChunkMap map(chunks);
  const std::span<const MaterialId> free(passable);
  const auto open = [&](int64_t y) {
    if (!in_range(y)) return false;
    return path::block_open(&map, free, {static_cast<int32_t>(px), static_cast<int32_t>(y), static_cast<int32_t>(pz)});
  };
  const int32_t room = std::max(headroom, 1);
  for (int32_t i = 0; i < room; ++i) {
    // A headroom of 2 checks the two blocks above the feet block. The first closed one ends the
    // loop, so even a very large headroom stops early.
    if (!open(py + 1 + i)) return answer;
  }
  answer.jump = !open(py);
  return answer;
}

}  // namespace varnok::host
