/*
 * Pins the arctangent table and the heading arithmetic exactly, then drives the game functions
 * from Lua against recording ports. The fixture starts with no port installed, so calls made
 * before ports_.install(vm_) get the answers of a game without a world. After that, a test scripts
 * a port's reply through fields such as slot_stack or left_over, and reads back through calls()
 * which requests arrived and in what form. An empty or short call list is part of the check: it
 * shows that a refused argument stopped the function before the port call.
 */
#include "core/script/api/inventory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// Has to stay parseable, because p() dereferences the result of PlayerUuid::parse.
const std::string kPlayer(64, 'a');

TEST(Heading, FollowsTheTableBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (auto [dx, dz] : std::vector<std::pair<float, float>>{{0, 0}, {-0.0f, 0}, {nan, 1}, {inf, 1}, {1, -inf}}) {
    EXPECT_EQ(heading(dx, dz), 0.0f) << dx << "," << dz;
  }
  // The float nearest to pi/2, widened to double and written out in full, so the comparison is
  // exact.
  EXPECT_EQ(static_cast<double>(heading(1, 0)), 1.5707963705062866);
  EXPECT_EQ(static_cast<double>(heading(-1, 0)), -1.5707963705062866);
  EXPECT_EQ(static_cast<double>(heading(0, -1)), 3.1415927410125732);
  EXPECT_EQ(heading(0, 1), 0.0f);
  EXPECT_EQ(heading(-0.0f, 1), 0.0f);
  // -0.0f equals 0.0f, so the line above would accept a negative zero; the sign bit needs its own
  // check.
  EXPECT_FALSE(std::signbit(heading(-0.0f, 1)));
  const float quarter = kAtanTable[256];
  EXPECT_EQ(heading(1, 1), quarter);
  // With both components negative, the table's angle is taken from pi and then negated:
  // -(3.1415927 - 0.7853982) is about -2.3561945.
  EXPECT_EQ(heading(-1, -1), -(3.1415927f - quarter));
  // dx is the longer side, so the ratio is turned over: 1/2 * 256 = 128 picks the entry, and the
  // heading is pi/2 minus it, about 1.1071487.
  EXPECT_EQ(heading(2, 1), 1.5707964f - kAtanTable[128]);
  // Between entries the table is interpolated: 1/512 lies halfway from 0 to 1.
  EXPECT_EQ(heading(1, 512), (kAtanTable[1] - kAtanTable[0]) * 0.5f + kAtanTable[0]);
}

TEST(Heading, TableHoldsTheRoundedArctangents) {
  EXPECT_EQ(kAtanTable[0], 0.0f);
  EXPECT_EQ(kAtanTable[1], 0.0039062302f);
  EXPECT_EQ(kAtanTable[256], 0.7853982f);
  // The last index is 256, not 255, so that the ratio 1 has an entry of its own.
  for (size_t i = 0; i <= 256; ++i) {
    EXPECT_EQ(kAtanTable[i], static_cast<float>(std::atan(static_cast<double>(i) / 256.0))) << i;
  }
}

class InventoryApi : public testing::ModFixture {
 protected:
  // P becomes a global of the Lua state, so the later scripts can name the player without quoting
  // the UUID.
  InventoryApi() : ModFixture("m") { run("P = '" + kPlayer + "'"); }
  std::string p() const { return PlayerUuid::parse(kPlayer)->short_form(); }
  RecordingPorts ports_;
};

TEST_F(InventoryApi, HeadingIsExactInLua) {
  // Lua numbers are doubles, so the script compares with the widened float and not with pi/2
  // itself.
  EXPECT_EQ(run("return game.heading(1, 0) == 1.5707963705062866"), "true");
  EXPECT_EQ(run("return game.heading(0, 0)"), "0.0");
  EXPECT_EQ(run("return game.heading(0, -1) == 3.1415927410125732"), "true");
  EXPECT_NE(error_of("return game.heading({}, 1)").find("bad argument #1"), std::string::npos);
}

// 0 and 0.5 share one refusal, while -1 is reported as a bad third argument.
TEST_F(InventoryApi, SlotsCountFromOne) {
  const std::string refusal = "game.slot: slots count from 1, as the screens number them";
  EXPECT_EQ(error_of("return game.slot(P, 'player:main', 0)"), refusal);
  EXPECT_EQ(error_of("return game.slot(P, 'player:main', 0.5)"), refusal);
  EXPECT_NE(error_of("return game.slot(P, 'player:main', -1)").find("bad argument #3"), std::string::npos);
  EXPECT_EQ(run("return game.slot(P, 'player:main', 1)"), "nil");  // no world

  ports_.install(vm_);
  EXPECT_EQ(error_of("return game.slot(P, 'player:main', 0)"), refusal);
  // 54 units at 27 to a whole block give the count of 2 read below.
  ports_.inventory->slot_stack = Stack{5, std::nullopt, std::nullopt, 54, std::nullopt};
  EXPECT_EQ(run("local s = game.slot(P, 'player:main', 1) return s.material .. ' ' .. s.units .. ' ' .. s.count"),
            "5 54 2");
  ports_.inventory->slot_stack.reset();
  EXPECT_EQ(run("return game.slot(P, 'bench:grid', 900)"), "nil");
  // Lua's slot 1 reaches the port as 0, and 900 as 899. The refused slot 0 left no entry.
  EXPECT_EQ(ports_.calls(),
            (std::vector<std::string>{"slot " + p() + " player:main 0", "slot " + p() + " bench:grid 899"}));
}

// A spec with neither count nor units stands for one block of 27 units, so a give that places
// nothing reports 27 left.
TEST_F(InventoryApi, GiveAndTakeReadTheSpecBeforeAskingTheServer) {
  // No world: a stack is dropped whole; a spec that makes no stack is no gift.
  EXPECT_EQ(run("local gave, left = game.give(P, {material = 5}) return tostring(gave) .. ' ' .. left"), "false 27");
  EXPECT_EQ(run("local gave, left = game.give(P, {material = 5, count = 0}) return tostring(gave) .. ' ' .. left"),
            "false 0");
  EXPECT_EQ(run("return game.take(P, {material = 5})"), "0");

  ports_.install(vm_);
  EXPECT_EQ(run("local gave, left = game.give(P, {material = 5, count = 0}) return tostring(gave) .. ' ' .. left"),
            "false 0");
  // A count of 0 is answered without asking the port, even when there is one.
  EXPECT_TRUE(ports_.calls().empty());
  EXPECT_EQ(error_of("return game.give(P, {material = 5, slot = 0})"),
            "container slots are numbered from 1, and 0 is not one of them");
  EXPECT_NE(error_of("return game.give(P, {material = 5, view = {}})").find("expected string, got table"),
            std::string::npos);
  EXPECT_EQ(error_of("return game.give('Steve', {material = 5})"),
            "give takes a player UUID in hex, as a hook event reports one");
  EXPECT_TRUE(ports_.calls().empty());

  // left_over scripts the port's answer: 0 turns into gave = true, and 10 into false with 10 left.
  ports_.inventory->left_over = 0;
  EXPECT_EQ(run("local gave, left = game.give(P, {material = 5, count = 2, slot = 3, view = 'm:bag'}) "
                "return tostring(gave) .. ' ' .. left"),
            "true 0");
  ports_.inventory->left_over = 10;
  EXPECT_EQ(run("local gave, left = game.give(P, {material = 5}) return tostring(gave) .. ' ' .. left"), "false 10");
  ports_.inventory->taken = 4;
  // Unlike a give of nothing, units = 0 is passed on to the port as written; the 4 is the scripted
  // reply.
  EXPECT_EQ(run("return game.take(P, {material = 5, units = 0})"), "4");
  // slot = 3 is recorded as 2, and count = 2 as 54 units. A spec without view and slot is recorded
  // with player:main and none.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"give " + p() + " m:bag 2 5*54", "give " + p() + " player:main none 5*27",
                                                      "take " + p() + " player:main none kind:5 0"}));
}

TEST_F(InventoryApi, InventoryAndHeldReportStackTables) {
  ports_.install(vm_);
  // The second stack has a shape: 0x1FF is 511 with nine bits set, so its 18 units make a count of
  // 2.
  ports_.inventory->contents = {Stack{5, std::nullopt, std::nullopt, 30, std::nullopt},
                                Stack{6, 0x1FF, std::nullopt, 18, std::string("gem")}};
  EXPECT_EQ(run("local t = game.inventory(P) return #t .. ' ' .. t[2].shape .. ' ' .. t[2].count .. ' ' .. t[2].detail"),
            "2 511 2 gem");
  run("game.inventory(P, 'player:main') game.inventory(P, '')");
  EXPECT_EQ(run("return game.held(P)"), "nil");
  ports_.inventory->held_stack = Stack{7, std::nullopt, std::nullopt, 27, std::nullopt};
  EXPECT_EQ(run("return game.held(P).blocks"), "1");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"inventory " + p() + " player:main", "inventory " + p() + " player:main",
                                                      "inventory " + p() + " ", "held " + p(), "held " + p()}));
}

TEST_F(InventoryApi, ToolsAreReadAndPut) {
  // A bad UUID raises even though no port is installed yet.
  EXPECT_EQ(error_of("return game.get_tool('Steve')"), "get_tool takes a player UUID in hex, as a hook event reports one");
  EXPECT_EQ(error_of("return game.set_tool('Steve')"), "set_tool takes a player UUID in hex, as a hook event reports one");
  EXPECT_EQ(run("return game.get_tool(P)"), "nil");
  EXPECT_EQ(run("return game.set_tool(P, 'm:chisel')"), "false");
  ports_.install(vm_);
  ports_.tool->tool = "m:chisel";
  EXPECT_EQ(run("return game.get_tool(P)"), "m:chisel");
  // A nil tool still reaches the port, recorded as none.
  EXPECT_EQ(run("return game.set_tool(P, nil)"), "true");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"get_tool " + p(), "set_tool " + p() + " none"}));
}

TEST_F(InventoryApi, PoisonedSlotsGiveTheQuietAnswers) {
  // Installed first, so that the quiet answers below come from the poisoning and not from an
  // absent port.
  ports_.install(vm_);
  testing::poison(*vm_.slots().inventory);
  testing::poison(*vm_.slots().tool);
  EXPECT_EQ(run("return #game.inventory(P)"), "0");
  EXPECT_EQ(run("return game.held(P)"), "nil");
  EXPECT_EQ(run("return game.slot(P, 'player:main', 2)"), "nil");
  EXPECT_EQ(run("local gave, left = game.give(P, {material = 5, units = 3}) return tostring(gave) .. ' ' .. left"),
            "false 3");
  EXPECT_EQ(run("return game.take(P, {material = 5})"), "0");
  EXPECT_EQ(run("return game.get_tool(P)"), "nil");
  EXPECT_EQ(run("return game.set_tool(P)"), "false");
  EXPECT_TRUE(ports_.calls().empty());
}

}  // namespace
}  // namespace varnok::script
