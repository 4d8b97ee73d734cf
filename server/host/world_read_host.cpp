/*
 * Answers the mods' questions about blocks, surfaces, sight lines and aim from the world held by
 * the lease. Each block query takes a read guard on the lease first and gives up when the guard
 * fails or holds no world, and the guard lives until the answer is built, because chunks and block
 * states are reached by pointer. The players map has its own lock, which is enough for a player's
 * view. Surface and aim queries also take the fluid or entity read lock where they can, and go on
 * without that data where they cannot.
 */
#include "server/host/world_read_host.h"

#include <algorithm>
#include <limits>

#include "core/cells.h"
#include "core/phys/ray.h"
#include "core/table_sine.h"
#include "server/world/domain_view.h"
#include "core/numeric.h"

namespace varnok::host {

namespace {


// The arithmetic shift rounds down, so block -1 is in chunk -1 and not in chunk 0.
ChunkPos chunk_of_block(BlockPos p) { return {p.x >> 4, p.y >> 4, p.z >> 4}; }

// The list must be ascending for the binary search. Without a list nothing is passable.
bool is_passable(const std::vector<MaterialId>* passable, MaterialId m) {
  return passable != nullptr && std::binary_search(passable->begin(), passable->end(), m);
}

// What a downward look sees of one block: its occupancy and the material it
// counts as; none for an empty block.
std::optional<std::pair<uint32_t, MaterialId>> seen_block(const BlockStateRef& state,
                                                          const std::vector<MaterialId>* passable) {
  switch (state.kind) {
    case BlockKind::Uniform:
      if (state.material == 0) return std::nullopt;
      return std::pair(kOccupancyFull, state.material);
    case BlockKind::Partial:
      // A partial block with no occupied cell counts as empty, the same as air.
      if ((state.mask & kOccupancyFull) == 0) return std::nullopt;
      return std::pair(state.mask & kOccupancyFull, state.material);
    case BlockKind::Mixed: {
      uint32_t occupancy = 0;
      std::optional<MaterialId> first;
      // Tracked apart from `first` so that a mixed block counts as passable only when all its
      // filled cells are. With grass in a low cell and stone in a higher one the block counts as
      // stone, while its occupancy still includes the grass cells.
      std::optional<MaterialId> first_solid;
      for (size_t i = 0; i < kCellsPerBlock; ++i) {
        const MaterialId m = (*state.cells)[i];
        if (m == 0) continue;
        occupancy |= 1u << i;
        if (!first) first = m;
        if (!first_solid && !is_passable(passable, m)) first_solid = m;
      }
      if (!first) return std::nullopt;
      return std::pair(occupancy, first_solid.value_or(*first));
    }
  }
  return std::nullopt;
}

}  // namespace

script::Sight WorldReadHost::line_of_sight(std::string_view domain, script::Point from, script::Point to) {
  auto guard = parts_.lease->read();
  // The guard can be fine and still hold no world, which is the case outside a hook call.
  if (!guard.ok() || !**guard) return script::Sight::NoWorld;
  const world::ServerWorld& world = ***guard;
  const world::DomainChunkMap chunks(world.find_domain(domain));
  return phys::sight_line_clear(&chunks, from, to) ? script::Sight::Clear : script::Sight::Blocked;
}

std::optional<script::BlockRead> WorldReadHost::block_at(std::string_view domain, BlockPos pos) {
  auto guard = parts_.lease->read();
  if (!guard.ok() || !**guard) return std::nullopt;
  const Chunk* chunk = (***guard).cached_chunk(domain, chunk_of_block(pos));
  if (chunk == nullptr) return std::nullopt;
  const std::optional<BlockStateRef> state = chunk->block_at(pos);
  if (!state) return std::nullopt;
  script::BlockRead read;
  switch (state->kind) {
    case BlockKind::Uniform:
      read.material = state->material;
      // Material 0 is air, so it reports no occupied cells although the block is uniform.
      read.occupancy = state->material == 0 ? 0 : kOccupancyFull;
      break;
    case BlockKind::Partial:
      read.material = state->material;
      read.occupancy = state->mask & kOccupancyFull;
      break;
    // A mixed block has no single material, so `material` keeps its default and the cells are
    // returned instead.
    case BlockKind::Mixed:
      read.cells = *state->cells;
      read.occupancy = state->cells->occupancy_mask();
      break;
  }
  return read;
}

std::optional<script::SurfaceHit> WorldReadHost::surface_at(std::string_view domain, int32_t x, int32_t z,
                                                            int32_t from, uint32_t depth, bool skip_passable,
                                                            bool skip_fluid) {
  auto guard = parts_.lease->read();
  if (!guard.ok() || !**guard) return std::nullopt;
  const world::DomainChunks* chunks = (***guard).find_domain(domain);

  // The fluid lock is held, for reading, until the answer is made.
  std::optional<RwReadLock<FluidStore>> fluid_lock;
  const DomainFluid* fluid = nullptr;
  if (!skip_fluid && parts_.fluid) {
    // A failed lock or a domain without fluid leaves `fluid` null, and the scan then sees blocks
    // only.
    if (auto read = parts_.fluid->read(); read.ok()) {
      fluid_lock.emplace(std::move(read).value());
      auto it = (*fluid_lock)->domains().find(std::string(domain));
      if (it != (*fluid_lock)->domains().end()) fluid = &it->second;
    }
  }

  const uint32_t rows = std::min(depth, kMaxSurfaceRows);
  // Must come before the next step: `rows - 1` is unsigned and would wrap to 4294967295 for zero
  // rows.
  if (rows == 0) return std::nullopt;
  // Computed in 64 bits and clamped, as a start near the lowest int32 would otherwise run past it.
  // From 15 with 256 rows the last row is -240.
  const int64_t bottom = std::max<int64_t>(int64_t{from} - (rows - 1), std::numeric_limits<int32_t>::min());
  const std::vector<MaterialId>* passable = parts_.passable.get();

  const Chunk* chunk = nullptr;
  std::optional<int32_t> chunk_row;
  // `y` is 64-bit so that the decrement after the lowest int32 row ends the loop instead of
  // overflowing.
  for (int64_t y = from; y >= bottom; --y) {
    const BlockPos pos{x, static_cast<int32_t>(y), z};
    // The chunk is looked up again only when the scan enters another chunk row, once per 16
    // blocks.
    if (!chunk_row || *chunk_row != (pos.y >> 4)) {
      chunk_row = pos.y >> 4;
      chunk = chunks == nullptr ? nullptr : chunks->find(chunk_of_block(pos));
    }
    // The scan never steps over a chunk it cannot see.
    if (chunk == nullptr) return std::nullopt;
    const std::optional<BlockStateRef> state = chunk->block_at(pos);
    if (!state) return std::nullopt;
    const auto seen = seen_block(*state, passable);
    if (!seen) {
      // Fluid is looked for only in empty blocks; a wet one is a hit with material 0 and no
      // occupancy.
      if (fluid != nullptr) {
        const FluidWord word = fluid->fluid_at(pos);
        if (word.is_wet()) return script::SurfaceHit{.y = pos.y, .material = 0, .occupancy = 0, .fluid = word};
      }
      continue;
    }
    if (skip_passable && is_passable(passable, seen->second)) continue;
    return script::SurfaceHit{.y = pos.y, .material = seen->second, .occupancy = seen->first, .fluid = std::nullopt};
  }
  return std::nullopt;
}

std::optional<script::AimHit> WorldReadHost::looking_at(const PlayerUuid& player) {
  if (!parts_.players) return std::nullopt;
  std::string domain;
  PlayerBody body;
  {
    auto players = parts_.players->lock();
    if (!players.ok()) return std::nullopt;
    auto it = (*players)->find(player);
    if (it == (*players)->end()) return std::nullopt;
    domain = it->second.domain;
    body = {it->second.look, it->second.chunk, it->second.body, it->second.eye()};
  }
  auto guard = parts_.lease->read();
  if (!guard.ok() || !**guard) return std::nullopt;
  // Kept outside the branch because the lock must outlive the raw pointer handed to aim. Without
  // it only cells can be hit.
  std::optional<RwReadLock<ServerEntities>> entities;
  if (parts_.entities) {
    if (auto read = parts_.entities->read(); read.ok()) entities.emplace(std::move(read).value());
  }
  const ServerEntities* seen = entities ? &**entities : nullptr;
  // Passing the player as the one to exclude keeps the look from hitting entities that player
  // owns.
  return WorldLease::aim(***guard, seen, domain, body.chunk, body.body, body.eye, body.look[0], body.look[1], player);
}

std::optional<script::PlayerView> WorldReadHost::player_view(const PlayerUuid& player) {
  if (!parts_.players) return std::nullopt;
  auto players = parts_.players->lock();
  if (!players.ok()) return std::nullopt;
  auto it = (*players)->find(player);
  if (it == (*players)->end()) return std::nullopt;
  // The look is stored in turns. Yaw 0 faces +z, a quarter turn of yaw faces -x, and positive
  // pitch looks up. WorldLease::aim builds its ray by the same formula, so the two must change
  // together.
  const float yaw = it->second.look[0] * kFullTurn;
  const float pitch = it->second.look[1] * kFullTurn;
  const float cos_pitch = table_cos(pitch);
  return script::PlayerView{.domain = it->second.domain,
                            .look = {-table_sin(yaw) * cos_pitch, table_sin(pitch), table_cos(yaw) * cos_pitch}};
}

}  // namespace varnok::host
