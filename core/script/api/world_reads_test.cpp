/*
 * Runs Lua snippets against the game functions and checks both what the script sees and which port
 * calls were made. The first two tests build their own VMs, with no ports installed or with one
 * slot poisoned; the others use a fixture that installs recording ports in its constructor.
 * Setting a field on a port changes the answer for the runs after it. Calls pile up over a whole
 * test, so one comparison at the end fixes their order, their converted arguments and the absence
 * of extra calls.
 */
#include "core/script/api/world_reads.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.h"
#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::ModFixture;
using testing::RecordingPorts;
using Calls = std::vector<std::string>;

// Must match the logged message word for word, since the captured events are looked up by this
// text.
constexpr std::string_view kNoSight =
    "game.line_of_sight was asked while there was no world to look through; it is available from on_tick and an "
    "entity's on_step, and not from on_generate";

// The VM gets no ports, so each function has to fall back on its own answer for an empty slot. The
// checks are Lua asserts, run while the mod is being loaded.
TEST(WorldReadsNoWorld, LoadingTimeCallsGiveTheNoWorldAnswers) {
  log::Capture capture;
  auto vm = testing::new_vm();
  testing::load(vm, "m", R"(
    assert(game.get_block({x = 1, y = 2, z = 3}) == nil)
    assert(game.line_of_sight({x = 0, y = 0, z = 0}, {x = 1, y = 1, z = 1}) == nil)
    local light = game.get_light({x = 1, y = 2, z = 3})
    assert(light.sun == 0 and light.r == 0 and light.g == 0 and light.b == 0)
    assert(game.set_block({x = 1, y = 2, z = 3}, "core:stone") == false)
    assert(game.surface_at({x = 0, z = 0, from = 64}) == nil)
    assert(game.looking_at(string.rep("ab", 32)) == nil)
  )");
  auto events = capture.with_message(kNoSight);
  // Only line_of_sight logs this message, so the other calls in the snippet must not add to the
  // count.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].field("mod_id"), "m");
}

// The ports are installed in the constructor body, when the inherited vm_ and the ports_ member
// both exist already.
class WorldReads : public ModFixture {
 protected:
  WorldReads() { ports_.install(vm_); }
  RecordingPorts ports_;
};

TEST(WorldReadsPoisoned, PoisonedSlotsRaiseTheirStoresTexts) {
  struct Case {
    std::function<void(const HostSlots&)> poison;
    std::string code;
    std::string text;
  };
  // Each case names the slot to poison, a call that uses it and the text expected. Four functions
  // share the world slot and so its text; the edit and light slots have their own.
  std::vector<Case> cases = {
      {[](const HostSlots& s) { testing::poison(*s.world_read); }, "return game.get_block{x=1,y=2,z=3}",
       "the world lease is poisoned; the simulation thread panicked"},
      {[](const HostSlots& s) { testing::poison(*s.world_read); }, "return game.surface_at{x=1,z=3,from=9}",
       "the world lease is poisoned; the simulation thread panicked"},
      {[](const HostSlots& s) { testing::poison(*s.world_read); }, "return game.looking_at(string.rep('0', 64))",
       "the world lease is poisoned; the simulation thread panicked"},
      {[](const HostSlots& s) { testing::poison(*s.world_read); }, "return game.line_of_sight({x=0,y=0,z=0}, {x=0,y=0,z=0})",
       "the world lease is poisoned; the simulation thread panicked"},
      {[](const HostSlots& s) { testing::poison(*s.block_edit); }, "return game.set_block({x=1,y=2,z=3}, 'core:stone')",
       "the edit queue is poisoned; the simulation thread panicked"},
      {[](const HostSlots& s) { testing::poison(*s.light); }, "return game.get_light{x=1,y=2,z=3}",
       "the light store is poisoned; the simulation thread panicked"},
  };
  for (const auto& c : cases) {
    // A fresh VM for each case keeps one poisoned slot from affecting the next. The mod is loaded
    // before the poisoning, so the error can come only from the evaluated call.
    auto vm = testing::new_vm();
    testing::load(vm, "m", "");
    c.poison(vm.slots());
    auto result = testing::eval(vm, "m", c.code);
    ASSERT_FALSE(result.ok()) << c.code;
    EXPECT_EQ(result.error().message, c.text) << c.code;
  }
}

TEST_F(WorldReads, SetBlockChoosesTheWriteByMaskAndMerge) {
  EXPECT_EQ(error_of("game.set_block({x=1,y=2,z=3}, 'core:stone', 0)"),
            "set_block: occupancy 0x0 is not a 27-bit mask with a cell in it");
  // 1 << 27 is the first bit past the 27 cells, and merge does not make it acceptable.
  EXPECT_EQ(error_of("game.set_block({x=1,y=2,z=3}, 'core:stone', 1 << 27, {merge = true})"),
            "set_block: occupancy 0x8000000 is not a 27-bit mask with a cell in it");
  // Both refusals must come before the port is reached, so nothing has been recorded yet.
  EXPECT_TRUE(ports_.calls().empty());

  EXPECT_EQ(run("return game.set_block({x=1,y=2,z=3,domain='moon'}, 'core:stone')"), "true");
  // A full mask is dropped, so this is recorded as a plain set_block even though merge is asked
  // for. The partial mask 7 is what makes merge matter: merge_cells with it, set_cells without.
  EXPECT_EQ(run("return game.set_block({x=1,y=2,z=3}, 'core:stone', 0x7FFFFFF, {merge = true})"), "true");
  EXPECT_EQ(run("return game.set_block({x=1,y=2,z=3}, 'core:stone', 7, {merge = true})"), "true");
  EXPECT_EQ(run("return game.set_block({x=1,y=2,z=3}, 'core:stone', 7, {merge = false})"), "true");
  EXPECT_EQ(run("return game.set_block({x=1,y=2,z=3}, 'core:stone', 7)"), "true");
  // The port still receives and records the next write but reports it as not queued, which the
  // script sees as false.
  ports_.block_edit->queued = false;
  EXPECT_EQ(run("return game.set_block({x=1,y=2,z=3}, 'nobody:thing')"), "false");
  EXPECT_EQ(ports_.calls(), (Calls{
                                "set_block moon (1,2,3) core:stone",
                                "set_block overworld (1,2,3) core:stone",
                                "merge_cells overworld (1,2,3) core:stone 7",
                                "set_cells overworld (1,2,3) core:stone 7",
                                "set_cells overworld (1,2,3) core:stone 7",
                                "set_block overworld (1,2,3) nobody:thing",
                            }));
}

// Reading x from the first table calls get_block before its own position is known, so block
// (1,2,3) is recorded ahead of (4,5,6). Reading merge from the options writes core:dirt before the
// outer core:stone.
TEST_F(WorldReads, MetamethodsOfArgumentsRunBeforeTheSlotIsLocked) {
  // Each metamethod calls into the same slot; with the slot locked it would
  // deadlock the thread.
  EXPECT_EQ(run(R"(
    local pos = {x = 1, y = 2, z = 3}
    local options = setmetatable({}, {__index = function(_, key)
      game.set_block(pos, "core:dirt")
      return true
    end})
    local reading = setmetatable({y = 5, z = 6}, {__index = function(_, key)
      if key ~= "x" then return nil end
      game.get_block(pos)
      return 4
    end})
    game.get_block(reading)
    return game.set_block(pos, "core:stone", 7, options)
  )"),
            "true");
  // The last entry is a merge because the metamethod answered true for that key, while the nested
  // write passes no mask and stays a set_block.
  EXPECT_EQ(ports_.calls(), (Calls{
                                "block_at overworld (1,2,3)",
                                "block_at overworld (4,5,6)",
                                "set_block overworld (1,2,3) core:dirt",
                                "merge_cells overworld (1,2,3) core:stone 7",
                            }));
}

TEST_F(WorldReads, BlockAnswers) {
  EXPECT_EQ(run("return game.get_block{x=1,y=2,z=3}"), "nil");  // not held
  // Material 0 with occupancy 0 is still a block that was read, so the script gets a table and not
  // nil.
  ports_.world_read->block = BlockRead{0, 0, std::nullopt};
  EXPECT_EQ(run("local b = game.get_block{x=1,y=2,z=3}; return b.material .. ' ' .. b.occupancy"), "0 0");
  ports_.world_read->block = BlockRead{5, 0x7FFFFFF, std::nullopt};
  EXPECT_EQ(run("local b = game.get_block{x=1,y=2,z=3}; return b.material .. ' ' .. b.occupancy"), "5 134217727");
  BlockCells mixed;
  mixed[0] = 4;
  mixed[26] = 9;
  // The block's own material and occupancy are 0 here, yet the expected mask is 67108865, which is
  // 1 + 2^26 for cells 0 and 26. That shows it comes from the cells, which Lua sees as entries 1
  // and 27.
  ports_.world_read->block = BlockRead{0, 0, mixed};
  EXPECT_EQ(run("local b = game.get_block{x=1,y=2,z=3}; "
                "return tostring(b.material) .. ' ' .. #b.cells .. ' ' .. b.cells[1] .. ' ' .. b.cells[27] .. ' ' "
                ".. b.occupancy"),
            "nil 27 4 9 67108865");
}

TEST_F(WorldReads, PositionsAreReadAsTheRuntimeConvertsThem) {
  // Fractions are cut toward zero, so 1.9 becomes 1 and -1.9 becomes -1, and the string '7' is
  // taken as a number.
  EXPECT_EQ(run("game.get_block{x=1.9, y=-1.9, z='7', domain=''}; return true"), "true");
  // A number given as the domain is turned into text, so the port is asked for domain "4".
  EXPECT_EQ(run("game.get_block{x=1, y=2, z=3, domain=4}; return true"), "true");
  EXPECT_EQ(ports_.calls(), (Calls{"block_at overworld (1,-1,7)", "block_at 4 (1,2,3)"}));
  // In Lua 2^31 is a float one past the largest 32-bit value, hence the ".0" in the message.
  EXPECT_EQ(error_of("game.get_block{x=2^31, y=0, z=0}"),
            "get_block: field `x`: expected a whole number from -2147483648 to 2147483647, got 2147483648.0");
  EXPECT_EQ(error_of("game.get_block{x=1, z=0}"), "get_block: field `y`: expected number, got nil");
  EXPECT_EQ(error_of("game.get_block{x=1, y=2, z=0, domain={}}"),
            "get_block: field `domain`: expected string, got table");
}

TEST_F(WorldReads, LightSplitsIntoFourChannels) {
  ports_.light->light = 0xF5A3;
  // Sun and r are joined without a space, so "155" reads as 15 followed by 5.
  EXPECT_EQ(run("local l = game.get_light{x=1,y=2,z=3}; return l.sun .. l.r .. ' ' .. l.g .. ' ' .. l.b"),
            "155 10 3");
}

TEST_F(WorldReads, SurfaceAtReadsItsSpecInOrder) {
  EXPECT_EQ(error_of("game.surface_at{x=1, z=2}"), "surface_at: field `from`: expected number, got nil");
  // With no depth or flags given, the recorded call shows the defaults: 64, false and false. The
  // failed call before it left no record, because its missing field was found before the port was
  // used.
  EXPECT_EQ(run("return game.surface_at{x=1, z=2, from=70}"), "nil");
  ports_.world_read->surface = SurfaceHit{63, 7, 0x7FFFFFF, FluidWord::of(3, 20)};
  // skip_passable=1 is recorded as true, so the flag need not be a Lua boolean.
  EXPECT_EQ(run("local s = game.surface_at{x=1, z=2, from=70, depth=1000, skip_passable=1, skip_fluid=false, "
                "domain='moon'}; return s.y .. ' ' .. s.material .. ' ' .. s.occupancy .. ' ' .. s.fluid .. ' ' .. "
                "s.volume"),
            "63 7 134217727 3 20");
  EXPECT_EQ(ports_.calls(), (Calls{"surface_at overworld 1 2 70 64 false false",
                                   "surface_at moon 1 2 70 1000 true false"}));
}

TEST_F(WorldReads, LookingAtAnswersACellOrAnEntity) {
  std::string hex(64, 'A');
  // The length is right at 64, so it is the last character, not a hex digit, that gets this
  // refused.
  EXPECT_EQ(error_of("return game.looking_at(string.rep('a', 63) .. 'g')"),
            "looking_at takes a player UUID in hex, as a hook event reports one");
  EXPECT_EQ(run("return game.looking_at('" + hex + "')"), "nil");
  ports_.world_read->aim = AimCell{CellPos{-4, 5, 6}, "moon", 9, {0, 1, 0}};
  // The values are joined without separators: -4, 5, 6, moon, material 9, then the face 0, 1, 0.
  // The uppercase hex of the player id is accepted.
  EXPECT_EQ(run("local a = game.looking_at('" + hex + "'); "
                "return a.x .. a.y .. a.z .. a.domain .. a.material .. a.face.x .. a.face.y .. a.face.z"),
            "-456moon9010");
  std::array<uint8_t, 32> owner{};
  owner[0] = 0xAB;
  // The id 2^63 + 3 does not fit a signed integer and shows as -2^63 + 3. The owner's first byte
  // 0xAB comes out as lowercase "ab", followed by 62 zeros for the other 31 bytes.
  ports_.world_read->aim = AimEntity{"overworld", (uint64_t{1} << 63) | 3, PlayerUuid(owner)};
  EXPECT_EQ(run("local a = game.looking_at('" + hex + "'); return a.domain .. ' ' .. a.entity .. ' ' .. a.owner"),
            "overworld -9223372036854775805 ab" + std::string(62, '0'));
  // An entity without an owner has no owner key at all, so the script reads nil.
  ports_.world_read->aim = AimEntity{"overworld", 3, std::nullopt};
  EXPECT_EQ(run("return game.looking_at('" + hex + "').owner"), "nil");
}

TEST_F(WorldReads, LineOfSightTakesTheDomainOfItsFirstPoint) {
  log::Capture capture;
  // The two points name different domains, and the recorded call shows moon, that of the first.
  // The string '1' passes as a coordinate, and fractions are kept, unlike in block positions.
  EXPECT_EQ(run("return game.line_of_sight({x=0.5, y='1', z=2, domain='moon'}, {x=3, y=4, z=5.25, domain='x'})"),
            "true");
  ports_.world_read->sight = Sight::Blocked;
  EXPECT_EQ(run("return game.line_of_sight({x=0, y=0, z=0}, {x=0, y=0, z=1})"), "false");
  ports_.world_read->sight = Sight::NoWorld;
  EXPECT_EQ(run("return game.line_of_sight({x=0, y=0, z=0}, {x=0, y=0, z=1})"), "nil");
  // Of the three calls one had no world, so one event is expected; a clear or blocked view logs
  // nothing.
  EXPECT_EQ(capture.with_message(kNoSight).size(), 1u);
  // The third call is recorded as well, because here it is the port itself that reports having no
  // world.
  EXPECT_EQ(ports_.calls(), (Calls{"line_of_sight moon (0.5,1,2) (3,4,5.25)",
                                   "line_of_sight overworld (0,0,0) (0,0,1)",
                                   "line_of_sight overworld (0,0,0) (0,0,1)"}));
}

}  // namespace
}  // namespace varnok::script
