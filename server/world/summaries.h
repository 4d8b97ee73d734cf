// Distant terrain: the summary pyramid of a chunk (levels 1 to 5), found in
// the store when a current one is stored, else built from the resident or
// stored chunk, or from a chunk generated only for that purpose. Summaries of
// a dirty chunk are built but never stored: the stored chunk they would
// describe is about to change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/lod.h"
#include "core/persist/store.h"
#include "server/world/server_world.h"
#include "server/world/summary_pyramid.h"

namespace varnok::world {

using SummaryBytes = std::vector<uint8_t>;

// Pure: generation workers call it with their own copies of the fluid table
// and the translation. A level whose encoding fails is left out.
SummaryPyramid summarise_chunk(const Chunk& chunk, const FluidLayer* fluid, const Fluids& fluids,
                               const MaterialTranslation& translation);

// The level's bytes; none when the chunk exists nowhere (no stored summary,
// not resident, not stored). A stored chunk is read, not made resident.
StoreResult<std::optional<SummaryBytes>> load_summary(ServerWorld& world, std::string_view domain, uint8_t level,
                                                      ChunkPos pos);

// The requested level's bytes from a pyramid, storing nothing.
StoreResult<SummaryBytes> pick_summary(const SummaryPyramid& pyramid, uint8_t level);

// The requested level's bytes; the whole pyramid is stored unless the chunk
// is dirty, by the next save: until then it is answered from memory.
StoreResult<SummaryBytes> save_summaries(ServerWorld& world, std::string_view domain, uint8_t level, ChunkPos pos,
                                         const SummaryPyramid& pyramid);

// As `load_summary`, generating the chunk (without keeping it) when it
// exists nowhere. Air standing in for a failed generation is served but not
// stored, so distant terrain heals once the generator works again.
StoreResult<SummaryBytes> summary_or_generate(ServerWorld& world, std::string_view domain, uint8_t level,
                                              ChunkPos pos, ChunkGenerator& generator);

}  // namespace varnok::world
