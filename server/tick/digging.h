// The tick's digging rules: how long a block takes to dig, and whether a
// dig's target lies within the digger's reach.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "core/cells.h"
#include "core/pos.h"

namespace varnok::tick {

// Hardness (seconds for a full block with a bare hand), then dominance.
using BlockRules = std::map<MaterialId, std::pair<float, float>>;

// Squared reach in cells (18.5 cells from the eye to the cell's centre).
inline constexpr double kDigReachSquared = 342.25;

// Seconds the block takes to dig with a bare hand. A mix is the inverse of
// the dominance-weighted mean rate, so a soft part breaks a block faster and a
// dominant material pulls the time towards its own hardness.
float sum_cell_properties(const BlockRules& rules, const BlockStateRef& block);

// Seconds a single cell of `material` takes (a cell is 2/27 of a block's work).
float subnode_seconds(const BlockRules& rules, MaterialId material);

// Whether the centre of `cell` is within reach of an eye at `offset` cells
// inside `chunk`; a distance that is not a number is out of reach.
bool in_reach(ChunkPos chunk, const std::array<float, 3>& offset, const std::array<int32_t, 3>& cell);

// Whether a cell's chunk lies inside the world's edge. A client may name any
// cell; one beyond the edge must never make the tick load or generate a chunk.
bool inside_world(const std::array<int32_t, 3>& cell);

}  // namespace varnok::tick
