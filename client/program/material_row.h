// The debug row of every material, written straight onto the hosted world.
#pragma once

#include <utility>
#include <vector>

#include "core/material.h"
#include "core/pos.h"

namespace varnok {
class SharedState;
}  // namespace varnok

namespace varnok::client::program {

// Queues a whole-block write per placement in "overworld"; placements past a full queue
// are dropped.
void push_block_writes(SharedState& state, const std::vector<std::pair<BlockPos, MaterialId>>& placements);

}  // namespace varnok::client::program
