// The body phase: overlapping bodies are eased apart, then every connected
// player's body takes one step from the input its client sent for this tick
// (a rider steers its mount instead), and chunks a body ran into while they
// were out of memory are brought back from the store.
#pragma once

#include <vector>

#include "core/material.h"
#include "core/phys/voxel_world.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// What every body step reads of the content, made once at start-up.
struct BodyTables {
  std::vector<MaterialId> passable;         // sorted
  std::vector<MaterialFriction> friction;  // sorted by material
};

void step_bodies(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
