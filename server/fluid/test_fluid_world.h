// Test helper: a world store in a temporary directory with air or stone
// chunks made resident by hand, a fluid store over it, and terrain and fluid
// placed block by block.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/persist/test_world.h"
#include "server/fluid/step.h"
#include "server/fluid/store.h"
#include "server/world/server_world.h"

namespace varnok::testing {

constexpr uint64_t kSeed = 99;
// A test world interns its materials from runtime id 2 up.
constexpr MaterialId kStone = 2;
constexpr MaterialId kSponge = 3;
inline const std::string kDomain = "overworld";

inline FluidDef fluid_def(const std::string& name, uint8_t tick_rate = 1, uint32_t evaporates = 0) {
  FluidDef d;
  d.name = name;
  d.waterlogs_at = 24;
  d.tick_rate = tick_rate;
  d.evaporates = evaporates;
  d.washes = true;
  return d;
}

// A world of air chunks made resident by hand, with terrain and fluid placed
// block by block; water is fluid 1 unless a test registers others.
class FluidWorldTest : public TestWorld {
 protected:
  void start(const std::vector<FluidDef>& defs = {fluid_def("m:water")}, std::vector<AbsorbRule> absorb = {}) {
    table_ = Fluids();
    for (const FluidDef& d : defs) ASSERT_TRUE(table_.register_fluid(d).ok());
    world_.emplace(open({"m:stone", "m:sponge"}), kSeed);
    ASSERT_EQ(material("m:sponge"), kSponge);
    ASSERT_TRUE(world_->store().load_fluid_ids(table_).ok());
    fluid_store_.emplace(table_, std::move(absorb), std::vector<MaterialId>{}, std::vector<MaterialId>{});
  }

  // Closes the world and opens it again from its file, with nothing resident.
  void restart() {
    world_.reset();
    world_.emplace(open({"m:stone", "m:sponge"}), kSeed);
    ASSERT_TRUE(world_->store().load_fluid_ids(table_).ok());
  }

  void air_chunk(ChunkPos c) {
    auto& d = world_->domain_chunks(kDomain);
    d.chunks.emplace(c, Chunk::uniform(c, 0));
    d.resident.insert(c);
  }
  void stone_chunk(ChunkPos c) {
    auto& d = world_->domain_chunks(kDomain);
    d.chunks.emplace(c, Chunk::uniform(c, kStone));
    d.resident.insert(c);
  }
  void put(BlockPos p, const BlockState& s) {
    world_->domain_chunks(kDomain).chunks.at(chunk_of(p)).set_block(local_block_of(p), s);
  }
  void stone(BlockPos p) { put(p, BlockState::uniform(kStone)); }
  void floor(ChunkPos c, int32_t y) {
    for (int32_t x = 0; x < 16; ++x)
      for (int32_t z = 0; z < 16; ++z) stone({c.x * 16 + x, y, c.z * 16 + z});
  }

  DomainFluid& fluid() { return fluid_store_->domain_fluid(kDomain); }
  FluidWord at(BlockPos p) { return fluid().fluid_at(p); }
  void pour(BlockPos p, uint16_t amount, uint8_t f = 1) {
    FluidField(fluid(), world_->find_domain(kDomain)).set_fluid(p, FluidWord::of(f, amount));
  }
  std::vector<FluidChange> step(uint64_t tick) { return fluid::step_fluids(fluid(), kDomain, *world_, tick, kSeed); }

  uint32_t total_amount() {
    uint32_t sum = 0;
    for (const auto& [pos, layer] : fluid().layers)
      for (uint32_t i = 0; i < kBlocksPerChunk; ++i) sum += layer.at(i).amount();
    return sum;
  }

  Fluids table_;
  std::optional<world::ServerWorld> world_;
  std::optional<FluidStore> fluid_store_;
};

}  // namespace varnok::testing
