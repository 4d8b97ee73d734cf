// A small client world for meshing tests: the chunk at the origin, whatever
// the test puts around it, one fluid (id 1) and a few named materials.
#pragma once

#include <cstdint>

#include "client/app/world.h"
#include "client/mesher/draw_sets.h"
#include "client/mesher/grid.h"

namespace varnok::client::mesher::testing {

inline constexpr MaterialId kStone = 2;
inline constexpr MaterialId kGlass = 3;
inline constexpr MaterialId kLeaves = 4;
inline constexpr MaterialId kGrass = 5;
inline constexpr MaterialId kFern = 6;
inline constexpr MaterialId kTorch = 7;
inline constexpr MaterialId kWater = 9;
inline constexpr uint16_t kWaterId = 1;

struct MeshWorld {
  ClientWorld world;
  MaterialDrawSets sets;
  ChunkPos pos{0, 0, 0};

  MeshWorld();

  Chunk& chunk() { return world.chunks.at(pos); }
  // Holds a chunk at an offset from the meshed one.
  Chunk& hold(ChunkPos offset, MaterialId fill = kAir);
  // Sets a cell of the meshed chunk (0..47 on each axis).
  void cell(int32_t x, int32_t y, int32_t z, MaterialId m);
  // Fills a block of any chunk around the meshed one (-16..31 on each axis).
  void block(int32_t x, int32_t y, int32_t z, MaterialId m);
  // Water of `amount` cells in a block, in block coordinates relative to the meshed chunk.
  void water(int32_t x, int32_t y, int32_t z, uint16_t amount);
  // Light of every block of the chunk at an offset.
  void light(ChunkPos offset, Light l);
  void light_block(int32_t x, int32_t y, int32_t z, Light l);

  SubNodeGrid gather();
};

// Fills blocks from..to (inclusive) of the chunks around the meshed one.
void fill_blocks(MeshWorld& w, LocalBlockPos from, LocalBlockPos to, MaterialId m);

// A chunk with a bit of everything (stone, glass, leaves, water at many amounts, a billboard
// run, a model, uneven light), to compare whole results.
MeshWorld busy_world();

}  // namespace varnok::client::mesher::testing
