/*
 * Checks what a mod finds in its `game` table: the plain values, functions bound before the
 * server's ports exist, and the world seed. The tests load small mods into one VM and evaluate Lua
 * in each mod's environment, so they also show which values are shared and which belong to one
 * mod. The seed is set after loading, as a mod that is still registering sees none.
 */
#include "core/script/world_api.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

TEST(WorldApi, PlainValuesAreIntegersAndTheModsOwnId) {
  auto vm = testing::new_vm();
  testing::load(vm, "alpha", "");
  testing::load(vm, "beta", "");
  for (const std::string mod : {"alpha", "beta"}) {
    // math.type tells integers from floats, so a value pushed as 27.0 would fail here. 0x7FFFFFF
    // prints as 134217727.
    EXPECT_EQ(testing::eval_ok(vm, mod,
                               "local names = {'CHUNK_BLOCKS', 'UNITS_PER_BLOCK', 'OCCUPANCY_FULL', 'ITEMS_PER_STACK', "
                               "'AIR'}; local out = {}; for _, n in ipairs(names) do "
                               "out[#out + 1] = math.type(game[n]) .. ':' .. game[n] end; return table.concat(out, ' ')"),
              "integer:16 integer:27 integer:134217727 integer:90 integer:0");
    EXPECT_EQ(testing::eval_ok(vm, mod, "return game.mod_id"), mod);
  }
}

TEST(WorldApi, FunctionsBoundBeforeThePortsFindThemAtTheirNextCall) {
  auto vm = testing::new_vm();
  // Keeps the function itself, so the later call cannot pick up a newly bound one from `game`.
  testing::load(vm, "m", "saved_get_block = game.get_block");
  EXPECT_EQ(testing::eval_ok(vm, "m", "return saved_get_block{x=1,y=2,z=3}"), "nil");
  testing::RecordingPorts ports;
  ports.world_read->block = BlockRead{3, 0x7FFFFFF, std::nullopt};
  ports.install(vm);
  EXPECT_EQ(testing::eval_ok(vm, "m", "return saved_get_block{x=1,y=2,z=3}.material"), "3");
}

TEST(WorldApi, WorldSeedReachesEveryModAsItsSixtyFourBits) {
  auto vm = testing::new_vm();
  testing::load(vm, "alpha", "assert(game.world_seed == nil)");
  testing::load(vm, "beta", "");
  vm.set_world_seed(0xFFFFFFFFFFFFFFFFull);
  // Lua integers are signed: 64 set bits read as -1, while the cell checked below still holds the
  // unsigned value.
  EXPECT_EQ(testing::eval_ok(vm, "alpha", "return game.world_seed"), "-1");
  EXPECT_EQ(testing::eval_ok(vm, "beta", "return math.type(game.world_seed)"), "integer");
  EXPECT_EQ(**vm.seed_cell()->lock(), 0xFFFFFFFFFFFFFFFFull);
  vm.set_world_seed(42);
  EXPECT_EQ(testing::eval_ok(vm, "beta", "return game.world_seed"), "42");
}

TEST(WorldApi, WorldSeedSkipsAModWhoseGameIsGone) {
  log::Capture capture;
  auto vm = testing::new_vm();
  testing::load(vm, "alpha", "game = nil");
  // The metatable raises on a normal assignment of a new key. The seed still arrives because it is
  // written raw.
  testing::load(vm, "beta", "game = setmetatable(game, {__newindex = function() error('no') end})");
  vm.set_world_seed(7);
  auto events = capture.with_message("could not install the world seed: `game` is not a table");
  // One event only: alpha's failure is logged and does not keep the seed from beta.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("mod_id"), "alpha");
  // No mod code runs while the seed is set.
  EXPECT_EQ(testing::eval_ok(vm, "beta", "return game.world_seed"), "7");
}

}  // namespace
}  // namespace varnok::script
