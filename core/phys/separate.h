// Bodies never collide with one another in the movement step, only with the
// voxel world. Instead, once a tick, the bodies of a domain that overlap are
// given small horizontal pushes apart, added to their velocities before they
// step, so that a crowd drifts apart over a few ticks instead of locking up.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/pos.h"

namespace varnok {

// One body as the separation sees it.
struct PushBody {
  ChunkPos chunk;
  // Cells relative to `chunk`: x and z the centre of the box, y its feet.
  std::array<float, 3> position{};
  float height = 0;
  // The box's horizontal side, in cells.
  float width = 0;
  // Whether others may move this body.
  bool pushable = true;
};

// One push per body, in the order given, in cells per tick (y always 0). Every
// pair is compared, so pass the bodies of one domain only. Each push is at most
// 0.12 cells long however crowded the body is.
std::vector<std::array<float, 3>> separate_bodies(std::span<const PushBody> bodies);

}  // namespace varnok
