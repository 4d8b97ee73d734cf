/*
 * Builds the worlds the mesher tests run on. The constructor puts an air chunk at the origin and
 * fills the fluid table and draw sets; the setters then edit chunks, fluid and light in the shared
 * ClientWorld, and gather turns the result into the mesher's grid. Block setters take coordinates
 * relative to the meshed chunk, so x = -1 reaches block 15 of the neighbour.
 */
#include "client/mesher/testing/mesh_world.h"

#include "core/wire/content_tables.h"

namespace varnok::client::mesher::testing {

MeshWorld::MeshWorld() {
  world.chunks.emplace(pos, Chunk::uniform(pos, kAir));
  wire::FluidEntry water;
  water.index = static_cast<uint8_t>(kWaterId);
  water.id = "water";
  water.material = kWater;
  water.opacity = 0.5f;
  world.set_fluid_table(std::span(&water, 1));
  sets.transparent = {kGlass, kWater};
  sets.cutout = {kLeaves};
  sets.billboard = {kGrass, kFern};
  sets.cross = {kFern};
  sets.model = {kTorch};
  sets.flicker = {kTorch};
}

Chunk& MeshWorld::hold(ChunkPos offset, MaterialId fill) {
  const ChunkPos at = shift_chunk(pos, offset);
  // An emplace alone would keep a chunk already there, so the old one goes first. References to it
  // end here.
  world.chunks.erase(at);
  return world.chunks.emplace(at, Chunk::uniform(at, fill)).first->second;
}

void MeshWorld::cell(int32_t x, int32_t y, int32_t z, MaterialId m) {
  (void)chunk().set_cell({pos.x * 48 + x, pos.y * 48 + y, pos.z * 48 + z}, m);
}

void MeshWorld::block(int32_t x, int32_t y, int32_t z, MaterialId m) {
  const BlockPos b = world_block(pos, {x, y, z});
  // The chunk must already be held, since at() does not create one.
  world.chunks.at(chunk_of(b)).set_block(local_block_of(b), BlockState::uniform(m));
}

void MeshWorld::water(int32_t x, int32_t y, int32_t z, uint16_t amount) {
  const BlockPos b = world_block(pos, {x, y, z});
  // The fluid layer is created on first use, so this needs no held chunk.
  FluidLayer& layer = world.fluid[chunk_of(b)];
  const LocalBlockPos l = local_block_of(b);
  layer.set(l.x, l.y, l.z, FluidWord::of(kWaterId, amount));
}

void MeshWorld::light(ChunkPos offset, Light l) { world.light[shift_chunk(pos, offset)] = LightLayer::uniform(l); }

void MeshWorld::light_block(int32_t x, int32_t y, int32_t z, Light l) {
  const BlockPos b = world_block(pos, {x, y, z});
  // A chunk without light starts fully dark, so set its overall light first when the other blocks
  // matter.
  auto [it, fresh] = world.light.try_emplace(chunk_of(b), LightLayer::uniform(0));
  const LocalBlockPos local = local_block_of(b);
  it->second.set(local.x, local.y, local.z, l);
}

SubNodeGrid MeshWorld::gather() {
  return SubNodeGrid::gather(chunk(), world.neighbour_chunks(pos), world, sets);
}

void fill_blocks(MeshWorld& w, LocalBlockPos from, LocalBlockPos to, MaterialId m) {
  for (int32_t z = from.z; z <= to.z; ++z)
    for (int32_t y = from.y; y <= to.y; ++y)
      for (int32_t x = from.x; x <= to.x; ++x) w.block(x, y, z, m);
}

MeshWorld busy_world() {
  MeshWorld w;
  for (ChunkPos step : kFaceSteps) w.hold(step);
  w.light({0, 0, 0}, 0xC000);
  fill_blocks(w, {0, 0, 0}, {15, 3, 15}, kStone);
  for (int32_t i = 0; i < 16; ++i) {
    // Multiplying by 7, which is coprime to 16, puts exactly one glass block in each row and
    // column: i = 3 lands at z = 21 % 16 = 5.
    w.block(i, 4, (i * 7) % 16, kGlass);
    w.block((i * 5) % 16, 5, i, kLeaves);
    w.light_block(i, 4 + i % 3, (i * 3) % 16, static_cast<Light>(0x1000 * (i % 16) | i));
  }
  // Amounts run from 5 to 23 cells, all short of the 27 that fill a block.
  for (int32_t x = 2; x < 12; ++x) w.water(x, 4, 9, static_cast<uint16_t>(1 + x * 2));
  for (int32_t y = 15; y < 25; ++y) w.cell(40, y, 40, kGrass);
  w.cell(41, 15, 40, kTorch);
  w.cell(3, 47, 3, kStone);
  return w;
}

}  // namespace varnok::client::mesher::testing
