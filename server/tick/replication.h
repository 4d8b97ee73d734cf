// Telling every connected player what changed among the entities in view:
// spawns, despawns, poses and held stacks, differences only, against what
// that player was told before.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "server/tick/tick.h"

namespace varnok::tick {

// The most records one entity message may carry.
inline constexpr size_t kEntityListLimit = 4096;

// Spawns told in one tick, shared out evenly among the viewers: a crowd
// joining at once would otherwise have every newcomer told of everyone and
// everyone of every newcomer in the same tick. What a viewer is not told
// this tick comes in the next ones.
inline constexpr size_t kSpawnsPerTick = 4096;
// The least a viewer is told in a tick, however many viewers there are.
inline constexpr size_t kSpawnsPerViewer = 16;
// The tables of players who left that one tick releases: each holds what its
// player was told of every entity in view, and a crowd leaving at once would
// free them all in one tick. The rest wait, out of the live map, for the next.
inline constexpr size_t kLeftTablesPerTick = 16;

// The spawns each of `viewers` may be told in one tick.
size_t spawns_per_viewer(size_t viewers);

// `records` as messages of at most `limit` records each, in order; none for
// an empty list.
template <typename Message, typename Record>
std::vector<Message> split_records(std::vector<Record> records, Message blank, std::vector<Record> Message::*list,
                                   size_t limit = kEntityListLimit) {
  std::vector<Message> out;
  if (records.empty()) return out;
  if (records.size() <= limit) {
    // The usual case: one message takes the list whole, without moving each record.
    out.push_back(std::move(blank));
    out.back().*list = std::move(records);
    return out;
  }
  for (size_t i = 0; i < records.size(); i += limit) {
    Message m = blank;
    const size_t end = std::min(records.size(), i + limit);
    (m.*list).assign(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end)));
    out.push_back(std::move(m));
  }
  return out;
}

void replicate_entities(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
