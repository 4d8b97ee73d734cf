// Fluid lives at block resolution (one word per block) while bodies are boxes
// in cells: these turn the words into whether a point is under a fluid's
// surface and what share of a box is under fluid. The share scales buoyancy,
// drag and swimming in the body step.
#pragma once

#include <array>
#include <cstdint>

#include "core/fluid.h"
#include "core/phys/voxel_world.h"

namespace varnok {

// One rule per fluid id 0 to 15, beside one flag byte per id; built with the
// defaults and filled from the registered fluids by the server's fluid step.
struct FluidRuleTable {
  std::array<FluidRule, 16> rules{};
  std::array<uint8_t, 16> flags = [] {
    std::array<uint8_t, 16> all{};
    all.fill(1);
    return all;
  }();
  friend bool operator==(const FluidRuleTable&, const FluidRuleTable&) = default;
};

namespace phys {

// The fluid id (1 to 15) whose surface is above the point (cells relative to the
// base chunk), or 0 when the point is dry. A point exactly on the surface is dry.
uint8_t fluid_id_at_point(VoxelWorld& world, const Vec3& point);

}  // namespace phys

namespace swim {

// The share of the box (0 to 1) under any fluid, all fluids counted together.
// An empty or inverted box is not submerged.
float submerged_fraction(VoxelWorld& world, const Box& box);

}  // namespace swim

}  // namespace varnok
