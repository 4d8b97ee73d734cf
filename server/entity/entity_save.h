// Writing the server's entities to the `entities` table, and bringing stored
// entities in. A dirty chunk's save replaces every stored row of that chunk,
// one transaction and one timed store call ("save entities") per domain.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/persist/store.h"
#include "server/entity/server_entities.h"
#include "server/world/server_world.h"

namespace varnok::handle {

// Rewrites the rows of each chunk with its entities (version 4), domains in
// byte order. Answers the number of rows inserted. A failure stops at its
// domain (earlier domains stay written); with `unwritten` given, the indices
// of the rows that were not written are put there.
StoreResult<uint64_t> save_entities(world::ServerWorld& world, std::span<const ChunkEntityRows> rows,
                                    std::vector<size_t>* unwritten = nullptr);

// Reads a chunk's stored entities ("load entities") and adopts them.
StoreResult<void> load_chunk_entities(world::ServerWorld& world, ServerEntities& entities, std::string_view domain,
                                      ChunkPos chunk);

// The save phase's entity write: first brings in the stored entities of
// every chunk that changed before they were in memory, then saves every
// dirty chunk. Chunks that were not written are marked dirty again.
StoreResult<uint64_t> save_dirty_entities(world::ServerWorld& world, ServerEntities& entities);

// Saves the entities taken out of unloading chunks; those not written are
// put back into memory, dirty, for a later save.
StoreResult<uint64_t> save_taken_entities(world::ServerWorld& world, ServerEntities& entities,
                                          std::vector<ChunkEntityRows> rows);

}  // namespace varnok::handle
