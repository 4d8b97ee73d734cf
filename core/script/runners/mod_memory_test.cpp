// Mods share one state and its memory limit; these tests drive the tick the
// way the simulation does and check who pays for what.
#include <gtest/gtest.h>

#include <string>

#include "core/detgen/lua_schematic.h"
#include "core/script/mod_vm.h"
#include "core/script/registry_readers.h"
#include "core/script/runners/tick_hooks.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::load;
using testing::new_vm;

constexpr size_t kMiB = 1024 * 1024;
// Small enough for the sanitizer build, large enough for the proportions of a
// real server (a hog of three quarters of the limit).
constexpr size_t kLimit = 32 * kMiB;

// Holds `mib` MiB of distinct strings in a global, made in init.lua, and then
// idles (or does `tick` on each tick).
std::string hog_source(int mib, const std::string& tick = "") {
  return "hoard = {} for i = 1, " + std::to_string(mib * 1024) +
         " do hoard[i] = string.rep('hhhhhhhhhh', 100) .. i end\n"
         "ticks = 0\n"
         "game.register_on_tick(function() ticks = ticks + 1 " +
         tick + " end)\n";
}

// Makes some 256 KiB of short-lived strings every tick, and counts the ticks
// it is handed (a tick the hog filled comes with the next).
constexpr const char* kChurner = R"(
  made = 0
  game.register_on_tick(function(n)
    local keep = {}
    for i = 1, 256 do keep[(i % 8) + 1] = string.rep('cccccccccc', 100) .. i .. ':' .. made end
    made = made + n
  end)
)";

TEST(ModMemory, AModBesideAHogKeepsRunningAndTheHogIsTheOneRefused) {
  ModVm vm = new_vm(ModVm::kServerBudget, kLimit);
  load(vm, "hog", hog_source(24, "if ticks == 2 then for i = 1, 8192 do hoard[#hoard + 1] = string.rep('gggggggggg', 100) .. i end end"));
  load(vm, "churn", kChurner);
  ASSERT_TRUE(vm.close_registration().ok());
  EXPECT_GE(vm.memory_held_by("hog"), 24 * kMiB);

  for (int tick = 0; tick < 200; ++tick) {
    auto failures = vm.run_on_tick(1);
    ASSERT_TRUE(failures.ok());
    for (const TickFailure& failure : *failures) {
      // Only the hog, and only once it asks for more than its share.
      EXPECT_EQ(failure.mod_id, "hog") << failure.error.message();
      EXPECT_EQ(failure.error.message(), "mod `hog` exceeded the script memory limit in on_tick");
    }
  }
  EXPECT_FALSE(vm.disabled_mods()->contains("churn"));
  EXPECT_TRUE(vm.disabled_mods()->contains("hog"));
  EXPECT_EQ(testing::eval_ok(vm, "churn", "return made"), "200");
  EXPECT_LE(vm.memory_held_by("churn"), 4 * kMiB);
}

TEST(ModMemory, ADisabledModsMemoryIsGivenBack) {
  ModVm vm = new_vm(ModVm::kServerBudget, kLimit);
  // The hog keeps its hoard in a global, in an upvalue of its hook and in its
  // exports; failing on its first tick disables it.
  load(vm, "hog", "local kept = {} " + hog_source(20, "kept[1] = hoard error('broken')") +
                      "game.export({hoard = hoard}) game.register_on_chat(function() return hoard[1] end)");
  load(vm, "other", kChurner);
  ASSERT_TRUE(vm.close_registration().ok());
  const size_t before = vm.state().memory_used();
  EXPECT_GE(vm.memory_held_by("hog"), 20 * kMiB);

  auto first = vm.run_on_tick(1);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].mod_id, "hog");
  // The next tick lets go of it before any mod runs; the collector then finds
  // nothing that still reaches it.
  ASSERT_TRUE(vm.run_on_tick(1).ok());
  lua_gc(vm.lua(), LUA_GCCOLLECT);
  EXPECT_LT(vm.memory_held_by("hog"), kMiB);
  EXPECT_LT(vm.state().memory_used() + 18 * kMiB, before);
  EXPECT_FALSE(vm.environments().contains("hog"));
  // The disabled mod no longer takes a share from the one left.
  EXPECT_EQ(vm.state().account_share(), kLimit);
  EXPECT_TRUE(vm.environments().contains("other"));
  // The other mod goes on as before, and the hog's hooks stay silent.
  ASSERT_TRUE(vm.run_on_tick(1).ok());
  EXPECT_EQ(testing::eval_ok(vm, "other", "return made"), "3");
  EXPECT_TRUE(vm.run_on_chat(ChatLine{testing::uuid(1), "hi"}).allowed);
}

TEST(ModMemory, LettingGoOfADisabledModLeavesTheVmsOwnTablesWhateverItIsCalled) {
  // Mods named after the VM's own tables: letting go of one must not take the
  // table the others' hooks are filed in.
  for (const std::string name : {"tickers", "chatters", "exports", "frozen", "blocks"}) {
    ModVm vm = new_vm();
    load(vm, name, "game.register_block{id = 'a'} game.register_on_tick(function() error('broken') end)");
    load(vm, "other", "game.register_block{id = 'b'} ticks = 0 game.register_on_tick(function() ticks = ticks + 1 end) "
                      "game.register_on_chat(function() return 'no' end)");
    ASSERT_TRUE(vm.close_registration().ok());
    for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(vm.run_on_tick(1).ok());
    EXPECT_TRUE(vm.disabled_mods()->contains(name));
    EXPECT_EQ(testing::eval_ok(vm, "other", "return ticks"), "3") << name;
    EXPECT_FALSE(vm.run_on_chat(ChatLine{testing::uuid(1), "hi"}).allowed) << name;
    // Registrations stay, the disabled mod's included.
    EXPECT_EQ(vm.read_blocks().size(), 2u) << name;
  }
}

TEST(ModMemory, AModAloneMayStillUseTheWholeLimitAndNoMore) {
  ModVm vm = new_vm(ModVm::kServerBudget, kLimit);
  load(vm, "only", hog_source(24, "for i = 1, 2048 do hoard[#hoard + 1] = string.rep('gggggggggg', 100) .. ticks .. ':' .. i end"));
  ASSERT_TRUE(vm.close_registration().ok());
  for (int tick = 1; tick <= 3; ++tick) {
    auto ticked = vm.run_on_tick(1);
    ASSERT_TRUE(ticked.ok());
    EXPECT_TRUE(ticked->empty()) << "tick " << tick;
  }
  auto over = vm.run_on_tick(1);
  ASSERT_TRUE(over.ok());
  ASSERT_EQ(over->size(), 1u);
  EXPECT_EQ((*over)[0].error.message(), "mod `only` exceeded the script memory limit in on_tick");
  EXPECT_LE(vm.memory_held_by("only"), kLimit);
}

TEST(ModMemory, SchematicsAreBoundedAndWeighOnTheirMakersShare) {
  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"local t = {} for i = 1, 262145 do t[i] = {i % 64, i // 4096, (i // 64) % 64, 2, 1} end game.schematic(t)",
       "schematic: a schematic holds at most 262144 blocks; split the structure into several"},
      {"game.schematic_shapes{{kind = 'ellipsoid', material = 2, centre = {0, 0, 0}, radii = {40, 40, 40}}}",
       "schematic_shapes: a schematic holds at most 262144 blocks; split the structure into several"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(ModVm::kServerBudget);
    auto loaded = vm.load_mod("m", c.source, "/nonexistent/m");
    ASSERT_FALSE(loaded.ok()) << c.source;
    EXPECT_NE(loaded.error().debug().find(c.error), std::string::npos) << loaded.error().debug();
  }

  // What a schematic holds outside Lua counts as its maker's: kept ones
  // against its share, collected ones given back.
  // A small limit and a large budget: what is measured is memory alone.
  constexpr size_t kSmall = 8 * kMiB;
  ModVm vm = new_vm(400'000'000, kSmall);
  load(vm, "m", "kept = {}");
  load(vm, "other", "");
  auto sized = testing::eval(vm, "m",
                             "local s = game.schematic_shapes{{kind = 'ellipsoid', material = 2, centre = {0, 0, 0}, "
                             "radii = {30, 30, 30}}} return s:len()");
  ASSERT_TRUE(sized.ok()) << sized.error().display();
  const size_t weight = std::stoul(*sized) * sizeof(SchematicBlock);
  ASSERT_GT(weight, 2 * kMiB);
  auto hoard = testing::eval(vm, "m",
                             "for i = 1, 8 do kept[i] = game.schematic_shapes{{kind = 'ellipsoid', material = 2, "
                             "centre = {0, 0, 0}, radii = {30, 30, 30}}} end");
  ASSERT_FALSE(hoard.ok());
  EXPECT_EQ(hoard.error().kind, lua::Failure::Kind::Memory) << hoard.error().display();
  EXPECT_GE(vm.memory_held_by("m") + weight, kSmall / 2);
  EXPECT_LE(vm.memory_held_by("m"), kSmall);
  ASSERT_TRUE(testing::eval(vm, "m", "kept = nil collectgarbage()").ok());
  EXPECT_LT(vm.memory_held_by("m"), kMiB);
}

}  // namespace
}  // namespace varnok::script
