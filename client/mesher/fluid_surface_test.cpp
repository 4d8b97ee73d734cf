#include "client/mesher/fluid_surface.h"

#include <gtest/gtest.h>

#include <memory>

namespace varnok::client::mesher {
namespace {

TEST(FluidLevel, ScalesAmountToFortyEighths) {
  EXPECT_EQ(fluid_level(9), 16);
  EXPECT_EQ(fluid_level(27), 48);
  EXPECT_EQ(fluid_level(1), 1) << "48 / 27 rounds down to 1";
  EXPECT_EQ(fluid_level(13), 23);
}

// A box of open, dry air with a floor below row 5.
std::unique_ptr<FluidBox> open_box() { return std::make_unique<FluidBox>(); }

TEST(SurfaceAt, LoneFullBlockSlopesToItsEmptyNeighbours) {
  auto box = open_box();
  box->level[box_index(5, 5, 5)] = 48;
  // Each top corner sees the block and three empty ones: (48 + 3) / 4.
  for (auto [x, z] : {std::pair{15, 15}, {18, 15}, {15, 18}, {18, 18}}) {
    EXPECT_EQ(surface_at(box.get(), x, z, 5), 12) << x << "," << z;
  }
  EXPECT_EQ(fluid_corner_word(box.get(), 16, 17, 17), 12u | 12u << 6 | 12u << 12 | 12u << 18);
  // The top vertex's row below is 17; 2 x 16 + 16 - 12.
  EXPECT_EQ(surface_drop(17, surface_at(box.get(), 15, 15, 5)), 36);

  // Water all round: the top stays flat.
  for (int32_t z = 4; z <= 6; ++z)
    for (int32_t x = 4; x <= 6; ++x) box->level[box_index(x, 5, z)] = 48;
  EXPECT_EQ(surface_at(box.get(), 15, 15, 5), 48);
  EXPECT_EQ(surface_drop(17, 48), 0);
}

TEST(SurfaceAt, ReadsFullWithoutTableOutsideTheBoxOrAmongSolids) {
  EXPECT_EQ(surface_at(nullptr, 3, 3, 0), 48);
  auto box = open_box();
  EXPECT_EQ(surface_at(box.get(), 3, 3, 17), 48);
  EXPECT_EQ(surface_at(box.get(), 3, 3, -2), 48);
  for (int32_t z = 0; z <= 1; ++z)
    for (int32_t x = 0; x <= 1; ++x) box->solid[box_index(x, 2, z)] = 1;
  EXPECT_EQ(surface_at(box.get(), 3, 3, 2), 48) << "no block counted";
  // A vertex inside a block pairs it with the neighbour on its nearer side.
  box->level[box_index(1, 2, 1)] = 30;
  EXPECT_EQ(surface_at(box.get(), 4, 4, 2), 30);
  EXPECT_EQ(surface_at(box.get(), 5, 5, 2), 8) << "blocks 1 and 2 on both axes: (30 + 1 + 1 + 1) / 4";
}

TEST(SurfaceAt, RampBesideAPoolDropsToItsFloor) {
  auto box = open_box();
  box->level[box_index(4, 0, 4)] = 48;
  // The ramp block (5, 0, 4) has level 0; its far top corner (18, 15) sees only
  // empty blocks.
  EXPECT_EQ(surface_at(box.get(), 18, 15, 0), 1);
  EXPECT_EQ(surface_drop(2, 1), 47) << "one fine unit above the floor";
}

TEST(FlowAt, PointsFromHighToLow) {
  EXPECT_EQ(flow_component(48, 16), 127);
  EXPECT_EQ(flow_component(16, 48), -127);
  EXPECT_EQ(flow_component(16, 16), 0);
  EXPECT_EQ(flow_component(24, 16), 31);
  EXPECT_EQ(flow_component(48, 0), 127) << "clamped";

  auto box = open_box();
  box->level[box_index(0, 1, 2)] = 48;
  box->level[box_index(2, 1, 2)] = 16;
  box->level[box_index(1, 1, 1)] = 8;
  EXPECT_EQ(flow_at(box.get(), 4, 7, 4), (Flow{127, 31})) << "block (1, 1, 2): x 48 | 16, z 8 | 0";
  EXPECT_EQ(flow_at(nullptr, 4, 7, 4), Flow{});

  auto edge = open_box();
  edge->level[box_index(15, 0, 0)] = 40;
  edge->level[box_index(16, 0, 0)] = 48;
  EXPECT_EQ(flow_at(edge.get(), 48, 1, 0).x, 127) << "x = 48 reads block 15 behind and no +x level";
  EXPECT_EQ(flow_at(edge.get(), 47, 1, 0).x, -127) << "x = 47 reads block 16 ahead";
}

}  // namespace
}  // namespace varnok::client::mesher
