/*
 * Answers a request for one chunk's encoded summary from the cheapest source that is still
 * current: summaries waiting for the next save, encodings kept in memory, the stored row, then a
 * rebuild from voxels and fluid. `load_summary` walks that path, and `summary_or_generate` adds
 * generation when it comes back empty. A rebuilt pyramid passes through `save_summaries`, which
 * queues all its levels at once, so a later request for another level is answered from memory.
 * Dirtiness decides both whether a kept answer may be used and whether a new one may be queued.
 */
#include "server/world/summaries.h"

#include <algorithm>

namespace varnok::world {
namespace {

bool valid_level(uint8_t level) { return level >= ChunkSummary::kMinLevel && level <= ChunkSummary::kMaxLevel; }

// A domain the world does not hold counts as clean, so the caller goes on to look in the store.
bool is_dirty(const ServerWorld& world, std::string_view domain, ChunkPos pos) {
  const DomainChunks* d = world.find_domain(domain);
  return d != nullptr && d->is_dirty(pos);
}

// The stored summaries of a chunk whose row or fluid is still with the writer
// are about to be deleted: they describe what the chunk was.
bool stored_summaries_stale(const ServerWorld& world, std::string_view domain, ChunkPos pos) {
  return is_dirty(world, domain, pos) || world.rows_in_flight(domain, pos);
}

}  // namespace

SummaryPyramid summarise_chunk(const Chunk& chunk, const FluidLayer* fluid, const Fluids& fluids,
                               const MaterialTranslation& translation) {
  SummaryPyramid out;
  for (ChunkSummary& summary : lod::build_pyramid(chunk, fluid, fluids)) {
    auto bytes = samples_to_world(translation, summary).encode();
    if (!bytes.ok()) continue;
    // Read before the summary is moved into the pyramid on the next line.
    uint8_t level = summary.level();
    out.push_back({level, std::move(summary), std::move(bytes).value()});
  }
  return out;
}

StoreResult<std::optional<SummaryBytes>> load_summary(ServerWorld& world, std::string_view domain, uint8_t level,
                                                      ChunkPos pos) {
  if (!valid_level(level)) return StoreError::no_such_level(level);
  if (world.sparse_domains().count(domain) != 0) return StoreError::no_voxels(std::string(domain));
  WorldStore& store = world.store();
  // A stored summary of a dirty chunk is stale.
  if (!is_dirty(world, domain, pos)) {
    if (const SummaryPyramid* pending = world.pending().summaries(domain, pos))
      return std::optional<SummaryBytes>(VARNOK_TRY(pick_summary(*pending, level)));
    SummaryCache& written = world.pending().written_summaries();
    if (const SummaryBytes* kept = written.find(domain, pos, level)) return std::optional<SummaryBytes>(*kept);
  }
  // Narrower than the test above: a clean chunk with rows still in flight may be answered from
  // memory, but its stored summary is not read, and it falls through to the rebuild.
  if (!stored_summaries_stale(world, domain, pos)) {
    SummaryCache& written = world.pending().written_summaries();
    auto stored = VARNOK_TRY(
        world.store_calls().timed("load summary", [&] { return store.get_summary(domain, level, pos); }));
    if (stored) {
      auto bytes = samples_to_world(store.translation(), *stored).encode();
      // Only this level was asked for, so a failed encoding is an error here, while
      // `summarise_chunk` just leaves the level out.
      if (!bytes.ok()) return StoreError::summary(pos, std::string(domain), level, bytes.error().to_error());
      written.put(domain, pos, level, bytes.value());
      return std::optional<SummaryBytes>(std::move(bytes).value());
    }
  }
  std::optional<FluidLayer> fluid = VARNOK_TRY(world.load_fluid(domain, pos));
  const FluidLayer* wet = fluid ? &*fluid : nullptr;
  SummaryPyramid pyramid;
  // The store comes last because a resident chunk, or one handed to the writer, can be newer than
  // its stored row.
  if (const Chunk* resident = world.cached_chunk(domain, pos)) {
    pyramid = summarise_chunk(*resident, wet, world.fluid_table(), store.translation());
  } else if (const Chunk* handed = world.chunk_in_flight(domain, pos)) {
    pyramid = summarise_chunk(*handed, wet, world.fluid_table(), store.translation());
  } else {
    auto chunk = VARNOK_TRY(world.store_calls().timed("load chunk", [&] { return store.load_chunk(domain, pos); }));
    if (!chunk) return std::optional<SummaryBytes>{};
    pyramid = summarise_chunk(*chunk, wet, world.fluid_table(), store.translation());
  }
  return std::optional<SummaryBytes>(VARNOK_TRY(save_summaries(world, domain, level, pos, pyramid)));
}

StoreResult<SummaryBytes> pick_summary(const SummaryPyramid& pyramid, uint8_t level) {
  // Searched by number because levels can be missing: if level 2 failed to encode, level 3 sits at
  // index 1.
  auto it = std::find_if(pyramid.begin(), pyramid.end(), [&](const SummaryLevel& l) { return l.level == level; });
  if (it == pyramid.end()) return StoreError::no_such_level(level);
  return it->bytes;
}

StoreResult<SummaryBytes> save_summaries(ServerWorld& world, std::string_view domain, uint8_t level, ChunkPos pos,
                                         const SummaryPyramid& pyramid) {
  // Picked first, so a pyramid without the requested level fails before anything is queued.
  SummaryBytes bytes = VARNOK_TRY(pick_summary(pyramid, level));
  if (is_dirty(world, domain, pos)) return bytes;
  world.pending().put_summaries(domain, pos, pyramid);
  return bytes;
}

StoreResult<SummaryBytes> summary_or_generate(ServerWorld& world, std::string_view domain, uint8_t level,
                                              ChunkPos pos, ChunkGenerator& generator) {
  auto found = VARNOK_TRY(load_summary(world, domain, level, pos));
  if (found) return std::move(*found);
  GeneratedTerrain terrain = generator.generate_with_fluid(domain, world.seed(), pos);
  const FluidLayer* wet = terrain.fluid ? &*terrain.fluid : nullptr;
  SummaryPyramid pyramid = summarise_chunk(terrain.chunk, wet, world.fluid_table(), world.store().translation());
  // Returning here skips `save_summaries`, so the next request finds nothing kept and runs the
  // generator again.
  if (terrain.failed) return pick_summary(pyramid, level);
  return save_summaries(world, domain, level, pos, pyramid);
}

}  // namespace varnok::world
