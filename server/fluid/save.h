// Writing changed fluid back to the world database: one transaction and one
// timed store call per domain.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/persist/store.h"
#include "server/fluid/store.h"
#include "server/world/server_world.h"

namespace varnok::handle {

// Writes each entry's layer, or deletes the chunk's row when it is dry, and
// drops the chunk's stored summaries; domains go in byte order of their names.
// Gives the chunks written. On a failure the domains before the failing one
// stay committed and the rest is not written; `unwritten`, when given,
// receives every entry that did not reach the database so the caller can mark
// those chunks changed again.
StoreResult<uint64_t> save_fluid(world::ServerWorld& world, std::span<const ChangedLayer> entries,
                                 std::vector<ChangedLayer>* unwritten = nullptr);

// The running save: each domain's rows go to the world's store writer (or are
// written at once without one) as one write. `failed` runs on the simulation
// thread for each domain whose write failed, with its entries, so the caller
// can report them and mark those chunks changed again.
using FluidSaveFailed = std::function<void(const StoreError&, std::vector<ChangedLayer> unwritten)>;
void queue_fluid(world::ServerWorld& world, std::vector<ChangedLayer> entries, FluidSaveFailed failed);

}  // namespace varnok::handle
