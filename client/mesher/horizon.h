// Far terrain: a horizon tile (a chunk summary, a coarse cube of material
// samples) meshed into the same faces and fluid vertices as a chunk, so that
// the renderer draws it exactly like one. Samples are lit as under the open
// sky; a summary carries no light.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "client/app/world.h"
#include "client/mesher/formats.h"

namespace varnok::client::mesher {

// Merges a plane of n x n samples (index row * n + column, 0 for no face)
// into rectangles of one material and appends a quad per rectangle, each
// sample standing for s x s cells of slice `slice` of the face's axis. The
// plane is cleared as it is consumed.
void greedy_rects(std::span<MaterialId> plane, uint32_t n, uint32_t s, uint8_t axis, bool positive, uint32_t slice,
                  std::vector<Quad>& out);

// The mesh of the tile at `pos`: solid faces where a sample meets air or
// fluid (every solid face on the tile's boundary), fluid faces where fluid
// meets air inside the tile, and a fluid top on the tile's top boundary
// unless the tile or fluid above continues it. open_sky is every vertex.
ChunkMeshData mesh_horizon_tile(const ClientWorld& world, ChunkPos pos, const HorizonTile& tile);

}  // namespace varnok::client::mesher
