/*
 * Drives a session through joining, simulated ticks and hand-made server states, then checks the
 * tick counter, body, report, correction, trace and warnings. The fixture joins at tick 100;
 * advance records predictions from there, and state_at turns one of them into a server message,
 * optionally shifted, so that the expected error is known exactly. Most expected numbers follow
 * from the counter's allowed lead of 4 to 36 ticks over the acknowledged tick.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <fstream>
#include <iterator>
#include <sstream>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"
#include "core/log.h"

namespace varnok::client {
namespace {

using net::NetEvent;
using wire::ServerMessage;

// A session joined at tick 100 standing on a stone floor (the chunk layer
// below y = 0), spawn block (8, 0, 8).
class Prediction : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only chunks -1 to 1 in x and z are held, so a body moving past x chunk 1 leaves the known
    // world.
    for (int x = -1; x <= 1; ++x) {
      for (int z = -1; z <= 1; ++z) {
        app().world.insert_chunk(Chunk::uniform({x, -1, z}, 1));
        app().world.insert_chunk(Chunk::uniform({x, 0, z}, 0));
      }
    }
    ServerMessage::Joined joined;
    joined.spawn = BlockPos{8, 0, 8};
    joined.tick = 100;
    joined.seed = 77;
    app().on_joined(joined);
  }
  App& app() { return *h.app; }

  // The physics trace into a file of the test's own, and what it holds.
  void open_trace() {
    trace_path = ::testing::TempDir() + "physics_trace_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    auto trace = PhysicsTrace::create(trace_path);
    ASSERT_TRUE(trace.ok());
    app().physics_trace = std::move(trace).value();
  }
  std::string traced() {
    // The trace has to be flushed before the file is read back, or buffered lines could be absent.
    app().physics_trace->flush();
    std::ifstream in(trace_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string trace_path;

  // One simulated tick as the frame step runs it.
  void advance(int ticks, Drive drive = {}) {
    // Each step carries the current counter, which is raised afterwards: advance(5) after joining
    // records ticks 100 to 104 and leaves the counter at 105.
    HeldChunks held(app().world.chunks);
    for (int i = 0; i < ticks; ++i) {
      VoxelWorld view(&held, {}, {}, nullptr, app().body->chunk);
      phys::predict_step(*app().body, view, app().prediction.input_tick, drive, move_params(1, 1));
      app().prediction.last_input = drive;
      ++app().prediction.input_tick;
    }
  }

  // The server's state: where the body was predicted at `tick`, moved by `shift` cells.
  ServerMessage::PlayerState state_at(uint64_t tick, Vec3 shift = {}) {
    // For a tick that was not recorded, just the sequence is filled in and the rest keeps its
    // defaults, enough for tests that look at the counter alone.
    ServerMessage::PlayerState s;
    s.sequence = tick;
    for (const StateRecord& e : app().body->states) {
      if (e.sequence != tick) continue;
      s.chunk = e.chunk;
      for (int a = 0; a < 3; ++a) s.offset[a] = e.pos[a] + shift[a];
      s.velocity = e.vel;
      s.on_ground = e.on_ground;
    }
    return s;
  }

  testing::AppHarness h;
};

TEST_F(Prediction, JoiningPlacesCameraAndBodyAndAsksForTheViewDistance) {
  const App& a = *h.app;
  EXPECT_EQ(a.camera_chunk, (ChunkPos{0, 0, 0}));
  EXPECT_EQ(a.camera_offset, (std::array<float, 3>{8.5f, 2.0f, 8.5f}));
  ASSERT_TRUE(a.body);
  EXPECT_EQ(a.body->chunk, (ChunkPos{0, 0, 0}));
  // Block 8 starts at cell 24, and its middle is 1.5 cells further.
  EXPECT_EQ(a.body->body.pos, (Vec3{25.5f, 0.0f, 25.5f}));
  EXPECT_EQ(a.prediction.input_tick, 100u);
  EXPECT_EQ(a.prediction.world_seed, 77u);
  EXPECT_EQ(h.renderer.star_seeds, (std::vector<uint64_t>{77}));
  auto command = h.commands->try_recv();
  ASSERT_TRUE(command.ok());
  EXPECT_TRUE(std::holds_alternative<net::Command::ViewDistance>(command.value().value));
}

TEST_F(Prediction, SpawnOnAChunkEdgeKeepsTheCameraInsideItsChunk) {
  ServerMessage::Joined joined;
  joined.spawn = BlockPos{-1, 14, 15};
  app().on_joined(joined);
  // The eye is at y = 14 + 2 = 16, the first block of chunk 1, while the feet at 14 * 3 = 42 cells
  // stay in chunk 0.
  EXPECT_EQ(app().camera_chunk, (ChunkPos{-1, 1, 0}));
  EXPECT_EQ(app().camera_offset, (std::array<float, 3>{15.5f, 0.0f, 15.5f}));
  EXPECT_EQ(app().body->chunk, (ChunkPos{-1, 0, 0}));
  EXPECT_EQ(app().body->body.pos, (Vec3{46.5f, 42.0f, 46.5f}));
}

TEST_F(Prediction, AClientTooFarAheadDropsBackAndForgetsItsHistory) {
  // The counter reaches 140, past the limit of 136 for tick 100. Tick 100 was recorded, but the
  // reset clears it before the comparison, hence the unmatched trace line.
  advance(40);
  open_trace();
  app().on_player_state(state_at(100));
  EXPECT_EQ(app().prediction.input_tick, 104u);
  EXPECT_TRUE(app().body->inputs.empty());
  EXPECT_TRUE(app().body->states.empty());
  EXPECT_FALSE(app().prediction.report);
  EXPECT_EQ(traced(), "tick 100 client_tick 104 unmatched \u2014 no memory of this tick\n");
}

TEST_F(Prediction, ALaggingClientCatchesUpAtMostFourTicks) {
  // Three behind: three catch-up steps reach A+4 and are replayed.
  advance(2);
  // The counter is 102 and has to reach 105, so the steps carry 103 to 105; the inputs up to 101
  // are settled and dropped.
  app().on_player_state(state_at(101));
  EXPECT_EQ(app().prediction.input_tick, 105u);
  ASSERT_EQ(app().body->inputs.size(), 3u);
  EXPECT_EQ(app().body->inputs.front().sequence, 103u);

  // Ten behind: four steps do not reach it, so the counter is reset.
  app().on_player_state(state_at(111));
  // From 105 four steps get to 109, short of 111 + 4 = 115.
  EXPECT_EQ(app().prediction.input_tick, 115u);
  EXPECT_TRUE(app().body->inputs.empty());
  EXPECT_TRUE(app().body->states.empty());
}

TEST_F(Prediction, AStateForTheNewestInputReplaysNothingAndEasesTheError) {
  advance(5, Drive{{1, 0}});
  // Without this the counter of 105 would be below 104 + 4, and catch-up steps would add inputs to
  // replay.
  app().prediction.input_tick = 108;  // already four ahead of the newest input
  const Vec3 predicted = app().body->body.pos;
  open_trace();

  app().on_player_state(state_at(104, {0.5f, 0, -0.25f}));
  EXPECT_TRUE(app().body->inputs.empty());
  EXPECT_EQ(app().body->body.pos, (Vec3{predicted[0] + 0.5f, predicted[1], predicted[2] - 0.25f}));
  // The body moved by +0.5, so the drawn one starts 0.5 behind; the distance in the trace is the
  // root of 0.25 + 0.0625, or 0.5590.
  EXPECT_FLOAT_EQ(app().prediction.correction[0], -0.5f);
  EXPECT_FLOAT_EQ(app().prediction.correction[2], 0.25f);
  ASSERT_TRUE(app().prediction.report);
  const ReconcileReport& r = *app().prediction.report;
  EXPECT_DOUBLE_EQ(r.error[0], 0.5);
  EXPECT_TRUE(r.held);
  EXPECT_TRUE(r.ground);
  EXPECT_FALSE(r.inside);
  EXPECT_TRUE(r.footing_agreed);
  EXPECT_EQ(traced(),
            "tick 104 client_tick 108 d +0.5000 +0.0000 -0.2500 dist 0.5590 dv +0.0000 +0.0000 +0.0000 "
            "footing_agreed true server_ground true there loaded true ground true inside false\n");
}

TEST_F(Prediction, AFarCorrectionIsNotEasedAndAReplayFollowsTheServer) {
  // Records ticks 100 to 107 and leaves the counter at 108, exactly four ahead of 104, so no
  // catch-up step mixes in.
  advance(8, Drive{{0, 1}});
  const Vec3 predicted = app().body->body.pos;
  // Ten cells is over the smoothing limit of six. The floor is flat, so the replay repeats the
  // same path ten cells along.
  app().on_player_state(state_at(104, {10, 0, 0}));
  EXPECT_EQ(app().prediction.correction, (std::array<float, 3>{0, 0, 0}));
  // Inputs 105 to 107 are replayed from the server's state.
  EXPECT_EQ(app().body->inputs.size(), 3u);
  EXPECT_NEAR(app().body->body.pos[0], predicted[0] + 10, 1e-4);
  EXPECT_NEAR(app().body->body.pos[2], predicted[2], 1e-4);
}

TEST_F(Prediction, MountingSnapsWithoutCorrectionAndForgetsPredictedStates) {
  advance(6);
  // A shift of one cell would normally be eased; the zero correction below therefore comes from
  // the change of ride.
  auto s = state_at(104, {1, 0, 0});
  s.riding = wire::Riding{};
  s.riding->mount = 9;
  s.riding->width = 3;
  s.riding->height = 4;
  s.riding->speed = 2;
  app().on_player_state(s);
  EXPECT_EQ(app().prediction.correction, (std::array<float, 3>{0, 0, 0}));
  EXPECT_TRUE(app().body->states.empty());
  EXPECT_FALSE(app().prediction.report);
  ASSERT_TRUE(app().riding);
  EXPECT_EQ(app().riding->entity, 9u);
  EXPECT_EQ(app().body->collider->width, 3.0f);
}

TEST_F(Prediction, AbilitiesEndFlightAndSkyWindingAtOnce) {
  app().prediction.flying = true;
  app().prediction.sky_wound = true;
  ServerMessage::PlayerAbilities a;
  a.fly = false;
  // An infinite multiplier falls back to 1, while a finite one above the limit, such as gravity 9,
  // is cut to 4.
  a.speed = std::numeric_limits<float>::infinity();
  a.gravity = 9;
  a.wind_sky = false;
  app().on_player_abilities(a);
  EXPECT_FALSE(app().prediction.flying);
  EXPECT_FALSE(app().prediction.sky_wound);
  EXPECT_EQ(app().prediction.abilities.speed, 1.0f);
  EXPECT_EQ(app().prediction.abilities.gravity, 4.0f);
}

TEST_F(Prediction, MoveParamsScaleSpeedsAndGravity) {
  // One multiplier is above 1 and the other below, so swapping them would show in the results.
  const MoveTuning t = move_params(2, 0.5f);
  EXPECT_FLOAT_EQ(t.gravity, 0.12f);
  EXPECT_FLOAT_EQ(t.walk_speed, 1.29f);
  EXPECT_FLOAT_EQ(t.air_accel, 0.12f);
  EXPECT_FLOAT_EQ(t.terminal_fall, 11.76f);
  EXPECT_EQ(t.jump_cooldown, 20);
}

TEST_F(Prediction, ReplayIntoAnUnheldChunkWarnsOnceInFiveSeconds) {
  advance(6, Drive{{1, 0}});
  log::Capture capture;
  // The server puts the body at the far edge of the held floor, where the
  // replay walks into a chunk this client does not hold.
  auto s = state_at(104);
  s.chunk = ChunkPos{1, 0, 0};
  s.offset = {47.5f, 0, 20};
  // The limiter is a global shared by all tests in the program; moving the session clock far ahead
  // makes a warning due whatever ran before.
  app().clock_origin = App::Clock::now() - std::chrono::hours(10000);
  app().on_player_state(s);
  app().on_player_state(s);
  EXPECT_TRUE(app().prediction.stats.into_unloaded);
  const auto warnings = capture.with_message("the prediction ran into a chunk this client does not hold");
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0].field("holds"), "nothing");
  std::set<std::string> seen;
  // The second state arrives within the five seconds. Had it logged again, it would repeat a
  // position and the insert would fail.
  for (const auto& w : warnings) EXPECT_TRUE(seen.insert(*w.field("pos")).second) << "one burst only";
}

TEST_F(Prediction, ADomainChangeKeepsPlaceAndTickButForgetsTheRest) {
  // Walking first gives the body a velocity and a history, so the checks below can tell that they
  // were cleared.
  advance(5, Drive{{1, 0}});
  const Vec3 pos = app().body->body.pos;
  app().on_domain_changed("elsewhere");
  EXPECT_EQ(app().body->body.pos, pos);
  EXPECT_EQ(app().body->body.vel, (Vec3{0, 0, 0}));
  EXPECT_TRUE(app().body->inputs.empty());
  EXPECT_TRUE(app().body->states.empty());
  EXPECT_EQ(app().prediction.input_tick, 105u);
}

}  // namespace
}  // namespace varnok::client
