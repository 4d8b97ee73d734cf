// A new chunk's light in two halves. Off the simulation thread, the light the
// chunk gives itself standing alone: sky light down from its top and the light
// of its emitters, spread inside it. When the chunk becomes resident, only
// what crosses its six faces from and to the lit chunks around it.
//
// Light spreads by raising each block to the brightest of what its sources
// give it, and every step is monotone (more light in never gives less light
// out), so the light a pass ends with does not depend on the order in which
// light arrives. The chunk's light alone is light the whole world would give
// it too; the simulation thread then only has to spread what that adds to or
// takes from the world, and ends with exactly the light light::relight_region
// gives in one pass.
#pragma once

#include <optional>
#include <string_view>

#include "core/light.h"

namespace varnok::light {

// The light `chunk` gives itself with no other chunk resident, worked out
// with `scratch`'s tables (scratch holds no layer afterwards; its buffers are
// kept for the next chunk); `fluids` sees the chunk's own fluid. None for a
// chunk that solid_and_dark lights without a pass.
std::optional<LightLayer> light_alone(LightStore& scratch, const Chunk& chunk, const FluidLightView& fluids);

// Lights chunk `c`, resident and not lit yet, from `alone`: its light alone
// as light_alone gave it for the same blocks, fluid and tables. The light
// around must be settled, as every pass leaves it: no block changed since
// it was last lit. Leaves the light and returns the changed chunks
// relight_region would. None, with
// nothing changed, where `alone` cannot serve: the chunk is lit already or
// shortcut as solid and dark, or a resident chunk above keeps full sun from
// part of its top; relight_region lights it then.
std::optional<ChangedSet> relight_with_alone(LightStore& store, std::string_view domain, const ResidentChunks& world,
                                             ChunkPos c, const FluidLightView& fluids, LightLayer alone);

}  // namespace varnok::light
