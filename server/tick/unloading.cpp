/*
 * Takes chunks that no player is near out of memory in small batches, together with the mobs,
 * fluid and light held for them. When the tick number divides by 20, the queue in the world parts
 * is rebuilt from player positions and resident chunks; ticks in between work through what is left
 * of it. Mob rows are taken out under the store locks but written after those are released, and
 * rows that could not be written go back into the entity store.
 */
#include "server/tick/unloading.h"

#include <algorithm>
#include <optional>

#include "core/log.h"
#include "core/persist/error_line.h"
#include "server/entity/entity_save.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

void rebuild_candidates(TickContext& ctx, TickFrame& frame, WorldParts& parts) {
  parts.unload_queue.clear();
  const uint8_t horizontal = unload_reach(ctx.shared.tables.view_distance);
  const uint8_t vertical = unload_reach(ctx.shared.tables.vertical_view_distance);
  const std::vector<std::pair<std::string, ChunkPos>> players = ctx.shared.player_summaries();
  const world::ServerWorld& world = frame.the_world();
  for (const std::string& domain : world.loaded_domains()) {
    // With no player in this domain the list stays empty, so every resident chunk of the domain is
    // queued.
    std::vector<ChunkPos> near;
    for (const auto& [d, chunk] : players)
      if (d == domain) near.push_back(chunk);
    for (ChunkPos c : world.loaded_chunks(domain)) {
      const bool kept =
          std::any_of(near.begin(), near.end(), [&](ChunkPos p) { return within_reach(c, p, horizontal, vertical); });
      if (!kept) parts.unload_queue.push_back({domain, c});
    }
  }
}

// Fluid that changed since the last fluid save lives only in memory: its
// chunk stays until the save has written it.
bool fluid_unsaved(FluidStore& fluids, const std::string& domain, ChunkPos pos) {
  // No fluid state for the domain means there is no change to lose.
  DomainFluid* fluid = fluids.find(domain);
  return fluid != nullptr && fluid->fluid_changed.count(pos) != 0;
}

}  // namespace

bool within_reach(ChunkPos chunk, ChunkPos player, uint8_t horizontal, uint8_t vertical) {
  // Widened before subtracting: INT32_MAX minus INT32_MIN does not fit 32 bits.
  const int64_t dx = int64_t{chunk.x} - player.x;
  const int64_t dy = int64_t{chunk.y} - player.y;
  const int64_t dz = int64_t{chunk.z} - player.z;
  const int64_t h = horizontal;
  auto abs = [](int64_t v) { return v < 0 ? -v : v; };
  // Past the radius on one axis is out of the disc; within it the squares are small.
  if (abs(dy) > vertical || abs(dx) > h || abs(dz) > h) return false;
  // For a radius of 10, offsets 6 and 8 give 100 and stay; 7 and 8 give 113 and do not.
  return dx * dx + dz * dz <= h * h;
}

// The sum is an int, so 255 gives 257 and is capped, where 8 bits would wrap to 1.
uint8_t unload_reach(uint8_t view_distance) { return static_cast<uint8_t>(std::min(view_distance + 2, 255)); }

void unload_phase(TickContext& ctx, TickFrame& frame) {
  if (ctx.parts == nullptr) return;
  WorldParts& parts = *ctx.parts;
  world::ServerWorld& world = frame.the_world();
  if (frame.tick % 20 == 0) rebuild_candidates(ctx, frame, parts);

  if (!parts.unload_queue.empty()) {
    std::vector<ChunkEntityRows> mobs;
    uint64_t unloaded = 0;
    {
      auto entities = must_lock(parts.entities.write(), "entity lock");
      auto fluids = must_lock(parts.fluid.write(), "fluid lock");
      auto light = must_lock(parts.light.write(), "lighting lock");
      while (unloaded < kUnloadsPerTick && !parts.unload_queue.empty()) {
        UnloadCandidate next = std::move(parts.unload_queue.front());
        parts.unload_queue.pop_front();
        // Asked before unloading, because the layer is erased below. A skipped candidate does not
        // use up the tick's quota and returns with the next rebuild if it still qualifies.
        if (fluid_unsaved(*fluids, next.domain, next.pos)) continue;
        if (!world.unload_chunk(next.domain, next.pos)) continue;
        if (auto taken = entities->take_chunk_entities(next.domain, next.pos))
          mobs.push_back({next.domain, next.pos, std::move(*taken)});
        if (DomainFluid* fluid = fluids->find(next.domain)) {
          fluid->layers.erase(next.pos);
          // While this mark stands, `load_stored_fluid` returns early, so a chunk coming back
          // would miss its stored fluid.
          fluid->fluid_loaded.erase(next.pos);
        }
        if (light->find(next.domain) != nullptr) light->for_domain(next.domain).layers().erase(next.pos);
        ++unloaded;
      }
    }
    if (!mobs.empty()) {
      std::vector<size_t> unwritten;
      auto saved = handle::save_entities(world, mobs, &unwritten);
      if (!saved.ok()) {
        log::error(kTarget, "could not save the mobs of unloaded chunks; keeping them: " + store_error_line(saved.error()));
        std::vector<ChunkEntityRows> keep;
        // The indexes point into `mobs`; only these rows go back.
        for (size_t i : unwritten) keep.push_back(std::move(mobs[i]));
        auto entities = must_lock(parts.entities.write(), "entity lock");
        entities->put_back(std::move(keep));
      }
    }
    ctx.memory.chunks_unloaded.fetch_add(unloaded);
  }

  uint64_t loaded = 0;
  for (const std::string& domain : world.loaded_domains())
    if (const world::DomainChunks* chunks = world.find_domain(domain)) loaded += chunks->chunks.size();
  ctx.memory.chunks_loaded.store(loaded);
}

}  // namespace varnok::tick
