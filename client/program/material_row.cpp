/*
 * Turns each placement into a block write and queues them in list order, stopping at the first one
 * the state refuses, so what gets queued is a leading run of the list.
 */
#include "client/program/material_row.h"

#include "server/state/shared_state.h"

namespace varnok::client::program {

void push_block_writes(SharedState& state, const std::vector<std::pair<BlockPos, MaterialId>>& placements) {
  for (const auto& [block, material] : placements) {
    CellWrite write;
    write.kind = CellWriteKind::Block;
    write.material = material;
    write.pos = {block.x, block.y, block.z};
    if (!state.push_mod_cell_write("overworld", write)) return;
  }
}

}  // namespace varnok::client::program
