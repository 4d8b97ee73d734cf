/*
 * Drives the player functions from Lua against RecordingPorts, which logs calls and keeps the last
 * options and abilities it was given. The tests cover three stages: behaviour without a port or
 * with a poisoned slot, arguments refused before the port is reached, and accepted values after
 * conversion. Results are compared as the text that run returns.
 */
#include "core/script/api/mounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// The quotes belong to the value: it is pasted into scripts as a Lua string literal holding 64 hex
// digits.
const std::string kP = "'" + std::string(64, 'a') + "'";

// The ports are not installed by the constructor, so a test can first see how the functions answer
// with an empty slot.
class Mounts : public testing::ModFixture {
 protected:
  Mounts() : ModFixture("m") {}
  RecordingPorts ports_;
};

TEST_F(Mounts, MountAnswersTrueOrTheRefusal) {
  EXPECT_EQ(run("local ok, why = game.mount(" + kP + ", 1) return tostring(ok) .. ' ' .. why"), "nil not connected");
  ports_.install(vm_);
  // 16 blocks is exactly the reach, 48 cells, and is accepted; 16.5 is refused in the next test.
  EXPECT_EQ(run("return game.mount(" + kP + ", 1, {seat = {x = 16}})"), "true");
  EXPECT_EQ(ports_.entity->mount_options.seat, (std::array<float, 3>{48, 0, 0}));
  EXPECT_TRUE(ports_.entity->mount_options.sneak_dismounts);
  // An empty seat table is still a seat, at the feet. The call without options below leaves the
  // seat unset, and the two must stay distinct.
  run("return game.mount(" + kP + ", 1, {seat = {}, sneak_dismounts = false})");
  EXPECT_EQ(ports_.entity->mount_options, (MountOptions{std::array<float, 3>{0, 0, 0}, false}));
  run("return game.mount(" + kP + ", 1)");
  EXPECT_EQ(ports_.entity->mount_options, (MountOptions{std::nullopt, true}));
  ports_.entity->refusal = MountRefusal::Ridden;
  EXPECT_EQ(run("local ok, why = game.mount(" + kP + ", 1) return tostring(ok) .. ' ' .. why"), "nil ridden");
  // The port is still installed and still set to refuse with Ridden, so `not connected` shows that
  // the poisoned slot was not consulted.
  testing::poison(*vm_.slots().entity);
  EXPECT_EQ(run("local ok, why = game.mount(" + kP + ", 1) return tostring(ok) .. ' ' .. why"), "nil not connected");
}

TEST_F(Mounts, BadArgumentsAreRefusedBeforeThePort) {
  ports_.install(vm_);
  struct Case {
    std::string code;
    std::string error;
  };
  // The case with both `foo` and a seat of 99 fixes the order: option names are checked before
  // values. The impulse of 1e39 is a finite Lua number that overflows only when narrowed to float.
  const std::vector<Case> cases = {
      {"game.mount(" + kP + ", 1, {seat = {x = 16.5}})",
       "game.mount: `seat` is { x, y, z } in blocks from the mount's feet, each a number no further than 16 away, "
       "got [16.5, 0.0, 0.0] blocks"},
      {"game.mount(" + kP + ", 1, {foo = 1, seat = {x = 99}})",
       "game.mount: unknown option `foo`. The options are [\"seat\", \"sneak_dismounts\"]."},
      {"game.mount('bob', 1)", "game.mount takes a player UUID in hex, as a hook event reports one"},
      {"game.mount(" + kP + ", -1.5)", "an entity id must be an integer, not number"},
      {"game.player_entity('bob')", "player_entity takes a player UUID in hex, as a hook event reports one"},
      {"game.mounted('bob')", "game.mounted takes a player UUID in hex, as a hook event reports one"},
      {"game.select_slot(" + kP + ", 65536)", "game.select_slot: slot must be 0 or more and fit in a u16, got 65536"},
      {"game.select_slot(" + kP + ", -1)", "game.select_slot: slot must be 0 or more and fit in a u16, got -1"},
      {"game.move_player(" + kP + ", {x = 0/0, y = 0, z = 0})",
       "game.move_player was given a position that is not a number"},
      {"game.move_player(" + kP + ", {x = 0, y = 0, z = 0}, {x = 0, y = 0, z = 0})",
       "game.move_player: the look is a direction { x, y, z }, as game.look_direction answers, and cannot be zero "
       "or not a number"},
      {"game.push_player(" + kP + ", {x = 0, y = 1e39, z = 0})",
       "game.push_player was given an impulse that is not a number"},
      {"game.set_player_abilities(" + kP + ", {flying = true})",
       "set_player_abilities: unknown field `flying`. The fields are [\"fly\", \"operator_fly\", \"speed\", "
       "\"sprint\", \"wind_sky\", \"gravity\"]."},
      {"game.set_player_abilities(" + kP + ", {speed = -1})",
       "set_player_abilities: `speed` is a multiplier of 0 or more, got -1. 1 is unchanged and 0 is rooted."},
      {"game.set_player_abilities(" + kP + ", {gravity = 1/0})",
       "set_player_abilities: `gravity` is a multiplier of 0 or more, got inf. 1 is unchanged and 0 floats."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.code), c.error) << c.code;
  // Only the start is compared, since the rest of the message comes from the number conversion.
  // rfind with position 0 answers 0 just when the text begins with the prefix.
  EXPECT_EQ(error_of("game.set_player_abilities(" + kP + ", {gravity = 'x'})")
                .rfind("set_player_abilities: `gravity` must be a number: ", 0),
            0u);
  // An empty log proves that not one of the bad calls got as far as the port.
  EXPECT_TRUE(ports_.calls().empty());
}

TEST_F(Mounts, PlayerControlsReachThePort) {
  // These two calls run before the ports are installed, so they are absent from the log compared
  // at the end.
  EXPECT_EQ(run("return game.move_player(" + kP + ", {x = 0, y = 0, z = 0})"), "false");
  EXPECT_EQ(run("return game.player_entity(" + kP + ")"), "nil");
  ports_.install(vm_);
  ports_.entity->body = 9;
  ports_.entity->riding = 4;
  EXPECT_EQ(run("return game.player_entity(" + kP + ")"), "9");
  EXPECT_EQ(run("return game.mounted(" + kP + ")"), "4");
  EXPECT_EQ(run("return game.select_slot(" + kP + ", 65535)"), "true");
  EXPECT_EQ(run("return game.move_player(" + kP + ", {x = 1, y = 2, z = 3})"), "true");
  // Towards +x, level; then straight up, at any length: yaw and pitch in turns.
  EXPECT_EQ(run("return game.move_player(" + kP + ", {x = 1, y = 2, z = 3}, {x = 1, y = 0, z = 0})"), "true");
  // The direction has length 4, which is divided out: asin(4 / 4) is a quarter turn, logged as
  // pitch 0.25. The +x look before it is logged as yaw 0.75.
  EXPECT_EQ(run("return game.move_player(" + kP + ", {x = 1, y = 2, z = 3}, {x = 0, y = 4, z = 0})"), "true");
  EXPECT_EQ(run("return game.push_player(" + kP + ", {x = 0, y = 0.5, z = 0})"), "true");
  // Three conversions meet here: the unusable speed becomes 1, gravity is capped from 10 to 4, and
  // 0 counts as true in Lua, so fly is on.
  EXPECT_EQ(run("return game.set_player_abilities(" + kP + ", {speed = 'fast', gravity = 10, fly = 0})"), "true");
  EXPECT_EQ(ports_.entity->abilities, (PlayerAbilities{1, 4, true, true, true, true}));
  // Leaving out the table clears the abilities, which the log shows as `none`.
  EXPECT_EQ(run("return game.set_player_abilities(" + kP + ")"), "true");
  EXPECT_FALSE(ports_.entity->abilities.has_value());
  EXPECT_EQ(run("return game.dismount(" + kP + ")"), "true");
  const std::string p = PlayerUuid::parse(std::string(64, 'a')).value().short_form();
  EXPECT_EQ(ports_.calls(),
            (std::vector<std::string>{"player_entity " + p, "mounted " + p, "select_slot " + p + " 65535",
                                      "move_player " + p + " (1,2,3)", "move_player " + p + " (1,2,3) (0.75,0)",
                                      "move_player " + p + " (1,2,3) (0,0.25)", "push_player " + p + " (0,0.5,0)",
                                      "set_player_abilities " + p + " abilities", "set_player_abilities " + p + " none",
                                      "dismount " + p}));
}

}  // namespace
}  // namespace varnok::script
