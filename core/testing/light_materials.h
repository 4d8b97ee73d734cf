// The materials and fluids of the light tests: stone, glass, leaves (a
// cutout), lamps, see-through murk with a falloff, and water and lava as both
// blocks and fluids, with their light tables.
#pragma once

#include <iterator>
#include <random>
#include <vector>

#include "core/cells.h"
#include "core/light.h"
#include "core/material.h"
#include "core/testing/light_world.h"

namespace varnok::testing::light_materials {

// Runtime ids in the order the fixture interns the names.
constexpr MaterialId kStone = 2;
constexpr MaterialId kGlass = 3;
constexpr MaterialId kLeaves = 4;
constexpr MaterialId kRedLamp = 5;
constexpr MaterialId kMurk = 6;  // see-through, falloff 4
constexpr MaterialId kWater = 7;
constexpr MaterialId kLava = 8;
constexpr MaterialId kGreenLamp = 9;
constexpr MaterialId kEmber = 10;  // red 10, see-through

constexpr uint8_t kWaterFluid = 1;  // falloff 2, drawn as kWater
constexpr uint8_t kLavaFluid = 2;   // drawn as kLava

constexpr uint32_t kBottomSlab = 0x1C0E07;  // the nine cells of the lowest layer

inline LightTables test_tables() {
  MaterialRegistry reg;
  for (const char* name : {"t:stone", "t:glass", "t:leaves", "t:red_lamp", "t:murk", "t:water", "t:lava",
                           "t:green_lamp", "t:ember"}) {
    (void)reg.intern(name).value();
  }
  const std::vector<EmissionRule> rules = {
      {"t:stone", 0, 0, 0, false, false, 0},
      {"t:glass", 0, 0, 0, true, false, 0},
      {"t:leaves", 0, 0, 0, false, true, 0},
      {"t:red_lamp", 15, 0, 0, false, false, 0},
      {"t:murk", 0, 0, 0, true, false, 4},
      {"t:water", 0, 0, 0, true, false, 0},
      {"t:lava", 15, 8, 0, false, false, 0},
      {"t:green_lamp", 0, 10, 0, false, false, 0},
      {"t:ember", 10, 0, 0, false, true, 0},
  };
  return light::emission::build_tables(rules, reg);
}

// The fluid state of the light tests: water (falloff 2, drawn as kWater) and
// lava (drawn as kLava).
inline FluidMap test_fluids() { return FluidMap{{{kWater, 2}, {kLava, 0}}}; }

// Air most of the time, else a uniform, partial or mixed block of the test
// materials.
inline BlockState random_state(std::mt19937& rng) {
  static const MaterialId kSolids[] = {kStone, kGlass, kLeaves, kRedLamp, kMurk, kGreenLamp, kLava, kEmber};
  const uint32_t roll = rng() % 100;
  if (roll < 45) return BlockState::uniform(kAir);
  const MaterialId m = kSolids[rng() % std::size(kSolids)];
  if (roll < 75) return BlockState::uniform(m);
  if (roll < 90) return BlockState::partial(m, rng() % 2 ? kBottomSlab : (rng() & kOccupancyFull)).canonical();
  BlockCells cells;
  for (auto& c : cells.cells) c = rng() % 3 == 0 ? kSolids[rng() % std::size(kSolids)] : kAir;
  return BlockState::mixed(cells).canonical();
}

}  // namespace varnok::testing::light_materials
