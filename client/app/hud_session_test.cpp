// The session's side of the HUD scripts (snapshot, notices, reserve) and of its sounds
// (footsteps, the block under the feet, event cues), on an App without network or window.
#include <gtest/gtest.h>

#include <cmath>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "client/audio/mixer.h"
#include "core/script/hud_vm.h"

namespace varnok::client {
namespace {

class HudSession : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  void start_with_script(const std::string& source) {
    app().begin(config::Config{}, script::HudConfig{});
    ASSERT_NE(app().hud, nullptr);
    app().on_hud_script("m", source);
  }
  testing::AppHarness h;
};

TEST(HudDig, ProgressBecomesTruncatedThousandths) {
  struct Case {
    float progress;
    uint16_t thousandths;
  };
  const Case cases[] = {{0.0005f, 0},  {0.0f, 0},   {0.001f, 1},     {0.5f, 500},
                        {0.9999f, 999}, {1.7f, 1000}, {-3.0f, 0},     {std::nanf(""), 0},
                        {INFINITY, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(hud_dig_thousandths(c.progress), c.thousandths) << c.progress;
  }
}

TEST_F(HudSession, NoBodyRunsNoFrame) {
  start_with_script("hud.on_draw(function(state) error('boom') end)");
  ASSERT_TRUE(app().notices.empty());
  app().run_hud_scripts();
  EXPECT_EQ(app().hud->frame_counter(), 0u);
  EXPECT_TRUE(app().notices.empty());

  // With a body the failing script runs and its failure becomes a notice.
  app().body.emplace();
  app().run_hud_scripts();
  EXPECT_EQ(app().hud->frame_counter(), 1u);
  ASSERT_EQ(app().notices.size(), 1u);
  EXPECT_NE(app().notices.back().text.find("boom"), std::string::npos);
}

TEST_F(HudSession, TheSnapshotKeepsEmptySlotsAndNamesUnknownMaterials) {
  app().tables.names[3] = "m:stone";
  wire::WireStack stone{3, 27, 0, std::nullopt, {}};
  wire::WireStack odd{77, 5, 0x1FF, std::string("bent"), {}};
  app().pushed.hotbar = {stone, std::nullopt, odd};
  app().pushed.selected_slot = 2;
  app().pushed.dig = DigDisplay{CellPos{}, 1.7f};
  app().tools = {wire::ToolEntry{"m:pick", "Pick", "block", false}};
  app().selected_tool = 1;  // past the table
  app().pushed.hud_values["m"]["hp"] = wire::HudValue{wire::HudValue::Number{12}};
  app().camera_chunk = ChunkPos{1, -1, 2};
  app().camera_offset = {0.5f, 3.0f, 15.0f};

  const script::HudInput input = app().hud_frame_input();
  ASSERT_EQ(input.carried.size(), 3u);
  EXPECT_EQ(input.carried[0]->name, "m:stone");
  EXPECT_FALSE(input.carried[1].has_value());
  EXPECT_EQ(input.carried[2]->name, "#77");
  EXPECT_EQ(input.carried[2]->shape, 0x1FFu);
  EXPECT_EQ(input.carried[2]->detail, "bent");
  EXPECT_EQ(input.selected, 2u);
  EXPECT_TRUE(input.digging);
  EXPECT_EQ(input.dig_progress, 1000);
  EXPECT_FALSE(input.tool.has_value());
  EXPECT_FALSE(input.offhand.has_value());
  EXPECT_EQ(std::get<double>(input.values.at("m").at("hp")), 12.0);
  EXPECT_DOUBLE_EQ(input.x, 16.5);
  EXPECT_DOUBLE_EQ(input.y, -13.0);
  EXPECT_DOUBLE_EQ(input.z, 47.0);

  app().selected_tool = 0;
  EXPECT_EQ(app().hud_frame_input().tool->name, "Pick");
}

TEST_F(HudSession, TheReservedBandScalesWithTheWindowAndGoesWithTheHud) {
  app().pushed.hud_reserve = 540;
  app().settings.hud_visible = true;
  EXPECT_FLOAT_EQ(app().scaled_hud_size(1000, 800), 400);
  EXPECT_FLOAT_EQ(app().scaled_hud_size(1000, 0), 0);
  app().pushed.hud_reserve = 130;
  EXPECT_FLOAT_EQ(app().scaled_hud_size(1920, 1080), 130);
  app().settings.hud_visible = false;
  EXPECT_FLOAT_EQ(app().scaled_hud_size(1000, 800), 0);
}

// A body standing on the top of a floor of material `floor` one block down.
class Footsteps : public ::testing::Test {
 protected:
  static constexpr MaterialId kFloor = 4;
  void SetUp() override {
    Chunk chunk = Chunk::uniform(ChunkPos{0, 0, 0}, kAir);
    for (int32_t x = 0; x < 16; ++x) {
      for (int32_t z = 0; z < 16; ++z) chunk.set_block(LocalBlockPos{x, 0, z}, BlockState::uniform(kFloor));
    }
    app().world.chunks.emplace(ChunkPos{0, 0, 0}, std::move(chunk));
    app().tables.step_sounds[kFloor] = "m:step";
    app().tables.step_sounds[5] = "m:slab";
    app().tables.step_sounds[6] = "m:moss";
    app().body.emplace();
    app().body->body.on_ground = true;
    place(10, 10);
    app().footstep_last = app().body->body.pos;
  }
  App& app() { return *h.app; }
  void place(float x, float z) { app().body->body.pos = {x, 3.0f, z}; }
  testing::AppHarness h;
};

TEST_F(Footsteps, AStepEveryTwoPointTwoCellsWalkedOnTheGround) {
  place(12.1f, 10);  // 2.1 cells
  EXPECT_EQ(app().play_footsteps(), std::nullopt);
  place(12.3f, 10);  // 0.2 more
  EXPECT_EQ(app().play_footsteps(), "m:step");
  EXPECT_FLOAT_EQ(app().footstep_distance, 0);
  place(12.8f, 10);
  EXPECT_EQ(app().play_footsteps(), std::nullopt);

  // One redraw that moves 2.3 cells is a jump of the view, not a walk.
  app().footstep_distance = 2.0f;
  place(15.1f, 10);
  EXPECT_EQ(app().play_footsteps(), std::nullopt);
  EXPECT_FLOAT_EQ(app().footstep_distance, 0);

  // In the air the count stays at 0.
  app().footstep_distance = 2.0f;
  app().body->body.on_ground = false;
  place(15.5f, 10);
  EXPECT_EQ(app().play_footsteps(), std::nullopt);
  EXPECT_FLOAT_EQ(app().footstep_distance, 0);
}

TEST_F(Footsteps, TheBlockUnderTheFeetIsItsTopLayerUnderTheCentre) {
  Chunk& chunk = app().world.chunks.at(ChunkPos{0, 0, 0});
  // Feet resting on the lower half of a half-height slab at block (3, 1, 3): its top layer is
  // empty.
  uint32_t lower_two_layers = 0;
  for (uint32_t z = 0; z < 3; ++z) {
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 3; ++x) lower_two_layers |= 1u << (x + 3 * y + 9 * z);
    }
  }
  chunk.set_block(LocalBlockPos{3, 1, 3}, BlockState::partial(5, lower_two_layers));
  // A mixed block whose lowest cells are floor and whose top layer is moss.
  BlockCells cells = BlockCells::filled(kFloor);
  for (uint32_t z = 0; z < 3; ++z) {
    for (uint32_t x = 0; x < 3; ++x) cells.cells[x + 3 * 2 + 9 * z] = 6;
  }
  chunk.set_block(LocalBlockPos{5, 1, 5}, BlockState::mixed(cells));

  struct Case {
    const char* what;
    std::array<float, 3> pos;
    std::optional<MaterialId> under;
  };
  const Case cases[] = {
      {"standing on the floor", {10, 3, 10}, kFloor},
      {"on the lower half of the slab", {3 * 3 + 1.5f, 4.5f, 3 * 3 + 1.5f}, std::nullopt},
      {"on the mixed block's top", {5 * 3 + 1.5f, 6.0f, 5 * 3 + 1.5f}, MaterialId{6}},
      {"over air", {10, 30, 10}, std::nullopt},
      {"over a chunk not held", {-10, 3, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    app().body->body.pos = c.pos;
    EXPECT_EQ(app().block_under_feet(), c.under) << c.what;
  }
}

TEST_F(Footsteps, LandingAndJumpingPlayTheirCuesWhenBound) {
  app().pushed.sound_bindings = {{"engine:land", "m:thud"}};
  app().was_on_ground = false;
  EXPECT_EQ(app().play_ground_cues(), "m:thud");
  EXPECT_EQ(app().play_ground_cues(), std::nullopt);  // no change since
  app().body->body.on_ground = false;
  EXPECT_EQ(app().play_ground_cues(), std::nullopt);  // "engine:jump" is not bound
  EXPECT_FALSE(app().was_on_ground);

  // The cue plays through the sound facade when the session has one.
  audio::Audio audio = audio::Audio::offline(Volumes::defaults(), 48000);
  app().audio = &audio;
  EXPECT_EQ(app().play_event_sound("engine:land", audio::Bus::Effects), "m:thud");
  EXPECT_EQ(app().play_event_sound("engine:ui_click", audio::Bus::Ui), std::nullopt);
  app().audio = nullptr;
}

}  // namespace
}  // namespace varnok::client
