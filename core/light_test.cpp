#include "core/light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "core/chunk.h"
#include "core/material.h"
#include "core/testing/light_materials.h"
#include "core/testing/light_world.h"

namespace varnok {
namespace {

using namespace testing::light_materials;

constexpr std::string_view kDomain = "overworld";

Light red(uint8_t v) { return light::pack(0, v, 0, 0); }

// Resident chunks, their fluid and their light, driven the way the server does.
class LitWorld {
 public:
  testing::ChunkMap chunks;
  testing::FluidMap fluids = test_fluids();
  LightStore store{test_tables()};
  std::vector<ChunkPos> loaded;

  // Every chunk of the box lo..hi (inclusive) becomes resident, filled with `m`.
  void load_box(ChunkPos lo, ChunkPos hi, MaterialId m = kAir) {
    for (int32_t x = lo.x; x <= hi.x; ++x) {
      for (int32_t y = lo.y; y <= hi.y; ++y) {
        for (int32_t z = lo.z; z <= hi.z; ++z) load(Chunk::uniform({x, y, z}, m));
      }
    }
  }
  void load(Chunk c) {
    const ChunkPos pos = c.pos();
    chunks.load(kDomain, std::move(c));
    if (std::find(loaded.begin(), loaded.end(), pos) == loaded.end()) loaded.push_back(pos);
  }
  void set(BlockPos p, const BlockState& s) { ASSERT_TRUE(chunks.set_block(kDomain, p, s)); }

  ChangedSet relight(ChunkPos c) { return light::relight_region(store, kDomain, chunks, c, fluids); }
  // Top layer of chunks first, as a column of chunks loads from the sky down.
  void relight_all() {
    std::vector<ChunkPos> order = loaded;
    std::stable_sort(order.begin(), order.end(), [](ChunkPos a, ChunkPos b) { return a.y > b.y; });
    for (ChunkPos c : order) relight(c);
  }
  ChangedSet edit(BlockPos p, const BlockState& s) {
    EXPECT_TRUE(chunks.set_block(kDomain, p, s));
    return light::relight_changes(store, kDomain, chunks, p, fluids);
  }
  Light at(BlockPos p) const { return store.light_at(p); }
};

// The first block where two stores disagree over the given chunks, or "".
std::string first_difference(const LightStore& a, const LightStore& b, const std::vector<ChunkPos>& chunks) {
  for (ChunkPos c : chunks) {
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
      const BlockPos p = world_block(c, local_block_at(i));
      if (a.light_at(p) != b.light_at(p)) {
        std::ostringstream out;
        out << "block (" << p.x << ", " << p.y << ", " << p.z << "): " << std::hex << a.light_at(p) << " vs "
            << b.light_at(p);
        return out.str();
      }
    }
  }
  return "";
}

bool every_layer_compacted(const LightStore& s) {
  for (const auto& [pos, layer] : s.layers()) {
    if (layer.is_uniform()) continue;
    bool all_equal = true;
    for (uint32_t i = 1; i < kBlocksPerChunk; ++i) all_equal = all_equal && layer.at(i) == layer.at(0);
    if (all_equal) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

TEST(LightHelpers, PackAndReadChannels) {
  const Light l = light::pack(15, 8, 4, 1);
  EXPECT_EQ(l, 0xF841);
  EXPECT_EQ(light::sun(l), 15);
  EXPECT_EQ(light::red(l), 8);
  EXPECT_EQ(light::green(l), 4);
  EXPECT_EQ(light::blue(l), 1);
  EXPECT_EQ(light::pack(20, 16, 0, 255), 0xFF0F);  // limited to 15
  EXPECT_EQ(light::with_channel(l, light::Channel::Red, 0), 0xF041);
  EXPECT_EQ(light::channel_max(0x1F2E, 0xE1D3), 0xEFDE);
}

// The channel arithmetic works on all four nibbles at once; it must agree with
// doing each channel on its own for every pair of values.
TEST(LightHelpers, ChannelArithmeticMatchesChannelByChannel) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const Light a = static_cast<Light>(rng());
    const Light b = static_cast<Light>(i < 65536 ? i : rng());
    Light max = 0;
    bool covers = true;
    for (light::Channel c : {light::Channel::Sun, light::Channel::Red, light::Channel::Green, light::Channel::Blue}) {
      max = light::with_channel(max, c, std::max(light::channel(a, c), light::channel(b, c)));
      covers = covers && light::channel(a, c) >= light::channel(b, c);
    }
    ASSERT_EQ(light::channel_max(a, b), max) << a << " " << b;
    ASSERT_EQ(light::covers(a, b), covers) << a << " " << b;
  }
}

TEST(LightTables, BuildFromBlockRules) {
  MaterialRegistry reg;
  (void)reg.intern("t:lamp").value();   // 2
  (void)reg.intern("t:glass").value();  // 3
  (void)reg.intern("t:fog").value();    // 4
  const std::vector<EmissionRule> rules = {
      {"t:lamp", 20, 3, 0, false, false, 0},  // red limited to 15
      {"t:glass", 0, 0, 0, true, false, 0},
      {"t:fog", 0, 0, 0, false, true, 3},
      {"t:fog", 0, 0, 0, false, false, 9},  // the largest falloff wins
      {"t:fog", 0, 0, 0, false, false, 5},
      {"t:missing", 15, 15, 15, true, false, 7},  // names no material: skipped
  };
  const LightTables t = light::emission::build_tables(rules, reg);
  EXPECT_EQ(t.emission, (std::vector<Light>{0, 0, 0xF30, 0, 0}));
  EXPECT_EQ(t.see_through, (std::vector<uint8_t>{0, 0, 0, 1, 1}));
  EXPECT_EQ(t.falloff, (std::vector<uint8_t>{0, 0, 0, 0, 9}));

  const LightStore store(t);
  EXPECT_EQ(store.emission(60000), 0);  // past the end reads 0
  EXPECT_FALSE(store.see_through(60000));
  EXPECT_EQ(store.falloff(60000), 0);
}

// Every source value, at falloffs around the edges, down and sideways,
// against the rule written channel by channel.
TEST(LightHelpers, SpreadLosesMaxOfFalloffAndOneExceptFullSunStraightDown) {
  constexpr int kDown = 2;
  for (uint8_t f : {0, 1, 2, 4, 14, 15, 16, 255}) {
    for (int dir : {kDown, 3, 0}) {
      for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const Light s = static_cast<Light>(v);
        const int loss = std::max<int>(f, 1);
        auto after = [&](uint8_t c) { return static_cast<uint8_t>(std::max(c - loss, 0)); };
        const bool straight = light::sun(s) == 15 && dir == kDown && f == 0;
        const Light want = light::pack(straight ? 15 : after(light::sun(s)), after(light::red(s)),
                                       after(light::green(s)), after(light::blue(s)));
        ASSERT_EQ(light::spread(s, dir, f), want) << "source " << v << " dir " << dir << " falloff " << int{f};
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Block light

class EmitterInOpenAir : public ::testing::TestWithParam<bool> {};

// A red lamp in the middle of 3 × 3 × 3 chunks of air, lit either while the
// chunks load or by an edit afterwards, and what an opaque wall does to it.
TEST_P(EmitterInOpenAir, FallsOffOneLevelPerBlock) {
  const bool by_edit = GetParam();
  LitWorld w;
  w.load_box({-1, -1, -1}, {1, 1, 1});
  const BlockPos lamp{8, 8, 8};
  if (by_edit) {
    w.relight_all();
    w.edit(lamp, BlockState::uniform(kRedLamp));
  } else {
    w.set(lamp, BlockState::uniform(kRedLamp));
    w.relight_all();
  }

  struct Case {
    BlockPos offset;
    uint8_t red;
  };
  const Case cases[] = {
      {{0, 0, 0}, 15},  {{1, 0, 0}, 14},  {{-1, 0, 0}, 14}, {{0, 1, 0}, 14},  {{0, -1, 0}, 14},
      {{0, 0, 1}, 14},  {{0, 0, -1}, 14}, {{3, 4, 0}, 8},   {{-5, 5, 4}, 1},  {{14, 0, 0}, 1},
      {{0, -14, 0}, 1}, {{15, 0, 0}, 0},  {{0, 0, -15}, 0}, {{8, 7, 0}, 0},
  };
  for (const Case& c : cases) {
    const BlockPos p{lamp.x + c.offset.x, lamp.y + c.offset.y, lamp.z + c.offset.z};
    EXPECT_EQ(light::red(w.at(p)), c.red) << "offset " << c.offset.x << ", " << c.offset.y << ", " << c.offset.z;
  }
  EXPECT_EQ(light::green(w.at({9, 8, 8})), 0);
  EXPECT_EQ(light::sun(w.at({9, 8, 8})), 15);  // the sky is untouched

  // An opaque wall across the whole resident world at x = 11: nothing gets round it.
  for (int32_t y = -16; y < 32; ++y) {
    for (int32_t z = -16; z < 32; ++z) w.edit({11, y, z}, BlockState::uniform(kStone));
  }
  EXPECT_EQ(light::red(w.at({10, 8, 8})), 13);
  EXPECT_EQ(light::red(w.at({11, 8, 8})), 0);
  EXPECT_EQ(light::red(w.at({12, 8, 8})), 0);
  EXPECT_EQ(light::red(w.at({12, 0, 0})), 0);

  // Taking the lamp away darkens everything it lit.
  w.edit(lamp, BlockState::uniform(kAir));
  for (const Case& c : cases) {
    const BlockPos p{lamp.x + c.offset.x, lamp.y + c.offset.y, lamp.z + c.offset.z};
    EXPECT_EQ(light::red(w.at(p)), 0);
  }
  EXPECT_TRUE(every_layer_compacted(w.store));
}

INSTANTIATE_TEST_SUITE_P(LoadedOrEdited, EmitterInOpenAir, ::testing::Bool());

// What a block emits, from its materials and its fluid.
TEST(BlockLight, EmissionOfBlockKindsAndFluids) {
  BlockCells lamp_and_stone = BlockCells::filled(kStone);
  lamp_and_stone[4] = kRedLamp;
  lamp_and_stone[5] = kGreenLamp;
  BlockCells stone_and_glass = BlockCells::filled(kStone);
  stone_and_glass[0] = kGlass;

  struct Case {
    const char* name;
    BlockState state;
    std::optional<FluidWord> fluid;
    Light own;
  };
  const Case cases[] = {
      {"uniform lamp", BlockState::uniform(kRedLamp), {}, red(15)},
      {"partial lamp", BlockState::partial(kRedLamp, kBottomSlab), {}, red(15)},
      {"mixed cells take the channel-wise maximum", BlockState::mixed(lamp_and_stone), {}, light::pack(0, 15, 10, 0)},
      {"mixed cells without emitters", BlockState::mixed(stone_and_glass), {}, 0},
      {"lava in air", BlockState::uniform(kAir), FluidWord::of(kLavaFluid, 27), light::pack(0, 15, 8, 0)},
      {"lava beside a green lamp", BlockState::partial(kGreenLamp, kBottomSlab), FluidWord::of(kLavaFluid, 9),
       light::pack(0, 15, 10, 0)},
      {"water emits nothing", BlockState::uniform(kAir), FluidWord::of(kWaterFluid, 27), 0},
      {"an unknown fluid emits nothing", BlockState::uniform(kAir), FluidWord::of(9, 27), 0},
  };
  for (const Case& c : cases) {
    LitWorld w;
    w.load_box({0, 0, 0}, {0, 0, 0}, kStone);
    const BlockPos p{8, 8, 8};
    w.set(p, c.state);
    if (c.fluid) w.fluids.set(p, *c.fluid);
    w.relight_all();
    EXPECT_EQ(w.at(p), c.own) << c.name;
  }
}

// A lamp closed on every side beside a chunk border: the block across the
// border takes 14 from it whatever order the chunks are lit in, and keeps its
// light when the block is rebuilt.
TEST(BlockLight, ClosedEmitterLightsAcrossAChunkBorderInAnyOrder) {
  for (bool lamp_chunk_first : {true, false}) {
    LitWorld w;
    w.load_box({0, 0, 0}, {1, 0, 0}, kStone);
    const BlockPos lamp{15, 8, 8};
    const BlockPos across{16, 8, 8};
    w.set(lamp, BlockState::uniform(kRedLamp));
    w.set(across, BlockState::uniform(kAir));
    if (lamp_chunk_first) {
      w.relight({0, 0, 0});
      w.relight({1, 0, 0});
    } else {
      w.relight({1, 0, 0});
      w.relight({0, 0, 0});
    }
    EXPECT_EQ(w.at(across), red(14)) << lamp_chunk_first;

    w.edit(across, BlockState::uniform(kStone));
    EXPECT_EQ(w.at(across), 0);
    w.edit(across, BlockState::uniform(kAir));
    EXPECT_EQ(w.at(across), red(14)) << lamp_chunk_first;
  }
}

// A lamp and another emitter in a tunnel: taking the lamp away leaves the
// other lighting its own block and its neighbours, whether it is closed on
// every side, or open and dimmer than the light the lamp gave it, or one block
// away with the darkened gap between them.
TEST(BlockLight, RemovingALampLeavesTheEmitterNearItLit) {
  struct Case {
    const char* name;
    MaterialId other;
    int32_t x;  // the lamp is at 7
    uint8_t own;
  };
  const Case cases[] = {
      {"closed lamp beside it", kRedLamp, 8, 15},
      {"open ember beside it", kEmber, 8, 10},
      {"closed lamp across a gap", kRedLamp, 9, 15},
  };
  for (const Case& c : cases) {
    LitWorld w;
    w.load_box({0, 0, 0}, {0, 0, 0}, kStone);
    for (int32_t x = 2; x <= 13; ++x) w.set({x, 8, 8}, BlockState::uniform(kAir));
    w.set({7, 8, 8}, BlockState::uniform(kRedLamp));
    w.set({c.x, 8, 8}, BlockState::uniform(c.other));
    w.relight_all();
    ASSERT_EQ(w.at({c.x, 8, 8}), red(std::max<int>(c.own, 15 - (c.x - 7)))) << c.name;

    w.edit({7, 8, 8}, BlockState::uniform(kAir));
    for (int32_t d : {-3, -2, -1, 0, 1}) {
      EXPECT_EQ(w.at({c.x + d, 8, 8}), red(static_cast<uint8_t>(c.own - std::abs(d)))) << c.name << " at " << d;
    }
  }
}

// ---------------------------------------------------------------------------
// Sky light

// A column of chunks one wide and three tall, open to the sky, with a stone
// sleeve at x, z = 8 ± 1 from y = 30 to 47 so that only the column (8, y, 8)
// itself lights the blocks inside it.
constexpr int32_t kTop = 47;

void build_sky_column(LitWorld& w) {
  w.load_box({0, 0, 0}, {0, 2, 0});
  for (int32_t y = 30; y <= kTop; ++y) {
    for (auto [dx, dz] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
      w.set({8 + dx, y, 8 + dz}, BlockState::uniform(kStone));
    }
  }
}

uint8_t column_sun(const LitWorld& w, int32_t y) { return light::sun(w.at({8, y, 8})); }

TEST(SkyLight, SunRunsDownThroughAirGlassAndCutouts) {
  LitWorld w;
  build_sky_column(w);
  w.set({8, 44, 8}, BlockState::uniform(kGlass));
  w.set({8, 40, 8}, BlockState::uniform(kLeaves));
  w.set({8, 20, 8}, BlockState::uniform(kGlass));
  w.relight_all();
  for (int32_t y = 0; y <= kTop; ++y) EXPECT_EQ(column_sun(w, y), 15) << y;

  // One sideways step out of an open column loses 1.
  w.edit({2, kTop, 2}, BlockState::uniform(kStone));
  EXPECT_EQ(light::sun(w.at({2, kTop - 1, 2})), 14);
  EXPECT_EQ(light::sun(w.at({2, 0, 2})), 14);
  // Taken away again, the block is under the open sky once more.
  w.edit({2, kTop, 2}, BlockState::uniform(kAir));
  EXPECT_EQ(light::sun(w.at({2, kTop, 2})), 15);
  EXPECT_EQ(light::sun(w.at({2, 0, 2})), 15);
}

TEST(SkyLight, FalloffCostsItsLevelsPerBlock) {
  struct Case {
    const char* name;
    BlockState state;
    std::optional<FluidWord> fluid;
    uint8_t sun;
  };
  const Case cases[] = {
      {"air", BlockState::uniform(kAir), {}, 15},
      {"see-through uniform with falloff 4", BlockState::uniform(kMurk), {}, 11},
      // Material falloff applies to uniform blocks only.
      {"the same material as a partial block", BlockState::partial(kMurk, 1), {}, 15},
      {"water with falloff 2", BlockState::uniform(kAir), FluidWord::of(kWaterFluid, 27), 13},
  };
  for (const Case& c : cases) {
    LitWorld w;
    build_sky_column(w);
    w.set({8, 46, 8}, c.state);
    if (c.fluid) w.fluids.set({8, 46, 8}, *c.fluid);
    w.relight_all();
    EXPECT_EQ(column_sun(w, 46), c.sun) << c.name;
    EXPECT_EQ(column_sun(w, 45), c.sun == 15 ? 15 : c.sun - 1) << c.name;
  }
}

TEST(SkyLight, WaterTakesTwoLevelsPerBlockDownwards) {
  LitWorld w;
  build_sky_column(w);
  for (int32_t y = 38; y <= kTop; ++y) w.fluids.set({8, y, 8}, FluidWord::of(kWaterFluid, 27));
  w.relight_all();
  // The top block sits under the open sky; below it every block costs 2.
  for (int32_t y = kTop; y >= 40; --y) EXPECT_EQ(column_sun(w, y), 15 - 2 * (kTop - y)) << y;
}

TEST(SkyLight, BottomSlabLetsLightInButNotOutDownwards) {
  LitWorld w;
  build_sky_column(w);
  w.set({8, 40, 8}, BlockState::partial(kStone, kBottomSlab));
  w.set({8, 30, 8}, BlockState::uniform(kStone));  // no light from below either
  w.relight_all();
  EXPECT_EQ(column_sun(w, 40), 15);
  EXPECT_EQ(column_sun(w, 39), 0);
  EXPECT_EQ(column_sun(w, 31), 0);
  EXPECT_EQ(column_sun(w, 29), 13);  // under the sleeve, from the open columns two steps away

  // From the side: with the column roofed, a gap in the sleeve beside the
  // slab lets sideways light in (15 outside, 14 in the gap, 13 in the slab).
  w.edit({8, kTop, 8}, BlockState::uniform(kStone));
  w.edit({9, 40, 8}, BlockState::uniform(kAir));
  EXPECT_EQ(column_sun(w, 40), 13);
  EXPECT_EQ(column_sun(w, 41), 12);
  EXPECT_EQ(column_sun(w, 39), 0);
}

TEST(SkyLight, PlacingAnOpaqueBlockShadesTheColumnAndRemovingItRestoresIt) {
  LitWorld w;
  w.load_box({-1, 0, -1}, {1, 3, 1});
  w.relight_all();
  const BlockPos roof{8, 60, 8};

  const ChangedSet placed = w.edit(roof, BlockState::uniform(kStone));
  EXPECT_EQ(w.at(roof), 0);
  EXPECT_EQ(light::sun(w.at({8, 61, 8})), 15);
  for (int32_t y = 59; y >= 0; --y) EXPECT_EQ(light::sun(w.at({8, y, 8})), 14) << y;
  EXPECT_EQ(light::sun(w.at({9, 59, 8})), 15);
  // The shadow runs down through all four chunks of the column.
  EXPECT_EQ(placed, (ChangedSet{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}}));

  w.edit(roof, BlockState::uniform(kAir));
  for (int32_t y = 60; y >= 0; --y) EXPECT_EQ(light::sun(w.at({8, y, 8})), 15) << y;
  for (const auto& [pos, layer] : w.store.layers()) EXPECT_EQ(layer, LightLayer::uniform(light::kSunFull));
  EXPECT_TRUE(every_layer_compacted(w.store));
}

TEST(SkyLight, LoadingASolidChunkAboveTakesTheSkyAway) {
  LitWorld w;
  w.load_box({0, 0, 0}, {0, 0, 0});
  w.set({4, 4, 4}, BlockState::uniform(kRedLamp));
  EXPECT_EQ(w.relight({0, 0, 0}), (ChangedSet{{0, 0, 0}}));
  EXPECT_EQ(light::sun(w.at({3, 15, 3})), 15);
  EXPECT_EQ(light::sun(w.at({3, 0, 3})), 15);

  w.load_box({0, 1, 0}, {0, 1, 0}, kStone);
  const ChangedSet changed = w.relight({0, 1, 0});
  EXPECT_EQ(changed, (ChangedSet{{0, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(w.store.solid_fast_count(), 1u);
  EXPECT_EQ(w.store.layers().at({0, 1, 0}).encode(), (std::vector<uint8_t>{0, 0, 0}));
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    EXPECT_EQ(light::sun(w.store.layers().at({0, 0, 0}).at(i)), 0) << i;
  }
  // Block light is untouched by the sky going away.
  EXPECT_EQ(w.at({4, 4, 4}), red(15));
  EXPECT_EQ(w.at({4, 5, 4}), red(14));
}

TEST(SkyLight, ALoadedOpenChunkAboveKeepsTheSky) {
  LitWorld w;
  w.load_box({0, 0, 0}, {0, 0, 0});
  w.relight({0, 0, 0});
  w.load_box({0, 1, 0}, {0, 1, 0});
  w.chunks.set_block(kDomain, {5, 20, 5}, BlockState::uniform(kStone));
  w.relight({0, 1, 0});
  EXPECT_EQ(w.store.solid_fast_count(), 0u);
  EXPECT_EQ(light::sun(w.at({5, 15, 5})), 14);  // under the one stone block
  EXPECT_EQ(light::sun(w.at({5, 0, 5})), 14);
  EXPECT_EQ(light::sun(w.at({6, 15, 5})), 15);
}

// ---------------------------------------------------------------------------
// Layers and residency

TEST(LightStore, ReadsZeroWithoutALayerOrAStore) {
  LightStores stores(test_tables());
  EXPECT_EQ(stores.light_at("nowhere", {1, 2, 3}), 0);
  EXPECT_EQ(stores.find("nowhere"), nullptr);

  LightStore& s = stores.for_domain(kDomain);
  EXPECT_EQ(&stores.for_domain(kDomain), &s);
  EXPECT_EQ(s.light_at({-1, -1, -1}), 0);
  s.layers().emplace(ChunkPos{-1, -1, -1}, LightLayer::uniform(0x0123));
  EXPECT_EQ(stores.light_at(kDomain, {-16, -16, -16}), 0x0123);
  EXPECT_EQ(stores.light_at(kDomain, {0, 0, 0}), 0);
}

TEST(LightStore, RelightingAChunkThatIsNotResidentLeavesItDark) {
  LitWorld w;
  w.load_box({1, 0, 0}, {1, 0, 0});
  w.relight({1, 0, 0});
  const ChangedSet changed = w.relight({0, 0, 0});
  EXPECT_TRUE(changed.empty());
  ASSERT_TRUE(w.store.layers().contains({0, 0, 0}));
  EXPECT_EQ(w.store.layers().at({0, 0, 0}), LightLayer::uniform(0));
  EXPECT_TRUE(w.store.layers().at({0, 0, 0}).is_uniform());
}

TEST(LightStore, LightNeverCreatesLayers) {
  LitWorld w;
  w.load_box({0, 0, 0}, {1, 0, 0});
  w.set({15, 8, 8}, BlockState::uniform(kRedLamp));
  w.relight({0, 0, 0});
  EXPECT_FALSE(w.store.layers().contains({1, 0, 0}));
  w.edit({14, 8, 8}, BlockState::uniform(kRedLamp));
  EXPECT_FALSE(w.store.layers().contains({1, 0, 0}));
  EXPECT_EQ(w.store.layers().size(), 1u);
}

TEST(LightStore, AnEditInAChunkWithoutALayerWritesNothingThere) {
  LitWorld w;
  w.load_box({0, 0, 0}, {1, 0, 0});
  w.relight({0, 0, 0});
  // Chunk (1, 0, 0) is resident but unlit: a lamp there lights only the lit neighbour.
  const ChangedSet changed = w.edit({16, 8, 8}, BlockState::uniform(kRedLamp));
  EXPECT_EQ(changed, (ChangedSet{{0, 0, 0}}));
  EXPECT_EQ(w.at({15, 8, 8}), light::pack(15, 14, 0, 0));
  EXPECT_FALSE(w.store.layers().contains({1, 0, 0}));
}

// ---------------------------------------------------------------------------
// Edits against lighting from scratch

// Terrain of 2 × 3 × 2 chunks with lamps, see-through blocks, slabs, mixed
// blocks, water and lava, then random edits each relit on its own. The light
// must match that of the final world lit from scratch, in any chunk order.
TEST(LightEdits, MatchLightingTheFinalWorldFromScratch) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    auto build = [&](LitWorld& w) {
      w.load_box({0, 0, 0}, {1, 2, 1}, kAir);
      std::mt19937 terrain(seed * 7919);
      for (int32_t x = 0; x < 32; ++x) {
        for (int32_t z = 0; z < 32; ++z) {
          const int32_t height = 10 + static_cast<int32_t>(terrain() % 14);
          for (int32_t y = 0; y < height; ++y) {
            w.chunks.set_block(kDomain, {x, y, z}, BlockState::uniform(terrain() % 40 == 0 ? kRedLamp : kStone));
          }
          if (terrain() % 4 == 0) w.chunks.set_block(kDomain, {x, height, z}, random_state(terrain));
          if (terrain() % 11 == 0) {
            w.fluids.set({x, height + 1, z}, FluidWord::of(terrain() % 3 ? kWaterFluid : kLavaFluid, 27));
          }
        }
      }
    };

    LitWorld edited;
    build(edited);
    edited.relight_all();
    std::vector<std::pair<BlockPos, BlockState>> edits;
    for (int i = 0; i < 120; ++i) {
      // Mostly around the surface, where light changes.
      const BlockPos p{static_cast<int32_t>(rng() % 32), 6 + static_cast<int32_t>(rng() % 24),
                       static_cast<int32_t>(rng() % 32)};
      edits.emplace_back(p, random_state(rng));
      edited.edit(p, edits.back().second);
    }
    EXPECT_TRUE(every_layer_compacted(edited.store));

    for (int order = 0; order < 2; ++order) {
      LitWorld fresh;
      build(fresh);
      for (const auto& [p, s] : edits) fresh.set(p, s);
      std::vector<ChunkPos> chunks = fresh.loaded;
      if (order == 0) {
        fresh.relight_all();
      } else {
        std::shuffle(chunks.begin(), chunks.end(), rng);
        for (ChunkPos c : chunks) fresh.relight(c);
      }
      EXPECT_EQ(first_difference(edited.store, fresh.store, fresh.loaded), "") << "seed " << seed << " order "
                                                                                 << order;
    }
  }
}

// The light of every block of a box of resident chunks by the rules alone:
// everything starts dark and every block is raised to what its sources give
// it (its own emission, the open sky above, and each neighbour's light less
// the loss) until nothing changes. No queues, no chunk passes.
class BruteForceLight {
 public:
  BruteForceLight(const LitWorld& w, ChunkPos lo, ChunkPos hi) : w_(w), lo_(lo) {
    sx_ = (hi.x - lo.x + 1) * 16;
    sy_ = (hi.y - lo.y + 1) * 16;
    sz_ = (hi.z - lo.z + 1) * 16;
    const size_t n = static_cast<size_t>(sx_) * sy_ * sz_;
    light_.assign(n, 0);
    faces_.resize(n);
    falloff_.resize(n);
    emission_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const BlockPos p = pos(i);
      faces_[i] = faces(p);
      falloff_[i] = falloff(p);
      emission_[i] = emission(p);
    }
    // Sweeps down and up in turn until a whole sweep changes nothing.
    for (bool again = true, down = true; again; down = !down) {
      again = false;
      for (int32_t k = 0; k < sy_; ++k) {
        const int32_t y = down ? sy_ - 1 - k : k;
        for (int32_t z = 0; z < sz_; ++z) {
          for (int32_t x = 0; x < sx_; ++x) again |= raise(x, y, z);
        }
      }
    }
  }
  Light at(BlockPos p) const {
    const int32_t x = p.x - lo_.x * 16, y = p.y - lo_.y * 16, z = p.z - lo_.z * 16;
    return inside(x, y, z) ? light_[index(x, y, z)] : 0;
  }

 private:
  bool inside(int32_t x, int32_t y, int32_t z) const {
    return x >= 0 && x < sx_ && y >= 0 && y < sy_ && z >= 0 && z < sz_;
  }
  size_t index(int32_t x, int32_t y, int32_t z) const { return static_cast<size_t>(x + sx_ * (y + sy_ * z)); }
  BlockPos pos(size_t i) const {
    const auto k = static_cast<int32_t>(i);
    return {lo_.x * 16 + k % sx_, lo_.y * 16 + (k / sx_) % sy_, lo_.z * 16 + k / (sx_ * sy_)};
  }
  BlockState state(BlockPos p) const {
    return w_.chunks.cached_chunk(kDomain, chunk_of(p))->block_state(local_block_of(p)).to_owned();
  }
  std::optional<FluidWord> wet(BlockPos p) const {
    const FluidLayer* layer = w_.fluids.fluid_layer(chunk_of(p));
    if (!layer) return std::nullopt;
    const FluidWord word = layer->at(block_index(local_block_of(p)));
    return word.is_wet() ? std::optional(word) : std::nullopt;
  }
  // A face is open unless all nine cells on it are filled; a uniform
  // see-through block is open all round.
  uint8_t faces(BlockPos p) const {
    const BlockState s = state(p);
    if (s.kind == BlockKind::Uniform && w_.store.see_through(s.material)) return 63;
    const BlockCells cells = s.ref().expand();
    uint8_t open = 0;
    for (int dir = 0; dir < 6; ++dir) {
      const int axis = dir / 2;
      const int side = (dir & 1) ? 2 : 0;
      bool filled = true;
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          std::array<int, 3> c{};
          c[static_cast<size_t>(axis)] = side;
          c[static_cast<size_t>((axis + 1) % 3)] = a;
          c[static_cast<size_t>((axis + 2) % 3)] = b;
          filled = filled && cells.cells[static_cast<size_t>(c[0] + 3 * c[1] + 9 * c[2])] != kAir;
        }
      }
      if (!filled) open |= static_cast<uint8_t>(1 << dir);
    }
    return open;
  }
  uint8_t falloff(BlockPos p) const {
    uint8_t f = 0;
    if (auto word = wet(p)) f = w_.fluids.fluid_falloff(static_cast<uint8_t>(word->fluid()));
    const BlockState s = state(p);
    if (s.kind == BlockKind::Uniform) f = std::max(f, w_.store.falloff(s.material));
    return f;
  }
  Light emission(BlockPos p) const {
    Light e = 0;
    for (MaterialId m : state(p).ref().expand().cells) e = light::channel_max(e, w_.store.emission(m));
    if (auto word = wet(p)) {
      if (auto m = w_.fluids.fluid_material(static_cast<uint8_t>(word->fluid())))
        e = light::channel_max(e, w_.store.emission(*m));
    }
    return e;
  }
  bool raise(int32_t x, int32_t y, int32_t z) {
    static constexpr std::array<std::array<int32_t, 3>, 6> kDirs = {
        {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};
    const size_t b = index(x, y, z);
    const uint8_t own_faces = faces_[b];
    Light best = emission_[b];
    // Above the box nothing is resident: the sky is open.
    if (y == sy_ - 1 && (own_faces & 8) != 0) best = light::channel_max(best, light::kSunFull);
    for (int dir = 0; dir < 6; ++dir) {
      // Light leaving neighbour n in direction `dir` arrives here.
      const auto& d = kDirs[static_cast<size_t>(dir)];
      const int32_t nx = x - d[0], ny = y - d[1], nz = z - d[2];
      if (!inside(nx, ny, nz) || (own_faces & (1 << (dir ^ 1))) == 0) continue;
      const size_t n = index(nx, ny, nz);
      const Light s = (faces_[n] & (1 << dir)) != 0 ? light_[n] : emission_[n];
      if (s != 0) best = light::channel_max(best, light::spread(s, dir, falloff_[b]));
    }
    const Light next = light::channel_max(light_[b], best);
    if (next == light_[b]) return false;
    light_[b] = next;
    return true;
  }

  const LitWorld& w_;
  ChunkPos lo_;
  int32_t sx_ = 0, sy_ = 0, sz_ = 0;
  std::vector<Light> light_;
  std::vector<uint8_t> faces_, falloff_;
  std::vector<Light> emission_;
};

// Small worlds of terrain with lamps, glass, cutouts, slabs, see-through
// falloff and both fluids, lit chunk by chunk in several orders and edited
// block by block: every block must end as the rules alone light it.
TEST(LightReference, PassesReachTheFixpointOfTheRules) {
  const ChunkPos lo{0, 0, 0}, hi{1, 2, 1};
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    LitWorld w;
    w.load_box(lo, hi, kAir);
    for (int32_t x = 0; x < 32; ++x) {
      for (int32_t z = 0; z < 32; ++z) {
        const int32_t height = 8 + static_cast<int32_t>(rng() % 20);
        for (int32_t y = 0; y < height; ++y) {
          const uint32_t roll = rng() % 60;
          const MaterialId m = roll == 0 ? kRedLamp : roll == 1 ? kGreenLamp : roll == 2 ? kMurk : kStone;
          w.chunks.set_block(kDomain, {x, y, z}, BlockState::uniform(m));
        }
        if (rng() % 3 == 0) w.chunks.set_block(kDomain, {x, height, z}, random_state(rng));
        if (rng() % 7 == 0) w.fluids.set({x, height + 1, z}, FluidWord::of(rng() % 3 ? kWaterFluid : kLavaFluid, 27));
      }
    }
    // An overhang, so that sky light has to come in from the side.
    for (int32_t x = 4; x < 20; ++x)
      for (int32_t z = 4; z < 20; ++z) w.chunks.set_block(kDomain, {x, 40, z}, BlockState::uniform(kStone));

    std::vector<ChunkPos> order = w.loaded;
    if (seed % 2 == 0) {
      w.relight_all();
    } else {
      std::shuffle(order.begin(), order.end(), rng);
      for (ChunkPos c : order) w.relight(c);
    }
    // Relighting a middle chunk again changes nothing.
    w.relight({0, 1, 0});
    auto expect_reference = [&](const char* when) {
      const BruteForceLight reference(w, lo, hi);
      for (ChunkPos c : w.loaded) {
        for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
          const BlockPos p = world_block(c, local_block_at(i));
          ASSERT_EQ(w.at(p), reference.at(p)) << when << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
        }
      }
    };
    expect_reference("lit");
    for (int i = 0; i < 25; ++i) {
      const BlockPos p{static_cast<int32_t>(rng() % 32), 4 + static_cast<int32_t>(rng() % 36),
                       static_cast<int32_t>(rng() % 32)};
      w.edit(p, random_state(rng));
    }
    expect_reference("edited");
  }
}

}  // namespace
}  // namespace varnok
