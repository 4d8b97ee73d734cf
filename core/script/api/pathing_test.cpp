/*
 * Runs the two path functions from Lua snippets against recording ports, and checks the clearance
 * rule directly. The ports log their calls as text, which lets the tests compare both the
 * converted arguments and the order of the calls. Within a test, later checks build on the state
 * left by earlier ones, so their order matters.
 */
#include "core/script/api/pathing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// The ports are not installed by the fixture. A test that skips install runs with empty slots,
// which is how the case without a world is made.
class Pathing : public testing::ModFixture {
 protected:
  Pathing() : ModFixture("m") {}
  RecordingPorts ports_;
};

TEST(SteeringClearance, CountsWholeBlocksOfTheBodysHeight) {
  struct Case {
    std::optional<Collider> collider;
    uint32_t blocks;
  };
  // The cases sit around the rounding edge at 6 cells (6 / 3 = 2, 6.1 / 3 rounds up to 3) and then
  // cover the inputs that fall back to 1: none, zero, negative and NaN.
  const std::vector<Case> cases = {
      {std::nullopt, 1},         {Collider{1, 5.4f}, 2},    {Collider{1, 6}, 2},
      {Collider{1, 6.1f}, 3},    {Collider{1, 1}, 1},       {Collider{1, 0}, 1},
      {Collider{1, -3}, 1},      {Collider{1, NAN}, 1},     {Collider{1, 48}, 16},
  };
  for (const Case& c : cases) {
    // The -1 only labels a case without a collider in the failure message.
    EXPECT_EQ(steering_clearance(c.collider), c.blocks) << (c.collider ? c.collider->height : -1.0f);
  }
}

TEST_F(Pathing, NoWorldIsAnAnswerAndALogLine) {
  // Capturing has to start before the script runs, or the debug line would be missed.
  log::Capture capture;
  EXPECT_EQ(run("local r, why = game.find_path({x = 0, y = 0, z = 0}, {x = 1, y = 0, z = 0}) "
                "return tostring(r) .. ' ' .. why"),
            "nil no world");
  auto events = capture.with_message("game.find_path was asked while there was no world to search");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].field("mod_id"), "m");
  EXPECT_EQ(run("return game.steer_entity(1, {x = 0, y = 0, z = 0})"), "nil");
}

TEST_F(Pathing, RoutesAreBlockCentresAndBadOptionsKeepDefaults) {
  ports_.install(vm_);
  ports_.path->route = {BlockPos{1, 2, 3}};
  // 'many' is no number, so the recorded call below shows the default budget of 2000. The y prints
  // as 2.0 because it is pushed as a float.
  EXPECT_EQ(run("local r = game.find_path({x = 1, y = 2, z = 3, domain = 'd'}, {x = 1, y = 2, z = 3}, "
                "{budget = 'many'}) return #r .. ' ' .. r[1].x .. ' ' .. r[1].y .. ' ' .. r[1].z"),
            "1 1.5 2.0 3.5");
  // Good and bad options are mixed: budget and height replace 2000 and 2, while the table given
  // for max_drop leaves its 3 in place. Without a domain the call goes to overworld.
  run("return game.find_path({x = 0, y = 0, z = 0}, {x = 4, y = 0, z = 0}, {budget = 50, height = 3, max_drop = {}})");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"find_path d (1,2,3) (1,2,3) 2000 2 1 3",
                                                      "find_path overworld (0,0,0) (4,0,0) 50 3 1 3"}));
  ports_.path->error = PathError{PathError::Kind::Budget};
  EXPECT_EQ(run("local r, why = game.find_path({x = 0, y = 0, z = 0}, {x = 1, y = 0, z = 0}) return why"), "budget");
  // Poisoning comes last because every search after it raises instead of answering.
  testing::poison(*vm_.slots().path);
  EXPECT_EQ(error_of("game.find_path({x = 0, y = 0, z = 0}, {x = 1, y = 0, z = 0})"), std::string(kWorldLeasePoisoned));
}

TEST_F(Pathing, SteeringWritesOnlyTheDrive) {
  ports_.install(vm_);
  Entity body;
  // Chunk 1 and offset (3, 6, 1.5) put the feet at (16 + 1, 2, 0.5), and a height of 5.4 needs 2
  // blocks. Both appear in the recorded steer call.
  body.chunk = {1, 0, 0};
  body.offset = {3, 6, 1.5f};
  body.collider = Collider{2, 5.4f};
  ports_.entity->snapshot = body;
  ports_.path->step = SteerStep{{0.5f, 1}, true, false};
  EXPECT_EQ(run("return game.steer_entity(7, {x = 20, y = 2, z = 0, domain = 'd'}, 'run')"), "true");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"entity 7", "steer d (17,2,0.5) (20,2,0) 2", "set_entity 7"}));
  const EntityPatch& patch = ports_.entity->patch;
  // 'run' is not a known gait, so the drive carries Walk.
  EXPECT_EQ(patch.drive, (EntityDrive{{0.5f, 1}, Gait::Walk, true}));
  EXPECT_FALSE(patch.pos || patch.velocity || patch.yaw || patch.speed || patch.tint || patch.flash);

  // An arrived step answers false but still writes its drive, which the new gait proves.
  ports_.path->step->arrived = true;
  EXPECT_EQ(run("return game.steer_entity(7, {x = 20, y = 2, z = 0}, 'sneak')"), "false");
  EXPECT_EQ(ports_.entity->patch.drive->gait, Gait::Sneak);
  // First the step and then the body is taken away; each loss alone must give nil.
  ports_.path->step.reset();
  EXPECT_EQ(run("return game.steer_entity(7, {x = 20, y = 2, z = 0})"), "nil");
  ports_.entity->snapshot.reset();
  EXPECT_EQ(run("return game.steer_entity(7, {x = 20, y = 2, z = 0})"), "nil");
  EXPECT_EQ(error_of("game.steer_entity(0.5, {x = 0, y = 0, z = 0})"), "an entity id must be a whole number, not 0.5");
}

}  // namespace
}  // namespace varnok::script
