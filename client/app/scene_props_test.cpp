#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "client/app/scene.h"
#include "client/render/skinned.h"
#include "core/model/rig.h"
#include "client/app/testing/scene_fixture.h"

namespace varnok::client {
namespace {

using testing::SceneTest;

// Blob shadows ----------------------------------------------------------------

TEST_F(SceneTest, BlobShadowsFadeAndShrinkWithHeightAboveTheGround) {
  add_ground();
  struct Case {
    const char* what;
    float y;  // cells above the ground's top
    std::size_t tiles;
    float opacity;
    float size;  // cells
  };
  const Case cases[] = {
      {"standing on the ground: the whole 5 x 5", 0, 25, 0.45f, 2.4f},
      {"two blocks up: the corners fall outside", 6, 21, 0.225f, 1.92f},
      {"four blocks up: nothing", 12, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app().body->body.pos = {24, c.y, 24};
    frame();
    const auto& tiles = renderer().blobs;
    ASSERT_EQ(tiles.size(), c.tiles);
    if (c.tiles == 0) continue;
    for (const render::BlobTile& t : tiles) {
      EXPECT_FLOAT_EQ(t.opacity, c.opacity);
      EXPECT_FLOAT_EQ(t.half_width_share, 0.5f / c.size);
      EXPECT_FLOAT_EQ(t.half_width, 1.0f / 6.0f);
      // On the ground's top face, lifted a little, whatever the height.
      EXPECT_NEAR(t.centre[1], 0.02f - 1.62f - c.y / 3, 1e-5f);
    }
    // The first tile is the corner (-2, -2) or, without corners, (-1, -2).
    const float dx = c.tiles == 25 ? -2.0f : -1.0f;
    EXPECT_FLOAT_EQ(tiles[0].disc_offset[0], dx / c.size);
    EXPECT_FLOAT_EQ(tiles[0].disc_offset[1], -2.0f / c.size);
    EXPECT_NEAR(tiles[0].centre[0], (24 + dx) / 3.0f - 8.0f, 1e-5f);
    EXPECT_NEAR(tiles[0].centre[2], 22 / 3.0f - 8.0f, 1e-5f);
  }
}

TEST_F(SceneTest, EveryEntityCastsAndAShadowDrapesOverAStep) {
  add_ground();
  // A step: one cell of stone on top of the ground where the shadow's +x edge falls.
  ASSERT_TRUE(app().world.chunks.emplace(ChunkPos{0, 0, 0}, Chunk::uniform(ChunkPos{0, 0, 0}, 0)).second);
  ASSERT_TRUE(app().world.chunks.at(ChunkPos{0, 0, 0}).set_cell(CellPos{26, 0, 24}, 7).ok());
  add_entity(8, std::nullopt, {24, 0, 36});  // a marker without a model
  frame();
  const auto& tiles = renderer().blobs;
  ASSERT_EQ(tiles.size(), 50u) << "the player's and the marker's";
  // The own body's tile at (+2, 0) lies on the step, a cell higher.
  const render::BlobTile& step = tiles[2 * 5 + 4];
  EXPECT_FLOAT_EQ(step.disc_offset[0], 2.0f / 2.4f);
  EXPECT_NEAR(step.centre[1], 1.0f / 3.0f + 0.02f - 1.62f, 1e-5f);
}

TEST_F(SceneTest, NoGroundWithinThirteenCellsCastsNothing) {
  // Nothing held below: cells of chunks not held read as empty.
  frame();
  EXPECT_TRUE(renderer().blobs.empty());
}

// The hands and props -------------------------------------------------------

TEST_F(SceneTest, ThirdPersonMovesTheHeldItemsFromTheHandsToTheFigure) {
  app().pushed.hotbar.assign(9, std::nullopt);
  app().pushed.hotbar[0] = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};

  frame();
  EXPECT_EQ(renderer().viewmodel.size(), 2u) << "the right arm and its block";
  EXPECT_TRUE(renderer().props.empty());

  app().third_person = true;
  frame();
  EXPECT_TRUE(renderer().viewmodel.empty()) << "emptied in the same frame";
  EXPECT_EQ(renderer().viewmodel_handovers, 2);
  ASSERT_EQ(renderer().props.size(), 1u) << "one box for the whole block in the figure's hand";
  ASSERT_TRUE(renderer().figures.humanoids.back().right_hand);
}

TEST_F(SceneTest, DroppedStacksSpinAndHoldersShowTheirStacks) {
  app().pushed.hotbar.assign(9, std::nullopt);
  // A dropped block of three cells (no per-cell materials): its shape, one box a cell.
  EntityRecord& drop = add_entity(20, std::nullopt, {30, 0, 24});
  drop.item = wire::WireStack{.material = 3, .units = 1, .shape = 0b111, .detail = std::nullopt, .cells = {}};
  // A humanoid holding a block in each hand, and a cow holding one.
  EntityRecord& holder = add_entity(21, "engine:humanoid");
  holder.main_hand = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
  holder.off_hand = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
  renderer().installed_models = {"m:cow"};
  EntityRecord& cow = add_entity(22, "m:cow");
  cow.main_hand = wire::WireStack{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};

  frame(0.0f);
  const auto& props = renderer().props;
  ASSERT_EQ(props.size(), 3u + 2u) << "three cells of the drop, one box in each of the holder's hands";
  // Turned by 20 x 0.0643 + 10 s x 0.55 about the vertical.
  const float angle = std::remainder(20 * 0.0643f + 10.0f * 0.55f, 2 * std::numbers::pi_v<float>);
  EXPECT_NEAR(std::atan2(-props[0].matrix[2], props[0].matrix[0]), angle, 1e-4f);
  EXPECT_EQ(props[0].matrix[1], 0.0f);
  // Half a turn later it has turned by 0.55 x 5.7 s more.
  now += std::chrono::milliseconds(5700);
  frame(0.0f);
  EXPECT_NEAR(std::atan2(-props[0].matrix[2], props[0].matrix[0]),
              std::remainder(angle + 0.55f * 5.7f, 2 * std::numbers::pi_v<float>), 1e-4f);
}

TEST(HeldItems, TheStackSitsBelowAndInFrontOfTheHandBone) {
  struct Case {
    const char* what;
    float yaw, pitch, pivot;
    std::array<float, 3> origin;
  };
  const float g = 0.55f / 3, f = 0.35f / 3;
  const float quarter = std::numbers::pi_v<float> / 2;
  const Case cases[] = {
      {"straight", 0, 0, 0, {1, 2 - g, 3 + f}},
      {"level, the pivot changes nothing", 0, 0, 2.7f, {1, 2 - g, 3 + f}},
      {"turned a quarter", quarter, 0, 0, {1 + f, 2 - g, 3}},
      {"pitched a quarter about the feet", 0, quarter, 0, {1, 2 + f, 3 + g}},
      {"pitched a quarter about the middle", 0, quarter, 3, {1, 2 + 1 + f, 3 + 1 + g}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    render::Figure fig;
    fig.offset = {1, 2, 3};
    fig.yaw = c.yaw;
    fig.pitch = c.pitch;
    fig.pivot = c.pivot;
    const model::Mat4 m = held_item_matrix(fig, model::kIdentity4);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(m[12 + a], c.origin[a], 1e-5f) << a;
    EXPECT_NEAR(m[5], std::cos(c.pitch) / 3, 1e-5f) << "a third: the rig is in cells";
  }
}

TEST_F(SceneTest, HeldItemPropsFollowTheHandsThatHoldSomething) {
  const wire::WireStack block{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
  render::Figure fig;
  fig.right_hand = 1;
  fig.left_hand = 1;
  EXPECT_TRUE(app().held_item_props(fig, std::nullopt, std::nullopt).empty());
  const auto both = app().held_item_props(fig, block, block);
  ASSERT_EQ(both.size(), 2u);
  const auto left = app().held_item_props(fig, std::nullopt, block);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], both[1]) << "only the left hand's box, where the left hand is";
  const auto right = app().held_item_props(fig, block, std::nullopt);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0], both[0]);
  EXPECT_NE(right[0].matrix[12], left[0].matrix[12]);

  // A stack of 27 cells of an item material still draws as cells.
  app().tables.items = {3};
  wire::WireStack cells = block;
  cells.cells.assign(27, 3);
  cells.cells[0] = 0;
  EXPECT_EQ(app().held_item_props(fig, cells, std::nullopt).size(), 26u);
  EXPECT_EQ(app().held_item_props(fig, block, std::nullopt)[0].flags[0], 1.0f) << "a loose item is flat";
}

// The right hand's stack is at the right hand's bone and the left's at the left's: with both
// hands full the two boxes are apart, so a swap of the bones would still draw two equal lists.
TEST_F(SceneTest, EachHandsStackIsAtItsOwnHandBone) {
  const wire::WireStack block{.material = 3, .units = 1, .detail = std::nullopt, .cells = {}};
  const model::Model rig = model::build_player_rig();
  render::Figure fig;
  fig.offset = {4, 5, 6};
  fig.yaw = 0.4f;
  fig.right_hand = 1;
  fig.left_hand = 1;
  auto origin = [](const auto& m) { return std::array<float, 3>{m[12], m[13], m[14]}; };
  auto distance = [](std::array<float, 3> a, std::array<float, 3> b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  };
  const auto at_bone = [&](std::string_view bone) {
    return origin(held_item_matrix(fig, *render::SkinnedFigures::bone_pose(rig, fig, bone)));
  };
  const auto right = app().held_item_props(fig, block, std::nullopt);
  const auto left = app().held_item_props(fig, std::nullopt, block);
  ASSERT_EQ(right.size(), 1u);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_GT(distance(at_bone("hand.r"), at_bone("hand.l")), 0.1f);
  EXPECT_LT(distance(origin(right[0].matrix), at_bone("hand.r")), distance(origin(right[0].matrix), at_bone("hand.l")));
  EXPECT_LT(distance(origin(left[0].matrix), at_bone("hand.l")), distance(origin(left[0].matrix), at_bone("hand.r")));
}

}  // namespace
}  // namespace varnok::client
