// The mods' news of the tick, told during one lending of the world: blocks
// picked at random in the loaded overworld for the materials that asked for
// random ticks, the players who joined, the players who moved into another
// block, and the passing of one tick.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/pos.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// Chunks visited for random ticks in one tick.
inline constexpr size_t kRandomTickChunks = 512;

struct RandomTickBlock {
  BlockPos pos;
  MaterialId material = 0;
  friend bool operator==(const RandomTickBlock&, const RandomTickBlock&) = default;
};

// The blocks of this tick's random ticks. The visit goes on from the chunk
// after `after` in the order chunks became resident (from the first when
// `after` has gone), wrapping round, so that a world of
// more than 512 resident chunks has every one of them visited within a few
// ticks; `after` becomes the last chunk visited. `materials` is ascending.
std::vector<RandomTickBlock> choose_random_tick_blocks(const world::ServerWorld& world,
                                                       std::span<const MaterialId> materials, uint64_t tick,
                                                       std::optional<ChunkPos>& after);

void run_random_ticks_and_player_hooks(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
