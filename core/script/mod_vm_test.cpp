/*
 * Exercises script VMs from creation through mod loading, with short Lua sources as input and
 * error values, environments and registry entries as evidence. Each test builds its own VMs, so no
 * state passes between tests. Raw reads of the Lua registry run inside lua::protect and copy what
 * they find into C++ strings, which are compared after the protected call has reported success.
 * Failure tests also look at what remains in the VM afterwards: the instruction hook, the
 * environments and earlier registrations.
 */
#include "core/script/mod_vm.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/script/registry.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;
using testing::TempDir;

// The registry's named values that begin with "varnok.", described as
// "key=type" ("key=2" for numbers, "key=false" for booleans, "key={}" for an empty table).
std::set<std::string> varnok_registry(ModVm& vm) {
  std::set<std::string> out;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua_pushnil(L);
                while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
                  // The type is tested before lua_tostring because that call converts a number key
                  // to a string in place, and lua_next would then be confused by the changed key.
                  if (lua_type(L, -2) == LUA_TSTRING) {
                    std::string key = lua_tostring(L, -2);
                    if (key.rfind("varnok.", 0) == 0) {
                      std::string value;
                      if (lua_type(L, -1) == LUA_TTABLE) {
                        lua_pushnil(L);
                        // An empty table makes lua_next pop the nil key and push nothing, so the
                        // stack is already level. Otherwise it leaves a key and a value, and both
                        // must go before the outer walk continues.
                        bool empty = lua_next(L, -2) == 0;
                        if (!empty) lua_pop(L, 2);
                        value = empty ? "{}" : "{...}";
                      } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
                        value = lua_toboolean(L, -1) ? "true" : "false";
                      } else {
                        value = lua::error_text(L, -1);
                      }
                      out.insert(key + "=" + value);
                    }
                  }
                  // Drops the value but keeps the key, which the next lua_next call needs to find
                  // its place.
                  lua_pop(L, 1);
                }
              }).ok());
  return out;
}

TEST(ModVm, ANewVmHasExactlyItsRegistryTablesEmpty) {
  ModVm vm = new_vm();
  // The two scalars are listed by hand and the tables come from registry_tables(). The sets are
  // compared whole, so a missing key, an extra "varnok." key or a table that starts with content
  // fails the test.
  std::set<std::string> expected = {"varnok.next_material=2", "varnok.frozen=false"};
  for (const char* key : registry_tables()) expected.insert(std::string(key) + "={}");
  EXPECT_EQ(registry_tables().size(), 48u);
  EXPECT_EQ(varnok_registry(vm), expected);
  EXPECT_TRUE(vm.environments().empty());
  EXPECT_EQ(vm.budget(), 1'000'000u);
  // lock() gives a result that can fail, hence the check before two dereferences: the first
  // reaches the guard, the second the stored port, which is null until a setter runs.
  auto light = vm.slots().light->lock();
  ASSERT_TRUE(light.ok());
  EXPECT_EQ(**light, nullptr);
}

TEST(ModVm, AMemoryLimitTooSmallForItsOwnTablesIsAVmError) {
  // With 4096 bytes, allocation fails while the VM is being set up, and create must return that as
  // an error value. Lua's own text ends up in detail, apart from the displayed message.
  auto vm = ModVm::create(4096, ModVm::kServerBudget);
  ASSERT_FALSE(vm.ok());
  EXPECT_EQ(vm.error().kind, ScriptError::Kind::Vm);
  EXPECT_EQ(vm.error().message(), "could not initialise the lua54 script VM");
  EXPECT_EQ(vm.error().detail, "not enough memory");
}

TEST(ModVm, LoadingBuildsTheSandboxAndRecordsTheMod) {
  ModVm vm = new_vm();
  TempDir dir;
  // The asserts run as part of init.lua, so a sandbox that exposes one of these names makes the
  // load itself fail. The last line sets a global for the isolation check below.
  load(vm, "m", R"(
    assert(os == nil and io == nil and package == nil and dofile == nil and loadfile == nil)
    assert(loadstring == nil and debug == nil)
    assert(_G == _ENV and _G.game == game)
    x = "mine"
  )",
       dir.path());
  // Assigns the same global name as the first mod. If both shared one global table, "other" would
  // overwrite "mine".
  load(vm, "n", "x = 'other'", dir.path());
  EXPECT_EQ(eval_ok(vm, "m", "return x"), "mine");
  EXPECT_EQ(eval_ok(vm, "n", "return x"), "other");
  EXPECT_EQ(vm.environments().size(), 2u);
  std::string recorded;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua::get_named(L, kModDirsKey);
                lua_getfield(L, -1, "m");
                recorded = lua::error_text(L, -1);
              }).ok());
  EXPECT_EQ(recorded, (dir.path() / "m").string());
}

TEST(ModVm, AFailingInitScriptNamesTheModAndInitLua) {
  struct Case {
    std::string_view source;
    ScriptError::Kind kind;
    std::string_view display;
    std::string_view detail_holds;
  };
  const Case cases[] = {
      {"x = = 1", ScriptError::Kind::Runtime, "mod `m` errored in init.lua", "m/init.lua:1:"},
      {"\n\nerror('boom')", ScriptError::Kind::Runtime, "mod `m` errored in init.lua", "m/init.lua:3: boom"},
      {"while true do end", ScriptError::Kind::BudgetExceeded, "mod `m` exceeded its instruction budget in init.lua",
       ""},
      // One instruction asking for more than the whole limit.
      {"local s = string.rep('x', 2^20) local t = s..s..s..s..s..s..s..s..s..s..s..s..s..s..s..s"
       " local u = t..t..t..t..t..t..t..t..t..t..t..t..t..t..t..t..t", ScriptError::Kind::OutOfMemory,
       "mod `m` exceeded the script memory limit in init.lua", ""},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(ModVm::kServerBudget);
    auto failed = vm.load_mod("m", c.source, "/mods/m");
    ASSERT_FALSE(failed.ok()) << c.source;
    EXPECT_EQ(failed.error().kind, c.kind) << c.source;
    EXPECT_EQ(failed.error().message(), c.display);
    EXPECT_NE(failed.error().detail.find(c.detail_holds), std::string::npos) << failed.error().detail;
    EXPECT_FALSE(vm.environments().contains("m"));
    // A count hook left installed after a failure would keep interrupting code run later in this
    // VM.
    EXPECT_EQ(lua_gethook(vm.lua()), nullptr);
    // The next mod loads with a fresh budget of its own.
    load(vm, "next", "for i = 1, 2000000 do end");
    EXPECT_TRUE(vm.environments().contains("next"));
  }
}

// A server loads the same mods into its simulation's VM and every
// generation worker's at once, often on a busy machine. Whether a heavy
// init.lua loads is decided by its instruction count, the same in every VM,
// not by how long the machine took to run it.
TEST(ModVm, AnInitLuaNearTheLimitIsDecidedByItsCountInEveryVm) {
  struct Case {
    std::string_view source;  // two instructions an iteration
    bool loads;
  };
  // At two instructions an iteration, 9,800,000 iterations cost about 19.6 million and 10,200,000
  // about 20.4 million, so the limit for loading must lie between them.
  const Case cases[] = {
      {"local n = 0 for i = 1, 9800000 do n = n + i end", true},
      {"local n = 0 for i = 1, 10200000 do n = n + i end", false},
  };
  for (const Case& c : cases) {
    constexpr int kVms = 5;
    // Sized before the threads start, so each thread writes only its own element and needs no
    // lock. A load error fills the element.
    std::vector<std::optional<ScriptError>> outcomes(kVms);
    std::vector<std::thread> loaders;
    for (int i = 0; i < kVms; ++i) {
      // The index is captured by value because the loop goes on changing it while the thread runs.
      loaders.emplace_back([&, i] {
        auto vm = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
        if (!vm.ok()) return;
        auto loaded = vm->load_mod("heavy", c.source, "/mods/heavy");
        if (!loaded.ok()) outcomes[i] = loaded.error();
      });
    }
    // Joining comes before the outcomes are read, and destroying a thread that is still joinable
    // would terminate the process.
    for (std::thread& t : loaders) t.join();
    for (const std::optional<ScriptError>& outcome : outcomes) {
      EXPECT_EQ(!outcome.has_value(), c.loads) << c.source << (outcome ? "\n" + outcome->debug() : "");
      if (outcome) {
        EXPECT_EQ(outcome->kind, ScriptError::Kind::BudgetExceeded);
      }
    }
  }
}

TEST(ModVm, WhatAFailedModRegisteredStays) {
  ModVm vm = new_vm();
  // The handler is registered before the error is raised, and the failure does not roll it back:
  // entry 1 of the list still names the mod.
  auto failed = vm.load_mod("m", "game.register_on_chat(function() end) error('late')", "/mods/m");
  ASSERT_FALSE(failed.ok());
  std::string listed;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua::get_named(L, "varnok.chatters");
                lua_rawgeti(L, -1, 1);
                listed = lua::error_text(L, -1);
              }).ok());
  EXPECT_EQ(listed, "m");
}

TEST(ModVm, LoadingFromADirectoryReadsItsInitScript) {
  TempDir dir;
  dir.write("good/init.lua", "loaded = true");
  // The byte 0xE9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence. A quote
  // follows instead of a continuation byte, so the text is invalid.
  dir.write("latin1/init.lua", "x = '\xe9'");
  // The directory exists without an init.lua, so the failure comes from the file and not from the
  // directory.
  std::filesystem::create_directories(dir.path() / "empty");
  ModVm vm = new_vm();
  ASSERT_TRUE(vm.load_mod_from_dir("good", dir.path() / "good").ok());
  EXPECT_EQ(eval_ok(vm, "good", "return loaded"), "true");

  auto latin1 = vm.load_mod_from_dir("latin1", dir.path() / "latin1");
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error().to_error().to_string(),
            "could not read `" + (dir.path() / "latin1" / "init.lua").string() +
                "`\n  caused by: the file is not UTF-8 text");
  auto missing = vm.load_mod_from_dir("empty", dir.path() / "empty");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, HostError::Kind::FileUnreadable);

  dir.write("broken/init.lua", "error('no')");
  // A script error keeps the same message here as when the source is passed to load_mod directly.
  auto broken = vm.load_mod_from_dir("broken", dir.path() / "broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "mod `broken` errored in init.lua");
}

}  // namespace
}  // namespace varnok::script
