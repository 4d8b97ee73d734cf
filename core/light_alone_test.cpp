#include "core/light_alone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/chunk.h"
#include "core/testing/light_materials.h"
#include "core/testing/light_world.h"

namespace varnok {
namespace {

using namespace testing::light_materials;

constexpr std::string_view kDomain = "overworld";

// Every chunk of a layout and its fluid, made before any of it is resident.
struct Terrain {
  testing::ChunkMap chunks;
  testing::FluidMap fluids = test_fluids();
  std::vector<ChunkPos> positions;

  Terrain(ChunkPos lo, ChunkPos hi, MaterialId fill = kAir) {
    for (int32_t z = lo.z; z <= hi.z; ++z) {
      for (int32_t y = lo.y; y <= hi.y; ++y) {
        for (int32_t x = lo.x; x <= hi.x; ++x) {
          chunks.load(kDomain, Chunk::uniform({x, y, z}, fill));
          positions.push_back({x, y, z});
        }
      }
    }
  }
  void set(BlockPos p, MaterialId m) { set(p, BlockState::uniform(m)); }
  void set(BlockPos p, const BlockState& s) { ASSERT_TRUE(chunks.set_block(kDomain, p, s)); }
  const Chunk& chunk(ChunkPos c) const { return *chunks.cached_chunk(kDomain, c); }
};

// What a generation worker sees of the fluid: the one chunk's layer alone.
class OneChunkFluid final : public FluidLightView {
 public:
  OneChunkFluid(const testing::FluidMap& all, ChunkPos pos) : all_(all), layer_(all.fluid_layer(pos)) {}
  const FluidLayer* fluid_layer(ChunkPos) const override { return layer_; }
  std::optional<MaterialId> fluid_material(uint8_t fluid) const override { return all_.fluid_material(fluid); }
  uint8_t fluid_falloff(uint8_t fluid) const override { return all_.fluid_falloff(fluid); }
  bool has_fluids() const override { return layer_ != nullptr; }

 private:
  const testing::FluidMap& all_;
  const FluidLayer* layer_;
};

// The first difference between two stores: a chunk lit in one only, a layer
// held in another form, or a block's light.
std::string first_difference(const LightStore& a, const LightStore& b) {
  std::ostringstream out;
  for (const auto& [pos, layer] : a.layers()) {
    auto other = b.layers().find(pos);
    if (other == b.layers().end()) {
      out << "chunk (" << pos.x << ", " << pos.y << ", " << pos.z << ") lit in the first only";
      return out.str();
    }
    if (layer.is_uniform() != other->second.is_uniform()) {
      out << "chunk (" << pos.x << ", " << pos.y << ", " << pos.z << ") held in another form";
      return out.str();
    }
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
      if (layer.at(i) == other->second.at(i)) continue;
      const BlockPos p = world_block(pos, local_block_at(i));
      out << "block (" << p.x << ", " << p.y << ", " << p.z << "): " << std::hex << layer.at(i) << " vs "
          << other->second.at(i);
      return out.str();
    }
  }
  if (a.layers().size() != b.layers().size()) return "a chunk lit in the second only";
  return "";
}

// A rolling height from 2 to 45 over the columns of a 32-block square.
int32_t height_at(uint32_t seed, int32_t x, int32_t z) {
  uint32_t h = seed ^ static_cast<uint32_t>((x >> 2) * 73856093) ^ static_cast<uint32_t>((z >> 2) * 19349663);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return 2 + static_cast<int32_t>(h % 44);
}

struct Layout {
  const char* name;
  std::function<Terrain()> build;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"flat ground under open sky",
       [] {
         Terrain t({0, 0, 0}, {1, 2, 1});
         for (int32_t x = 0; x < 32; ++x)
           for (int32_t z = 0; z < 32; ++z)
             for (int32_t y = 0; y < 12; ++y) t.set({x, y, z}, kStone);
         return t;
       }},
      {"noise terrain with overhangs, caves and glass",
       [] {
         Terrain t({0, 0, 0}, {1, 2, 1});
         std::mt19937 rng(7);
         for (int32_t x = 0; x < 32; ++x) {
           for (int32_t z = 0; z < 32; ++z) {
             const int32_t h = height_at(3, x, z);
             for (int32_t y = 0; y < h; ++y) t.set({x, y, z}, rng() % 9 == 0 ? kGlass : kStone);
             if (rng() % 5 == 0) t.set({x, h, z}, random_state(rng));
           }
         }
         // Overhangs across chunk borders, with the sky coming in from the side.
         for (int32_t x = 6; x < 27; ++x)
           for (int32_t z = 10; z < 22; ++z) t.set({x, 33, z}, kStone);
         for (int32_t x = 12; x < 20; ++x)
           for (int32_t z = 0; z < 32; ++z) t.set({x, 17, z}, kLeaves);
         // A cave through the middle of the ground, crossing four chunks.
         for (int32_t x = 3; x < 29; ++x)
           for (int32_t y = 2; y < 6; ++y)
             for (int32_t z = 14; z < 18; ++z) t.set({x, y, z}, kAir);
         return t;
       }},
      {"emitters at chunk edges",
       [] {
         Terrain t({0, 0, 0}, {1, 1, 1}, kStone);
         // Rooms on both sides of every inner border, lamps against the borders.
         for (int32_t x = 4; x < 28; ++x)
           for (int32_t y = 4; y < 28; ++y)
             for (int32_t z = 4; z < 28; ++z) t.set({x, y, z}, kAir);
         for (int32_t a : {15, 16}) {
           t.set({a, 10, 10}, kRedLamp);
           t.set({10, a, 20}, kGreenLamp);
           t.set({20, 12, a}, kEmber);
           t.set({a, a, 7}, BlockState::partial(kRedLamp, kBottomSlab));
         }
         // A lamp closed in stone on the border still lights the room across it.
         t.set({15, 2, 9}, kRedLamp);
         t.set({16, 2, 9}, kAir);
         // Lamps walled by glass and murk across a border.
         t.set({8, 15, 8}, kGreenLamp);
         t.set({8, 16, 8}, kMurk);
         t.set({24, 16, 24}, kGlass);
         t.set({24, 15, 24}, kRedLamp);
         // Lamps on the outer faces, next to chunks never resident.
         t.set({0, 10, 10}, kRedLamp);
         t.set({10, 31, 10}, kGreenLamp);
         return t;
       }},
      {"water, lava and murk at chunk edges",
       [] {
         Terrain t({0, 0, 0}, {1, 1, 1});
         for (int32_t x = 0; x < 32; ++x)
           for (int32_t z = 0; z < 32; ++z)
             for (int32_t y = 0; y < 10; ++y) t.set({x, y, z}, kStone);
         for (int32_t x = 10; x < 22; ++x) {
           for (int32_t z = 10; z < 22; ++z) {
             for (int32_t y = 10; y < 15; ++y) {
               t.fluids.set({x, y, z}, FluidWord::of(kWaterFluid, 27));
             }
           }
         }
         for (int32_t z = 0; z < 32; ++z) t.fluids.set({16, 10, z}, FluidWord::of(kLavaFluid, 27));
         t.fluids.set({15, 15, 15}, FluidWord::of(kLavaFluid, 27));
         // Murk on the top of the lower chunks and the bottom of the upper.
         for (int32_t x = 0; x < 32; ++x) {
           t.set({x, 15, 3}, kMurk);
           t.set({x, 16, 28}, kMurk);
         }
         return t;
       }},
      {"a cave under a lid of stone",
       [] {
         Terrain t({0, 0, 0}, {1, 2, 1});
         for (int32_t x = 0; x < 32; ++x)
           for (int32_t z = 0; z < 32; ++z) {
             t.set({x, 0, z}, kStone);
             for (int32_t y = 32; y < 40; ++y) t.set({x, y, z}, kStone);
           }
         // One shaft through the lid lets some sky down.
         for (int32_t y = 32; y < 40; ++y) t.set({5, y, 5}, kAir);
         t.set({20, 8, 20}, kRedLamp);
         return t;
       }},
  };
  return all;
}

struct Order {
  const char* name;
  std::function<void(std::vector<ChunkPos>&)> arrange;
  bool edits = false;  // blocks edited and relit between arrivals
};

const std::vector<Order>& orders() {
  static const std::vector<Order> all = {
      {"from the sky down", [](auto& p) { std::stable_sort(p.begin(), p.end(), [](auto a, auto b) { return a.y > b.y; }); }},
      {"from the ground up", [](auto& p) { std::stable_sort(p.begin(), p.end(), [](auto a, auto b) { return a.y < b.y; }); }},
      {"shuffled", [](auto& p) { std::shuffle(p.begin(), p.end(), std::mt19937(1)); }},
      {"shuffled again, with edits between arrivals",
       [](auto& p) { std::shuffle(p.begin(), p.end(), std::mt19937(2)); }, true},
  };
  return all;
}

// Chunks become resident one at a time, as generated chunks are adopted. One
// world lights each in one pass; the other lights each chunk alone first, as a
// generation worker does, and only adds what crosses its faces when it
// arrives. After every arrival both must hold the same light in the same
// forms and report the same chunks changed; and every order must end with the
// same light (unless blocks were edited on the way).
TEST(LightAlone, AdoptingLitChunksLightsTheWorldAsOnePassDoes) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const Terrain terrain = layout.build();
    std::optional<LightStore> first_end;
    uint64_t from_alone = 0, whole_pass = 0;
    for (const Order& order : orders()) {
      SCOPED_TRACE(order.name);
      std::vector<ChunkPos> arrivals = terrain.positions;
      order.arrange(arrivals);
      testing::ChunkMap one_pass_world, alone_world;
      std::mt19937 edits(5);
      LightStore one_pass(test_tables()), with_alone(test_tables()), scratch(test_tables());
      for (ChunkPos c : arrivals) {
        const Chunk& chunk = terrain.chunk(c);
        std::optional<LightLayer> alone = light::light_alone(scratch, chunk, OneChunkFluid(terrain.fluids, c));

        one_pass_world.load(kDomain, chunk);
        const ChangedSet expected = light::relight_region(one_pass, kDomain, one_pass_world, c, terrain.fluids);

        alone_world.load(kDomain, chunk);
        std::optional<ChangedSet> got;
        if (alone) got = light::relight_with_alone(with_alone, kDomain, alone_world, c, terrain.fluids, *alone);
        if (got) {
          ++from_alone;
        } else {
          ++whole_pass;
          got = light::relight_region(with_alone, kDomain, alone_world, c, terrain.fluids);
        }
        ASSERT_EQ(*got, expected) << "chunk (" << c.x << ", " << c.y << ", " << c.z << ")";
        ASSERT_EQ(first_difference(one_pass, with_alone), "")
            << "after chunk (" << c.x << ", " << c.y << ", " << c.z << ")";

        // Now and then a block of the arrived chunk is edited and relit, as
        // play goes on between arrivals; the light stays settled.
        if (order.edits && edits() % 2 == 0) {
          const BlockPos p = world_block(c, {static_cast<int32_t>(edits() % 16), static_cast<int32_t>(edits() % 16),
                                             static_cast<int32_t>(edits() % 16)});
          const BlockState s = random_state(edits);
          ASSERT_TRUE(one_pass_world.set_block(kDomain, p, s));
          ASSERT_TRUE(alone_world.set_block(kDomain, p, s));
          ASSERT_EQ(light::relight_changes(with_alone, kDomain, alone_world, p, terrain.fluids),
                    light::relight_changes(one_pass, kDomain, one_pass_world, p, terrain.fluids));
        }
      }
      if (order.edits) continue;
      if (!first_end) {
        first_end.emplace(test_tables());
        first_end->layers() = with_alone.layers();
      } else {
        // The forms may differ with the order; the light may not.
        for (const auto& [pos, layer] : first_end->layers()) EXPECT_TRUE(layer == with_alone.layers().at(pos));
      }
    }
    // Most chunks build on their light alone; the rest must still agree.
    EXPECT_GT(from_alone, whole_pass);
  }
}

// The light alone stands for the sky only where nothing resident above holds
// it back; a chunk whose light alone is wrong for the world it arrives in is
// lit whole, and a chunk lit already is left to the caller.
TEST(LightAlone, RefusesWhereTheLightAloneCannotServe) {
  Terrain t({0, 0, 0}, {0, 1, 0});
  for (int32_t x = 0; x < 16; ++x)
    for (int32_t z = 0; z < 16; ++z) t.set({x, 16, z}, kStone);
  testing::ChunkMap world;
  LightStore store(test_tables()), scratch(test_tables());
  const ChunkPos lid{0, 1, 0}, below{0, 0, 0};
  world.load(kDomain, t.chunk(lid));
  light::relight_region(store, kDomain, world, lid, t.fluids);

  std::optional<LightLayer> alone = light::light_alone(scratch, t.chunk(below), OneChunkFluid(t.fluids, below));
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(light::sun(alone->at(0)), light::kFull);  // alone, the chunk sees the sky
  world.load(kDomain, t.chunk(below));
  EXPECT_FALSE(light::relight_with_alone(store, kDomain, world, below, t.fluids, *alone).has_value());
  EXPECT_EQ(store.layers().count(below), 0u);  // nothing was left behind

  light::relight_region(store, kDomain, world, below, t.fluids);
  EXPECT_FALSE(light::relight_with_alone(store, kDomain, world, below, t.fluids, *alone).has_value());

  // A chunk of solid stone needs no light alone.
  EXPECT_FALSE(light::light_alone(scratch, Chunk::uniform({5, 5, 5}, kStone), testing::FluidMap{}).has_value());
}

}  // namespace
}  // namespace varnok
