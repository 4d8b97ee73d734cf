/*
 * Records world facts in a VM and reads them back, either straight from the registry or through
 * the game functions that use them. The registry checks compare one sorted text form of a whole
 * table, so an entry left over from an earlier record shows up as a mismatch. The tests cover both
 * ways of recording: fluid ids replace the whole table, while dependencies replace one mod's entry
 * and keep the rest.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/modload/world_option.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;

// The named registry table `key` as "k=v" pairs sorted by key; "<none>" when
// it is not a table. Values that are tables show their sorted keys.
std::string registry_table(ModVm& vm, const char* key) {
  std::string out;
  auto read = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, key) != LUA_TTABLE) {
      out = "<none>";
      return;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // A nil key starts the traversal. Index 1 is the table, pushed first in this protected call.
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
      std::string value;
      if (lua_istable(L, -1)) {
        std::vector<std::string> keys;
        lua_pushnil(L);
        // The inner table lies just below the key that lua_next takes, hence -2; after the loop it
        // is on top again.
        while (lua_next(L, -2) != 0) {
          keys.push_back(lua::error_text(L, -2));
          // Drops the value but keeps the key, which the next lua_next call needs.
          lua_pop(L, 1);
        }
        // lua_next gives no fixed order; without sorting, the expected texts would not be stable.
        std::sort(keys.begin(), keys.end());
        value = "{";
        for (const std::string& k : keys) value += (value.size() > 1 ? "," : "") + k;
        value += "}";
      } else {
        // Booleans show as bare true or false, other values with their type, as in "integer:2", so
        // a number stored as a string would be noticed.
        value = lua::type_name(L, -1) == "boolean" ? (lua_toboolean(L, -1) ? "true" : "false")
                                                   : std::string(lua::type_name(L, -1)) + ":" + lua::error_text(L, -1);
      }
      pairs.emplace_back(lua::error_text(L, -2), value);
      lua_pop(L, 1);
    }
    std::sort(pairs.begin(), pairs.end());
    // Each pair ends in a space, the last one too, so the expected texts end in one and an empty
    // table gives "".
    for (const auto& [k, v] : pairs) out += k + "=" + v + " ";
  });
  EXPECT_TRUE(read.ok());
  return out;
}

TEST(WorldFacts, TheSeedReachesEveryModWithItsSixtyFourBits) {
  ModVm vm = new_vm();
  load(vm, "a", "");
  load(vm, "b", "");
  EXPECT_EQ(eval_ok(vm, "a", "return game.world_seed"), "nil");
  // Top bit and lowest bit set: as a signed integer this is -2^63 + 1, the number expected below.
  // A detour through a float would lose the lowest bit.
  vm.set_world_seed(0x8000000000000001);
  for (const char* mod : {"a", "b"}) {
    EXPECT_EQ(eval_ok(vm, mod, "return math.type(game.world_seed) .. ' ' .. game.world_seed"),
              "integer -9223372036854775807");
  }
  auto cell = vm.seed_cell()->lock();
  ASSERT_TRUE(cell.ok());
  EXPECT_EQ(**cell, 0x8000000000000001u);
}

TEST(WorldFacts, FluidIdsAreReplacedWhole) {
  ModVm vm = new_vm();
  vm.record_fluid_ids({});
  EXPECT_EQ(registry_table(vm, "varnok.fluid_ids"), "");
  const std::vector<std::pair<std::string, uint8_t>> first{{"m:water", 1}, {"m:lava", 2}};
  vm.record_fluid_ids(first);
  EXPECT_EQ(registry_table(vm, "varnok.fluid_ids"), "m:lava=integer:2 m:water=integer:1 ");
  const std::vector<std::pair<std::string, uint8_t>> second{{"m:oil", 1}};
  vm.record_fluid_ids(second);
  // Water and lava are gone although the second list never mentions them.
  EXPECT_EQ(registry_table(vm, "varnok.fluid_ids"), "m:oil=integer:1 ");
}

TEST(WorldFacts, WorldOptionsReadBackAsTheyWereChosen) {
  ModVm vm = new_vm();
  const std::vector<std::pair<std::string, modload::WorldOptionValue>> options{
      {"m:caves", modload::WorldOptionValue::make_toggle(false)},
      {"m:size", modload::WorldOptionValue::make_choice("large")},
  };
  vm.record_world_options(options);
  load(vm, "m", "");
  // The type is checked too: a toggle that is off must read as false, not as the nil an unknown
  // option gives.
  EXPECT_EQ(eval_ok(vm, "m", "return type(game.world_option('m:caves')) .. ' ' .. tostring(game.world_option('m:caves'))"),
            "boolean false");
  EXPECT_EQ(eval_ok(vm, "m", "return game.world_option('m:size')"), "large");
  EXPECT_EQ(eval_ok(vm, "m", "return game.world_option('m:other')"), "nil");
}

TEST(WorldFacts, EveryModKeepsItsOwnDependencySet) {
  ModVm vm = new_vm();
  vm.set_mod_deps("base", {});
  const std::vector<std::string> deps{"base", "lib"};
  vm.set_mod_deps("top", deps);
  // A mod without dependencies keeps an empty set of its own.
  EXPECT_EQ(registry_table(vm, "varnok.deps"), "base={} top={base,lib} ");
  // A second record of one mod replaces only its own entry.
  const std::vector<std::string> fewer{"lib"};
  vm.set_mod_deps("top", fewer);
  EXPECT_EQ(registry_table(vm, "varnok.deps"), "base={} top={lib} ");
}

TEST(WorldFacts, RecordedDependenciesOpenAModsExports) {
  ModVm vm = new_vm();
  vm.set_mod_deps("lib", {});
  load(vm, "lib", "game.export({answer = 42})");
  const std::vector<std::string> deps{"lib"};
  // Recorded before "app" is loaded; "lib" must be in its set for `game.exports` to hand over the
  // table.
  vm.set_mod_deps("app", deps);
  load(vm, "app", "");
  EXPECT_EQ(eval_ok(vm, "app", "return game.exports('lib').answer"), "42");
}

}  // namespace
}  // namespace varnok::script
