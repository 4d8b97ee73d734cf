#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kChair = 2;
// Straight along +x, and halfway between +x and +z with equal components.
constexpr float kYawPlusX = -1.5707964f;
constexpr float kYawPlusXZ = -0.78539816f;

class AimTest : public ::testing::Test {
 protected:
  App& app() { return *h_.app; }

  void hold_air(ChunkPos pos) { app().world.chunks.emplace(pos, Chunk::uniform(pos, 0)); }
  void put(CellPos cell, MaterialId m) { ASSERT_TRUE(app().world.chunks.at(chunk_of(cell)).set_cell(cell, m).ok()); }
  // Puts the eye (4.86 cells above the feet) at `eye`, relative to chunk 0.
  void eye_at(float x, float y, float z, float yaw) {
    PredictedBody body;
    body.body.pos = {x, y - 4.86f, z};
    app().body = body;
    app().yaw = yaw;
    app().pitch = 0;
  }

  testing::AppHarness h_;
};

TEST_F(AimTest, ReachEndsThirteenAndAHalfCellsOut) {
  for (int32_t near_face : {13, 14}) {
    SCOPED_TRACE(near_face);
    app().world.chunks.clear();
    hold_air({0, 0, 0});
    put({near_face, 24, 24}, kStone);
    eye_at(0.0f, 24.5f, 24.5f, kYawPlusX);
    const std::optional<AimHit> hit = app().aim_target();
    if (near_face == 13) {
      ASSERT_TRUE(hit);
      EXPECT_EQ(*hit, (AimHit{.axis = 0, .cell = {13, 24, 24}, .normal = {-1, 0, 0}}));
    } else {
      EXPECT_FALSE(hit);
    }
  }
}

TEST_F(AimTest, EqualCrossingsStepZBeforeX) {
  hold_air({0, 0, 0});
  put({1, 24, 0}, kStone);
  put({0, 24, 1}, kStone);
  eye_at(0.5f, 24.5f, 0.5f, kYawPlusXZ);
  const std::optional<AimHit> hit = app().aim_target();
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (AimHit{.axis = 2, .cell = {0, 24, 1}, .normal = {0, 0, -1}}));
}

// Looking up at 45 degrees along +z, the ray crosses the next y and z planes at once: z is
// stepped first, so the stone ahead is hit, not the one above.
TEST_F(AimTest, EqualCrossingsStepZBeforeY) {
  hold_air({0, 0, 0});
  put({0, 25, 0}, kStone);
  put({0, 24, 1}, kStone);
  eye_at(0.5f, 24.5f, 0.5f, 0.0f);
  app().pitch = 0.78539816f;
  const std::optional<AimHit> hit = app().aim_target();
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (AimHit{.axis = 2, .cell = {0, 24, 1}, .normal = {0, 0, -1}}));
}

TEST_F(AimTest, SolidOrUnheldCellsStopTheRayWhereTheyAre) {
  // An eye inside a solid cell hits it across the direction's largest component.
  hold_air({0, 0, 0});
  put({5, 24, 5}, kStone);
  eye_at(5.5f, 24.5f, 5.5f, kYawPlusX);
  EXPECT_EQ(app().aim_target(), (AimHit{.axis = 0, .cell = {5, 24, 5}, .normal = {-1, 0, 0}}));

  // Walking out of the held chunk stops at the first cell of the next one.
  eye_at(40.5f, 24.5f, 5.5f, kYawPlusX);
  EXPECT_EQ(app().aim_target(), (AimHit{.axis = 0, .cell = {48, 24, 5}, .normal = {-1, 0, 0}}));

  // Looking down (pitch -pi/2) the y axis dominates and the normal points up.
  eye_at(5.5f, 27.5f, 5.5f, 0.0f);
  app().pitch = -1.5707964f;
  EXPECT_EQ(app().aim_target(), (AimHit{.axis = 1, .cell = {5, 24, 5}, .normal = {0, 1, 0}}));
}

TEST_F(AimTest, NothingToAimWithoutABodyOrADirection) {
  hold_air({0, 0, 0});
  EXPECT_FALSE(app().aim_target());
  eye_at(5.5f, 24.5f, 5.5f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(app().aim_target());
  // A body reported impossibly far out of its chunk aims at nothing.
  eye_at(3.0e9f, 24.5f, 5.5f, kYawPlusX);
  EXPECT_FALSE(app().aim_target());
}

TEST_F(AimTest, SeatOffsetTurnsWithTheLook) {
  hold_air({0, 0, 0});
  put({20, 24, 5}, kStone);
  // Facing +x, a seat 15 cells along the mount's z turned by minus the yaw
  // lies 15 cells along +x, within reach of the stone ahead.
  eye_at(0.5f, 24.5f, 5.5f, kYawPlusX);
  app().riding = Riding{.entity = 7, .seat_offset = {0, 0, 15}};
  const std::optional<AimHit> hit = app().aim_target();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->cell, (std::array<int32_t, 3>{20, 24, 5}));
  EXPECT_EQ(hit->normal, (std::array<int32_t, 3>{-1, 0, 0}));
}

TEST_F(AimTest, SubnodeBrushTargetsSingleCellsUnlessTheMaterialComesOffWhole) {
  hold_air({0, 0, 0});
  hold_air({-1, 0, 0});
  put({3, 3, 3}, kStone);
  put({4, 3, 3}, kChair);
  put({-1, 0, 0}, kChair);
  app().tables.whole = {kChair};
  struct Case {
    const char* what;
    std::vector<wire::ToolEntry> tools;
    std::size_t selected;
    std::array<int32_t, 3> cell;
    bool whole;
  };
  const std::vector<wire::ToolEntry> subnode{{"m:pick", "Pick", "block", false}, {"m:chisel", "Chisel", "subnode", false}};
  const Case cases[] = {
      {"no tools", {}, 0, {3, 3, 3}, true},
      {"block brush", subnode, 0, {3, 3, 3}, true},
      {"selection past the list", subnode, 5, {3, 3, 3}, true},
      {"stone cell", subnode, 1, {3, 3, 3}, false},
      {"whole material", subnode, 1, {4, 3, 3}, true},
      {"whole material in a negative chunk", subnode, 1, {-1, 0, 0}, true},
      {"chunk not held", subnode, 1, {200, 0, 0}, false},
      {"brush compared exactly", {{"m:x", "X", "subnode ", false}}, 0, {3, 3, 3}, true},
  };
  for (const Case& c : cases) {
    app().tools = c.tools;
    app().selected_tool = c.selected;
    EXPECT_EQ(app().targets_whole_block(c.cell), c.whole) << c.what;
  }
  app().tools = subnode;
  app().selected_tool = 1;
  app().tables.whole.clear();
  EXPECT_FALSE(app().targets_whole_block({4, 3, 3}));
}

}  // namespace
}  // namespace varnok::client
