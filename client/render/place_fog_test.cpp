#include "client/render/place_fog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "client/render/renderer.h"
#include "client/render/testing/test_renderer.h"
#include "client/render/shader_math.h"

namespace varnok::client::render {
namespace {

TEST(PlaceFogColumns, StoringTheSameColumnTwiceLeavesTheGridClean) {
  PlaceFog fog;
  FogColumn column{.colour = {10, 20, 30}, .visibility = 20, .top = 70};
  EXPECT_TRUE(fog.set_column(1, 2, column));
  EXPECT_TRUE(fog.dirty);
  fog.dirty = false;
  EXPECT_FALSE(fog.set_column(1, 2, column));
  EXPECT_FALSE(fog.dirty);
  // Any field that differs counts, the presence of a bound included.
  for (FogColumn changed : {FogColumn{.colour = {10, 20, 30}, .visibility = 20, .top = 71},
                            FogColumn{.colour = {10, 20, 30}, .visibility = 20, .top = 71, .bottom = 0},
                            FogColumn{.colour = {10, 20, 30}, .visibility = 21, .top = 71, .bottom = 0},
                            FogColumn{.colour = {10, 20, 31}, .visibility = 21, .top = 71, .bottom = 0}}) {
    fog.dirty = false;
    EXPECT_TRUE(fog.set_column(1, 2, changed));
    EXPECT_TRUE(fog.dirty);
  }
  fog.dirty = false;
  EXPECT_FALSE(fog.set_column(5, 5, std::nullopt));
  EXPECT_FALSE(fog.dirty);
  EXPECT_TRUE(fog.set_column(1, 2, std::nullopt));
  EXPECT_TRUE(fog.columns.empty());
}

TEST(PlaceFogAmount, LevelPathsBandsAndTheExactIntegral) {
  const float d = 0.05f;
  place_fog::Sample band{{0.5f, 0.5f, 0.5f}, d, 10.0f, -10.0f};
  // Level inside the band: the full density along the path.
  EXPECT_NEAR(place_fog::amount(band, band, 0, 0, 40).hidden, 1 - std::exp(-d * 40), 1e-6);
  // Four blocks above the top: e times thinner.
  EXPECT_NEAR(place_fog::amount(band, band, 14, 14, 40).hidden, 1 - std::exp(-d * 40 * std::exp(-1.0f)), 1e-6);
  // No fog at either end: nothing hidden, white.
  place_fog::Amount none = place_fog::amount({}, {}, 0, 0, 512);
  EXPECT_EQ(none.hidden, 0.0f);
  EXPECT_EQ(none.colour, (std::array<float, 3>{1, 1, 1}));
  // Fog at one end only: half the density, the fog's own colour.
  place_fog::Amount half = place_fog::amount(band, {}, 0, 0, 40);
  EXPECT_NEAR(half.hidden, 1 - std::exp(-0.5f * d * 40), 1e-6);
  EXPECT_EQ(half.colour, band.colour);

  // From 10 blocks below the bottom up into the band: the profile's exact mean, not the mean
  // of its ends.
  float eye = -20, point = 0;
  double integral = 0;
  const int steps = 200000;
  for (int i = 0; i < steps; ++i) {
    double y = eye + (point - eye) * (i + 0.5) / steps;
    integral += (y < -10 ? std::exp((y + 10) / 4.0) : 1.0) / steps;
  }
  EXPECT_NEAR(fog_profile(eye, point, 10, -10), integral, 1e-4);
  EXPECT_NEAR(place_fog::amount(band, band, eye, point, 30).hidden, 1 - std::exp(-d * 30 * integral), 1e-4);
}

using PlaceFogTest = testing::RendererFixture;

TEST_F(PlaceFogTest, EmptyTableAndFluidGiveTheNoFogVectors) {
  place_fog::Vectors none = r().write_place_fog({3, 4, 5}, {1, 2, 3}, 0.5f);
  EXPECT_EQ(none.here, (std::array<float, 4>{1, 1, 1, 0}));
  EXPECT_EQ(none.frame, (std::array<float, 4>{0, 0, 8000, 0}));
  EXPECT_EQ(none.grid, (std::array<float, 4>{128, 0, 1, -8000}));
  EXPECT_FALSE(r().place_fog.uploaded);

  r().place_fog.set_column(3, 5, FogColumn{.colour = {255, 255, 255}, .visibility = 10});
  r().place_fog.inside_fluid = true;
  EXPECT_EQ(r().write_place_fog({3, 4, 5}, {8, 2, 8}, 0.5f), place_fog::Vectors{});
  EXPECT_TRUE(r().place_fog.dirty);  // untouched
}

TEST_F(PlaceFogTest, GridAroundTheCameraChunkAndTheCameraSample) {
  // Visibility 0 counts as 1; no bounds: fog at every height. A bottom above the top is the top.
  r().place_fog.set_column(3, 5, FogColumn{.colour = {255, 0, 51}, .visibility = 0});
  r().place_fog.set_column(4, 5, FogColumn{.colour = {0, 0, 0}, .visibility = 30, .top = 100, .bottom = 120});
  place_fog::Vectors v = r().write_place_fog({3, 2, 5}, {8, 5, 8}, 0.25f);
  EXPECT_NEAR(v.here[3], 3.0f, 1e-6);
  EXPECT_NEAR(v.here[0], 1.0f, 1e-6);
  EXPECT_NEAR(v.here[2], 0.2f, 1e-6);
  EXPECT_EQ(v.frame, (std::array<float, 4>{-1032, -1032, 8000, 5}));
  EXPECT_EQ(v.grid, (std::array<float, 4>{128, 1, 0.25f, -8000}));
  EXPECT_TRUE(r().place_fog.uploaded);
  EXPECT_FALSE(r().place_fog.dirty);

  // Column (4, 5) sits at grid cell (65, 64); heights relative to the camera chunk's base, 32.
  const auto& grid = r().place_fog.grid;
  size_t cell = 2 * (64 * 128 + 65);
  EXPECT_NEAR(grid[cell][3], 0.1f, 1e-6);
  EXPECT_NEAR(grid[cell + 1][0], 68 * 0.1f, 1e-4);
  EXPECT_NEAR(grid[cell + 1][1], 68 * 0.1f, 1e-4);
  auto gpu_grid = r().gpu.queue.read_buffer(r().place_fog.buffer, cell * 16, 32);
  ASSERT_TRUE(gpu_grid.ok());
  EXPECT_EQ(0, std::memcmp(gpu_grid->data(), &grid[cell], 32));

  // Halfway between the two columns the density blends; the colour is weighted by it.
  place_fog::Sample between = place_fog::sample(grid, 1024 + 16, 1024 + 8);
  EXPECT_NEAR(between.density, 1.55f, 1e-5);
  EXPECT_NEAR(between.colour[0], 1.5f / 1.55f, 1e-5);

  // Moving inside the chunk reuses the grid; entering another rebuilds it around that chunk.
  r().place_fog.grid[0] = {9, 9, 9, 9};
  r().write_place_fog({3, 2, 5}, {1, 1, 1}, 1.0f);
  EXPECT_EQ(r().place_fog.grid[0], (std::array<float, 4>{9, 9, 9, 9}));
  r().write_place_fog({4, 2, 5}, {1, 1, 1}, 1.0f);
  EXPECT_EQ(r().place_fog.grid[0], (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(r().place_fog.camera_chunk, (std::array<int32_t, 3>{4, 2, 5}));
}

}  // namespace
}  // namespace varnok::client::render
