/*
 * Picks blocks at random in resident overworld chunks, then tells the mods about them and the
 * tick's other events. The picking reads the frame's world before it is lent; every hook call runs
 * between lend and take_back. Paused random ticks go first, then new ones, joins, moves and the
 * tick itself, and mods that fail in one step are disabled before the next.
 */
#include "server/tick/random_ticks.h"

#include <algorithm>

#include "core/block.h"
#include "core/chunk.h"
#include "core/domain.h"
#include "core/script/mod_vm.h"
#include "server/tick/mod_failures.h"
#include "server/world/tick_hooks.h"

namespace varnok::tick {

std::vector<RandomTickBlock> choose_random_tick_blocks(const world::ServerWorld& world,
                                                       std::span<const MaterialId> materials, uint64_t tick,
                                                       std::optional<ChunkPos>& after) {
  std::vector<RandomTickBlock> chosen;
  if (materials.empty()) return chosen;
  for (ChunkPos pos : world.resident_round(kOverworld, after, kRandomTickChunks)) {
    // The cursor moves before the chunk is looked up, so a position without a cached chunk still
    // counts as visited.
    after = pos;
    const Chunk* chunk = world.cached_chunk(kOverworld, pos);
    if (chunk == nullptr) continue;
    for (BlockPos block : random_tick_blocks(world.seed(), pos, tick)) {
      std::optional<BlockStateRef> state = chunk->block_at(block);
      // Material 0 and mixed blocks are passed over even when a cell holds a listed material;
      // partial blocks go on to the search.
      if (!state || state->kind == BlockKind::Mixed || state->material == 0) continue;
      if (std::binary_search(materials.begin(), materials.end(), state->material)) {
        chosen.push_back({block, state->material});
      }
    }
  }
  return chosen;
}

void run_random_ticks_and_player_hooks(TickContext& ctx, TickFrame& frame) {
  const std::vector<RandomTickBlock> blocks =
      choose_random_tick_blocks(frame.the_world(), ctx.random_tick_materials, frame.tick, ctx.memory.random_ticks_after);

  lend(ctx, frame);
  script::ModVm* vm = hook_vm(ctx);
  // The random ticks paused in earlier ticks go on first, whether or not
  // their materials come up again.
  if (vm != nullptr) disable_failed_mods(vm->go_on_random_ticks().failures, "mod disabled after a random_tick failure: ");
  for (const RandomTickBlock& b : blocks) {
    // Without a VM the loops stop at once, but control still reaches take_back, which must match
    // the lend above.
    if (vm == nullptr) break;
    disable_failed_mods(vm->run_random_ticks(b.pos, b.material).failures, "mod disabled after a random_tick failure: ");
  }
  for (const script::PlayerPresence& join : frame.joins) {
    if (vm == nullptr) break;
    disable_failed_mods(vm->run_on_player_join(join).failures, "mod disabled after an on_player_join failure: ");
  }
  for (const script::PlayerMove& move : frame.moves) {
    if (vm == nullptr) break;
    // A player who left since the move was seen is not reported.
    if (!ctx.shared.player_chunk(move.player)) continue;
    disable_failed_mods(vm->run_on_player_move(move).failures, "mod disabled after an on_player_move failure: ");
  }
  disable_failed_mods(world::run_tick_hooks(vm, 1), "mod disabled after a tick failure: ");
  take_back(ctx, frame);
}

}  // namespace varnok::tick
