/*
 * Drives App::prepare_render one frame at a time with a chosen dt and checks what comes out at
 * both ends: the player inputs queued for the server and the sky, clock and shifts the harness
 * renderer recorded. State carries over between the frames of a test (step accumulator, flash
 * ages, the window of the current second), so the order and size of the dt values matter and the
 * expected numbers follow from their sums. The later tests call the frame statistics, the debug
 * controls, the overlay text and the frame trace directly on the same App.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "client/app/app.h"
#include "client/app/frame_stats.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

class FrameUpdate : public ::testing::Test {
 protected:
  // Positions are in cells, three to a block, so 24 is block 8 on each axis, the middle of a
  // 16-block chunk.
  FrameUpdate() {
    app().world.chunks.emplace(ChunkPos{0, 0, 0}, Chunk::uniform({0, 0, 0}, 0));
    PredictedBody body;
    body.body.pos = {24.0f, 24.0f, 24.0f};
    app().body = body;
  }
  App& app() { return *h.app; }
  // Drains the queue, so each call returns just the inputs sent since the last one. Commands of
  // other kinds are taken out and dropped.
  std::vector<net::Command::PlayerInput> inputs() {
    std::vector<net::Command::PlayerInput> out;
    while (auto c = h.commands->try_recv()) {
      if (auto* p = std::get_if<net::Command::PlayerInput>(&c.value().value)) out.push_back(*p);
    }
    return out;
  }
  testing::AppHarness h;
};

TEST_F(FrameUpdate, StepsTwentyTimesASecondCarryingTheRest) {
  FrameInput input;
  input.forward = 1;
  // 0.04 s is short of one 0.05 s step: nothing is sent and the time waits in the accumulator.
  app().prepare_render(input, 0.04f);
  EXPECT_TRUE(inputs().empty());
  EXPECT_NEAR(app().step_accumulator, 0.04f, 1e-6f);

  // 0.04 carried and 0.1 new make 0.14 s: two steps, with 0.04 left over again.
  app().prepare_render(input, 0.1f);
  const auto sent = inputs();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].seq, sent[0].seq + 1);
  EXPECT_NEAR(app().step_accumulator, 0.04f, 1e-5f);
  // Yaw 0 looks along +z.
  EXPECT_NEAR(sent[0].walk[2], 1.0f, 1e-6f);
  EXPECT_EQ(sent[0].walk[1], 0.0f);

  // A long stall steps four times and drops the rest.
  app().prepare_render(input, 0.5f);
  // 0.04 + 0.5 s would hold ten steps, but the loop ends at four. The accumulator is then set to
  // zero rather than reduced, which is why the next check can compare exactly.
  EXPECT_EQ(inputs().size(), 4u);
  EXPECT_EQ(app().step_accumulator, 0.0f);

  // A paused frame skips step_body altogether, so its dt is not accumulated either.
  app().movement_paused = true;
  app().prepare_render(input, 0.1f);
  EXPECT_TRUE(inputs().empty());
}

TEST_F(FrameUpdate, TheViewStaysWithinItsLimits) {
  FrameInput input;
  // Large turns of both signs: fmod keeps the sign of its operand, so a negative yaw relies on the
  // full turn added afterwards. Pitch is clamped instead of wrapped.
  for (float look : {1e6f, -1e6f, 3.0e3f, -7.0e3f}) {
    input.look_x = look;
    input.look_y = look;
    app().prepare_render(input, 0.0f);
    EXPECT_GE(app().pitch, -1.5697963f);
    EXPECT_LE(app().pitch, 1.5697963f);
    EXPECT_GE(app().yaw, 0.0f);
    EXPECT_LT(app().yaw, 6.2831855f);
  }
}

TEST_F(FrameUpdate, SprintOnlyWhereTheServerAllowsIt) {
  FrameInput input;
  input.forward = 1;
  input.sprint = 1;
  // A dt of exactly one step gives one input a frame, so at(0) is the input of this frame.
  app().prepare_render(input, 0.05f);
  ASSERT_EQ(inputs().at(0).buttons & 2u, 2u);
  // Without the ability, a sprinting gait falls back to walking before the flags are built, so bit
  // 2 is never set in the command. This holds on foot; a rider's gait is not checked.
  app().prediction.abilities.sprint = false;
  app().prepare_render(input, 0.05f);
  EXPECT_EQ(inputs().at(0).buttons & 2u, 0u);
}

TEST_F(FrameUpdate, WithoutABodyTheCameraFliesAndNothingIsSent) {
  app().body.reset();
  app().settings.fly_speed = 12.0f;
  FrameInput input;
  input.forward = 1;
  app().prepare_render(input, 0.25f);
  EXPECT_NEAR(app().camera_offset[2], 3.0f, 1e-4f) << "12 blocks a second from 0";
  input.sprint = 1;
  // 0.5 s x 4 for sprint x 12 = 24 blocks, on top of 3 makes 27. Reanchoring turns that into chunk
  // 1 and offset 11.
  app().prepare_render(input, 0.5f);  // 24 blocks more
  EXPECT_EQ(app().camera_chunk, (ChunkPos{0, 0, 1}));
  EXPECT_NEAR(app().camera_offset[2], 11.0f, 1e-4f);
  EXPECT_TRUE(inputs().empty());
}

TEST_F(FrameUpdate, TheSkyLightAndFogReachTheRenderer) {
  app().requested_view = {8, 12};
  FrameInput input;
  app().prepare_render(input, 0.02f);
  ASSERT_TRUE(h.renderer.sky);
  // A copy, since later frames overwrite the renderer's record.
  FrameSky plain = *h.renderer.sky;
  EXPECT_EQ(plain.sky_colour, (std::array<float, 3>{0.42f, 0.6f, 0.83f})) << "no sky keyframes";
  EXPECT_EQ(plain.sun_intensity, 1.0f);
  EXPECT_EQ(plain.fog_far, 24 * 16.0f) << "the fog_chunks setting";
  EXPECT_EQ(plain.fog_vertical, 12 * 16.0f);
  EXPECT_FALSE(plain.eye_in_fluid);
  EXPECT_EQ(app().fog_radii, (std::pair<float, float>{384.0f, 192.0f}));
  EXPECT_FLOAT_EQ(h.renderer.clock, 0.02f);

  // A modifier darkens, tints, thins the fog and raises a light floor.
  wire::SkyModifierState dusk = SkyBlend::plain();
  // Halves the light to 0.5, which is below the light floor of 0.6 set further down. The sun's
  // intensity therefore ends at the floor, while daylight, which ignores the floor, stays at 0.5.
  dusk.intensity = 0.5f;
  dusk.sky = {1, 0, 0};
  dusk.sky_mix = 1;
  dusk.fog_distance = 0.5f;
  dusk.saturation = 2;
  dusk.light_floor = 0.6f;
  dusk.stars = 0.25f;
  app().weather.modifier.retarget(dusk);  // no ease ticks: at once
  app().prepare_render(input, 0.02f);
  const FrameSky& s = *h.renderer.sky;
  EXPECT_EQ(s.sky_colour, (std::array<float, 3>{1, 0, 0}));
  EXPECT_FLOAT_EQ(app().daylight, 0.5f);
  EXPECT_FLOAT_EQ(s.sun_intensity, 0.6f) << "the floor holds the light up";
  EXPECT_FLOAT_EQ(s.light_floor, 0.6f);
  EXPECT_FLOAT_EQ(s.stars, 0.25f);
  EXPECT_FLOAT_EQ(s.grade[8], 2.0f);
  EXPECT_EQ(s.fog_far, 192.0f);
  EXPECT_EQ(s.fog_vertical, 96.0f);

  // Half way through an ease back to the plain sky.
  app().weather.modifier.to.ease_ticks = 20;
  app().weather.modifier.retarget(std::nullopt);
  app().prepare_render(input, 0.5f);
  EXPECT_NEAR(h.renderer.sky->stars, 0.125f, 1e-6f) << "the plain sky's stars are the sample's, 0";
  EXPECT_NEAR(h.renderer.sky->light_floor, 0.3f, 1e-6f);
}

TEST_F(FrameUpdate, FlashesLightTheSkyAndFade) {
  wire::SkyModifierState dim = SkyBlend::plain();
  // A dim sky leaves room below the clamp at 1, so the light the flashes add can be measured.
  dim.intensity = 0.2f;
  app().weather.modifier.retarget(dim);
  FrameInput input;
  auto flash = [&](float intensity, std::array<float, 3> colour, uint32_t attack, uint32_t decay) {
    app().on_flash(wire::ServerMessage::Flash{intensity, colour, attack, decay});
  };

  // Attack and decay 0: gone at once, never lit.
  flash(1, {1, 0, 0}, 0, 0);
  // Even with dt 0 the flash goes: its age 0 is not less than its length 0, and spent flashes are
  // erased before any light is summed.
  app().prepare_render(input, 0.0f);
  EXPECT_TRUE(app().weather.flashes.empty());
  EXPECT_FLOAT_EQ(h.renderer.sky->sun_intensity, 0.2f);

  // Half way up a 0.1 s attack; two equal flashes: the first one's colour.
  flash(0.5f, {1, 0, 0}, 2, 4);
  flash(0.5f, {0, 0, 1}, 2, 4);
  // Age 0.05 of a 0.1 s attack gives 0.25 for each flash, 0.5 in sum. The sun moves that far
  // towards the colour, the sky half as far, 0.25.
  app().prepare_render(input, 0.05f);
  const FrameSky& lit = *h.renderer.sky;
  EXPECT_FLOAT_EQ(lit.sun_intensity, 0.7f) << "0.2 and two flashes at 0.25";
  EXPECT_EQ(lit.sun_colour, (std::array<float, 3>{1.0f, 0.5f, 0.5f})) << "half way to red";
  EXPECT_NEAR(lit.sky_colour[0], 0.42f + 0.58f * 0.25f, 1e-6f);

  // Half way down the 0.2 s decay, then over.
  app().prepare_render(input, 0.15f);
  EXPECT_NEAR(h.renderer.sky->sun_intensity, 0.7f, 1e-5f);
  app().prepare_render(input, 0.11f);
  EXPECT_TRUE(app().weather.flashes.empty());
  EXPECT_FLOAT_EQ(h.renderer.sky->sun_intensity, 0.2f);
  EXPECT_EQ(h.renderer.sky->sun_colour, (std::array<float, 3>{1, 1, 1}));

  // Spent flashes leave room: a storm never runs out of them.
  for (int i = 0; i < 40; ++i) {
    flash(1, {1, 1, 1}, 1, 1);
    // One tick up and one down last 0.1 s, so each flash is erased in the very frame that ages it.
    app().prepare_render(input, 0.1f);
  }
  EXPECT_TRUE(app().weather.flashes.empty());
  flash(1, {1, 1, 1}, 1, 1);
  EXPECT_EQ(app().weather.flashes.size(), 1u);
}

TEST_F(FrameUpdate, UnderAFluidTheFogIsTheFluids) {
  struct Case {
    float opacity;
    float fog;
  };
  // The fog distance is 16 blocks times one minus the opacity, but at least 1: opacity 0.5 gives
  // 8, and full opacity gives 1 rather than 0.
  for (const Case c : {Case{1.0f, 1.0f}, Case{0.5f, 8.0f}, Case{0.0f, 16.0f}}) {
    wire::FluidEntry water{1, "water", 9, {0, 64, 255}, c.opacity};
    app().on_fluid_table({water});
    FluidLayer layer;
    // Fills the column of block (8, 8) over the chunk's whole height; 25.5 cells is block 8.5, so
    // the eye is inside it.
    for (int32_t y = 0; y < 16; ++y) layer.set(8, y, 8, FluidWord::of(1, 27));
    app().world.set_fluid({0, 0, 0}, layer);
    app().body->body.pos = {25.5f, 6.0f, 25.5f};  // the eye 10.86 cells up, in block (8, 3, 8)
    FrameInput input;
    app().prepare_render(input, 0.0f);
    const FrameSky& s = *h.renderer.sky;
    EXPECT_TRUE(s.eye_in_fluid);
    EXPECT_EQ(s.fog_far, c.fog) << c.opacity;
    EXPECT_EQ(s.fog_vertical, c.fog);
    EXPECT_NEAR(s.sky_colour[2], 1.0f, 1e-6f);
    EXPECT_EQ(s.sky_colour, s.cave_fog);
  }
  // The radii are written only in the open-air branch, which no frame of this test takes.
  EXPECT_FALSE(app().fog_radii) << "the open air's radii are not the fluid's";
}

TEST_F(FrameUpdate, SecondsRollOverIntoTheLastSecondsFigures) {
  // The phases must be in place first: count_frame copies them when a frame becomes the slowest of
  // its second.
  app().frame_presented({1, 2, 3, 4, 5, 6, 7});
  app().remesh_second = RemeshStats{3.0, 2.0, 5};
  app().ground_changes = 4;
  app().prediction.stats.ground_mismatches = 2;
  app().prediction.stats.largest_error = 0.75f;
  count_frame(app(), 0.5f);
  EXPECT_FLOAT_EQ(app().frame_stats.fps, 2.0f);
  EXPECT_EQ(app().frame_stats.last.presented, 0u) << "not a whole second yet";
  // The first frame sets the rate outright, 1 / 0.5 = 2. From here each frame weighs a tenth: 2 x
  // 0.9 + 4 x 0.1 = 2.2.
  count_frame(app(), 0.25f);
  EXPECT_FLOAT_EQ(app().frame_stats.fps, 2.0f * 0.9f + 4.0f * 0.1f);
  // Brings the window to 1.0 s and closes it: the figures move to last and the running counters
  // start from zero.
  count_frame(app(), 0.25f);
  const SecondStats& last = app().frame_stats.last;
  EXPECT_EQ(last.presented, 1u);
  EXPECT_FLOAT_EQ(last.worst_frame_ms, 500.0f);
  EXPECT_EQ(last.worst_phases_ms, (std::array<float, 7>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(last.remesh.chunks, 5u);
  EXPECT_EQ(last.ground_changes, 4u);
  EXPECT_EQ(last.terrain_conflicts, 2u);
  EXPECT_FLOAT_EQ(last.worst_divergence, 0.75f);
  EXPECT_EQ(app().frame_stats.current.presented, 0u);
  EXPECT_EQ(app().remesh_second.chunks, 0u);
  EXPECT_EQ(app().ground_changes, 0u);

  // A clock gone wrong never freezes the window.
  count_frame(app(), std::nanf(""));
  count_frame(app(), 1.0f);
  EXPECT_EQ(app().frame_stats.last.worst_frame_ms, 1000.0f);
}

TEST_F(FrameUpdate, TheDayTurnsOnlyWithASky) {
  FrameInput input;
  app().weather.day_fraction = 0.95f;
  app().prepare_render(input, 1.0f);
  EXPECT_EQ(app().weather.day_fraction, 0.95f) << "no sky";
  wire::ServerMessage::Sky sky;
  sky.day_length = 200;  // ten seconds
  sky.keyframes.resize(1);
  sky.keyframes[0].intensity = 0.2f;
  sky.keyframes[0].sky = {0.1f, 0.2f, 0.3f};
  app().on_sky(sky);
  app().prepare_render(input, 1.0f);
  // One second of a ten-second day is 0.1, so 0.95 wraps past 1 to 0.05.
  EXPECT_NEAR(app().weather.day_fraction, 0.05f, 1e-5f);
  // The lower bound of 0.85 applies to daylight alone; the sun's intensity keeps the keyframe's
  // 0.2.
  EXPECT_FLOAT_EQ(app().daylight, 0.85f) << "the sky never darkens below 0.85";
  EXPECT_FLOAT_EQ(h.renderer.sky->sun_intensity, 0.2f);
  EXPECT_EQ(h.renderer.sky->sky_colour, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
}

TEST_F(FrameUpdate, DebugControlsMoveTheWorldAndSwitchTheLight) {
  log::Capture capture;
  // A second held chunk, so that the remesh count further down shows that more than one chunk is
  // queued.
  app().world.chunks.emplace(ChunkPos{1, 0, 0}, Chunk::uniform({1, 0, 0}, 0));
  // The camera follows the body: at its eye in chunk (2, 1, -1).
  app().body->chunk = {2, 1, -1};
  FrameInput input;
  // 0 asks for the far jump and 1 for the way back; 2 means no teleport.
  input.teleport = 0;
  app().prepare_render(input, 0.0f);
  EXPECT_EQ(app().origin_shift, (ChunkPos{3125, 0, 3125}));
  EXPECT_EQ(app().camera_chunk, (ChunkPos{3127, 1, 3124}));
  app().prepare_render(input, 0.0f);  // the far jump again: nothing moves
  input.teleport = 1;
  app().prepare_render(input, 0.0f);
  EXPECT_EQ(app().camera_chunk, (ChunkPos{2, 1, -1}));
  EXPECT_EQ(h.renderer.shifts, (std::vector<std::array<int32_t, 3>>{{3125, 0, 3125}, {-3125, 0, -3125}}));
  ASSERT_EQ(app().notices.size(), 3u);
  EXPECT_EQ(app().notices[1].text, app().notices[0].text) << "the notice comes again";
  EXPECT_EQ(app().notices[2].text, "back at the origin");

  app().settings.lighting_mode = config::LightingMode::Classic;
  app().settings.shadow_quality = config::ShadowQuality::High;
  app().cycle_shadow_quality();
  EXPECT_EQ(app().settings.shadow_quality, config::ShadowQuality::Off);
  EXPECT_EQ(app().notices.back().text, "shadows: off — but lighting mode 2 classic draws none. Press L for mode 3.");
  // Emptied so that the count below comes from the change of mode alone.
  app().world.remesh.clear();
  app().cycle_lighting_mode();
  EXPECT_EQ(app().settings.lighting_mode, config::LightingMode::Beautiful);
  // The renderer counts modes from 0 and the notice from 1: this 2 is the notice's mode 3.
  EXPECT_EQ(h.renderer.lighting_mode, 2);
  EXPECT_EQ(h.renderer.shadow_quality, 0);
  EXPECT_EQ(app().world.remesh.size(), 2u) << "every held chunk is meshed again";
  app().cycle_shadow_quality();
  EXPECT_EQ(app().notices.back().text, "shadows: low");
  app().cycle_lighting_mode();
  EXPECT_EQ(app().settings.lighting_mode, config::LightingMode::Simple);
}

TEST_F(FrameUpdate, TheOverlayHasSixteenLinesFromTheSession) {
  app().tables.names[3] = "stone";
  app().pushed.hotbar.assign(9, std::nullopt);
  // 27 units make a block, so 30 read as 1b+3n. Material 8 has no name in the tables and is shown
  // by its number; the > marks the selected slot.
  app().pushed.hotbar[2] = wire::WireStack{.material = 3, .units = 30, .detail = std::nullopt, .cells = {}};
  app().pushed.hotbar[4] = wire::WireStack{.material = 8, .units = 27, .detail = std::nullopt, .cells = {}};
  app().pushed.selected_slot = 4;
  app().prediction.world_seed = 77;
  app().camera_chunk = {1, 2, 3};
  const std::vector<std::string> lines = app().debug_overlay_text();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[5], "chunk 1, 2, 3  ·  seed 77");
  EXPECT_EQ(lines[6], "1 chunks held, 0 meshed, 0 drawn, 0 queued");
  EXPECT_EQ(lines[12], " 1:stone 1b+3n  >2:#8 1b+0n");
}

TEST_F(FrameUpdate, TheFrameLogTakesARowPerRedraw) {
  const std::string path = ::testing::TempDir() + "frame_update_frames.csv";
  auto trace = FrameTrace::create(path);
  ASSERT_TRUE(trace.ok());
  app().frame_trace = std::move(trace).value();
  app().camera_chunk = {0, -2, 0};
  // The camera's height in the row is chunk and offset together: -2 x 16 + 4.5 = -27.5.
  app().camera_offset = {0, 4.5f, 0};
  app().write_frame_trace({1, 0, 0, 0, 0, 0, 0}, false);
  // Without a body its position columns read zero, while the camera's height is still written.
  app().body.reset();
  app().write_frame_trace({}, true);
  app().frame_trace.reset();  // closing flushes
  std::ifstream in(path);
  std::string header, first, second;
  std::getline(in, header);
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(header, FrameTrace::kHeader);
  EXPECT_NE(first.find(",0,1.000,0.000,"), std::string::npos) << "not presented, then the net phase: " << first;
  // Without a renderer of its own the session has no world pass to time.
  EXPECT_TRUE(first.ends_with(",24.0000,24.0000,24.0000,0.0000,0.0000,0.0000,0,0.0000,-27.5000,0.000,0.000")) << first;
  EXPECT_TRUE(second.ends_with(",0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0,0.0000,-27.5000,0.000,0.000")) << second;
}

}  // namespace
}  // namespace varnok::client
