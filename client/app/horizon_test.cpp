#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;

HorizonTile filled(uint8_t level, MaterialId m) {
  return ChunkSummary::from_samples(level, std::vector<MaterialId>(ChunkSummary::sample_count(level), m)).value();
}

class HorizonTest : public ::testing::Test {
 protected:
  App& app() { return *h_.app; }
  void tile(ChunkPos pos, HorizonTile t) {
    app().world.horizon.tiles.insert_or_assign(pos, std::move(t));
    app().world.horizon.dirty.insert(pos);
  }
  std::vector<ChunkPos> uploaded() const {
    std::vector<ChunkPos> out;
    for (const auto& u : h_.renderer.uploads) out.push_back(u.pos);
    return out;
  }

  testing::AppHarness h_;
};

TEST_F(HorizonTest, TilesAreMeshedDroppedOrForgottenByWhatTheyHold) {
  app().origin_shift = {100, 0, 0};
  tile({0, 0, 0}, filled(5, kStone));
  tile({1, 0, 0}, filled(5, 0));
  app().world.horizon.dirty.insert({2, 0, 0});  // its tile has gone

  app().mesh_horizon();
  EXPECT_TRUE(app().world.horizon.dirty.empty());
  EXPECT_EQ(uploaded(), (std::vector<ChunkPos>{{100, 0, 0}}));
  ASSERT_EQ(h_.renderer.uploads.size(), 1u);
  EXPECT_EQ(h_.renderer.uploads[0].data.opaque.size(), 6u);
  EXPECT_EQ(h_.renderer.uploads[0].data.open_sky, 64);
  EXPECT_EQ(h_.renderer.dropped, (std::vector<ChunkPos>{{101, 0, 0}}));
}

TEST_F(HorizonTest, AStoneTileInsideSixSolidTilesIsBuried) {
  const ChunkPos centre{5, 5, 5};
  tile(centre, filled(1, kStone));
  for (ChunkPos n : face_neighbours(centre)) app().world.horizon.tiles.insert_or_assign(n, filled(3, 7));
  EXPECT_TRUE(app().world.horizon.is_buried(centre));
  app().mesh_horizon();
  EXPECT_TRUE(uploaded().empty());
  EXPECT_EQ(h_.renderer.dropped, std::vector<ChunkPos>{centre});

  // One neighbour gone: the tile shows, every boundary face included.
  app().world.horizon.tiles.erase({5, 6, 5});
  EXPECT_FALSE(app().world.horizon.is_buried(centre));
  app().world.horizon.dirty.insert(centre);
  app().mesh_horizon();
  ASSERT_EQ(uploaded(), std::vector<ChunkPos>{centre});
  EXPECT_EQ(h_.renderer.uploads[0].data.opaque.size(), 6u);

  // A neighbour with one air sample does not bury it either.
  app().world.horizon.tiles.insert_or_assign({5, 6, 5}, filled(1, kStone));
  std::vector<MaterialId> holed(ChunkSummary::sample_count(1), kStone);
  holed[100] = 0;
  app().world.horizon.tiles.insert_or_assign({5, 5, 4}, ChunkSummary::from_samples(1, holed).value());
  EXPECT_FALSE(app().world.horizon.is_buried(centre));
}

TEST_F(HorizonTest, TilesBeyondTheViewAreParkedUntilItGrowsByMoreThanTwoPercent) {
  app().fog_radii = {{100.0f, 100.0f}};
  app().mesh_horizon();  // records the view
  EXPECT_EQ(app().horizon_view.horizontal, 100.0f);

  // 11 chunks out: the centre is 184 blocks away, beyond 100 + 13.86.
  const ChunkPos far{11, 0, 0};
  tile(far, filled(5, kStone));
  app().mesh_horizon();
  EXPECT_EQ(app().horizon_parked, std::set<ChunkPos>{far});
  EXPECT_EQ(h_.renderer.dropped, std::vector<ChunkPos>{far});
  EXPECT_TRUE(uploaded().empty());

  struct Step {
    float horizontal;
    float recorded;
  };
  // Growth of 1% is ignored; 3% re-examines (still too far, so parked again);
  // shrinking without moving leaves the record alone.
  for (Step s : {Step{101.0f, 100.0f}, Step{103.0f, 103.0f}, Step{50.0f, 103.0f}}) {
    app().fog_radii = {{s.horizontal, 100.0f}};
    app().mesh_horizon();
    EXPECT_EQ(app().horizon_view.horizontal, s.recorded) << s.horizontal;
    EXPECT_EQ(app().horizon_parked, std::set<ChunkPos>{far}) << s.horizontal;
  }

  // The camera moving next to it brings it back and meshes it.
  app().camera_chunk = {10, 0, 0};
  app().mesh_horizon();
  EXPECT_TRUE(app().horizon_parked.empty());
  EXPECT_EQ(uploaded(), std::vector<ChunkPos>{far});

  // A parked position whose tile went is forgotten.
  app().horizon_parked.insert({-50, 0, 0});
  app().camera_chunk = {0, 0, 0};
  app().mesh_horizon();
  EXPECT_FALSE(app().horizon_parked.contains({-50, 0, 0}));
}

TEST_F(HorizonTest, AtMostSixteenTilesAndHalfAMillisecondAFrame) {
  for (int32_t x = 0; x < 20; ++x) tile({x, 0, 0}, filled(5, kStone));
  // The budget runs out on the clock's fourth reading: after the third tile.
  int readings = 0;
  const App::Clock::time_point t0{};
  app().clock = [&] { return readings++ < 3 ? t0 : t0 + std::chrono::microseconds(500); };
  app().mesh_horizon();
  EXPECT_EQ(uploaded(), (std::vector<ChunkPos>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  // The thirteen others taken this frame, and the four never taken.
  EXPECT_EQ(app().world.horizon.dirty.size(), 17u);
  EXPECT_FALSE(app().world.horizon.dirty.contains({2, 0, 0}));
  EXPECT_TRUE(app().world.horizon.dirty.contains({3, 0, 0}));

  app().clock = [t0] { return t0; };
  h_.renderer.uploads.clear();
  app().mesh_horizon();
  EXPECT_EQ(uploaded().size(), 16u);
  EXPECT_EQ(app().world.horizon.dirty, (std::set<ChunkPos>{{19, 0, 0}}));
}

TEST(ClientWorldHorizon, FluidMaterialsInSlotOrderWithoutZeros) {
  ClientWorld w;
  EXPECT_TRUE(w.fluid_material_list().empty());
  w.fluid_material[3] = 40;
  w.fluid_material[1] = 50;
  w.fluid_material[15] = 7;
  EXPECT_EQ(w.fluid_material_list(), (std::vector<MaterialId>{50, 40, 7}));

  Horizon h;
  h.dirty = {{1, 0, 0}, {-1, 5, 0}, {-1, 0, 9}};
  EXPECT_EQ(h.take_dirty(2), (std::vector<ChunkPos>{{-1, 0, 9}, {-1, 5, 0}}));
  EXPECT_EQ(h.take_dirty(16), (std::vector<ChunkPos>{{1, 0, 0}}));
  EXPECT_TRUE(h.take_dirty(16).empty());
}

}  // namespace
}  // namespace varnok::client
