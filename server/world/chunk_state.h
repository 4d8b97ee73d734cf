// Loading everything a client needs about one chunk into one answer: the
// chunk made resident (loaded or generated), its stored fluid brought into
// the domain's fluid state, its light computed and sent to the watchers of
// every chunk whose light changed, and its fog and tint.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/light.h"
#include "server/fluid/store.h"
#include "server/world/chunk_request.h"
#include "server/world/lit_alone.h"
#include "server/world/rw_guarded.h"
#include "server/world/server_world.h"
#include "server/world/serving_stats.h"

namespace varnok::world {

// The chunk's look: what the mods' tint and fog hooks give it.
struct ChunkLook {
  Tint tint;
  std::optional<wire::ChunkFog> fog;
};

// What serving works with on the simulation thread. The light lock is taken
// before the fluid lock whenever both are held.
struct ServingContext {
  ServerWorld& world;
  // The simulation's own generator: chunks the store lacks, and the look.
  ChunkGenerator& generator;
  RwGuarded<LightStores>& light;
  RwGuarded<FluidStore>& fluid;
  // Raised once for every chunk relit.
  std::atomic<uint64_t>& relights;
  ChunkWatchers& watchers;
  // Whether a block near chunk `pos` (in it or within two blocks of it)
  // changed in this tick and waits for its light: the light around is not
  // settled there. Unset: nowhere.
  std::function<bool(std::string_view domain, ChunkPos pos)> unsettled_near = {};
};

// Answers a whole-chunk request through its reply: none when the chunk cannot
// be made resident or encoded. A look the caller already has (a generation
// worker's) is used as it is; otherwise the generator is asked. The chunk's
// light alone, when a worker worked it out for the chunk now resident, is
// built on where it fits and the light around is settled.
void load_chunk_state(ServingContext& ctx, ChunkRequest request, std::optional<ChunkLook> look,
                      ChunkServingStats& stats, std::optional<LitAlone> alone = std::nullopt);

// Lights one resident chunk into its domain's light store; the chunks whose
// light changed. The caller holds the lighting lock for writing and the fluid
// lock for reading; `fluid` is null in a domain without fluid.
ChangedSet relight_chunk(LightStore& light, const ServerWorld& world, std::string_view domain, ChunkPos pos,
                         const DomainFluid* fluid);

// Lights one resident chunk not lit yet from its light alone, under the same
// locks as `relight_chunk`; none, with nothing changed, where that cannot
// serve (light::relight_with_alone).
std::optional<ChangedSet> relight_from_alone(LightStore& light, const ServerWorld& world, std::string_view domain,
                                             ChunkPos pos, const DomainFluid* fluid, LightLayer alone);

// Relights around one block whose content changed, under the same locks as
// `relight_chunk`; the chunks whose light changed.
ChangedSet relight_block(LightStore& light, const ServerWorld& world, std::string_view domain, BlockPos pos,
                         const DomainFluid* fluid);

// Brings a chunk's stored fluid into its domain's fluid state unless that was
// done; a failed read leaves it out, so a later call tries again.
void load_stored_fluid(ServerWorld& world, DomainFluid& fluid, const std::string& domain, ChunkPos pos);

// Sends the light of every chunk of `changed` that has a layer, in order, to
// the watchers of that chunk.
void broadcast_chunk_light(ChunkWatchers& watchers, std::string_view domain, const LightStore& light,
                           const ChangedSet& changed);

}  // namespace varnok::world
