#include "core/script/exports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/log.h"
#include "core/script/dispatch.h"
#include "core/script/exports_test_support.h"
#include "core/script/runners/tick_hooks.h"

namespace varnok::script {
namespace {

using testing::declare_deps;
using testing::eval;
using testing::eval_ok;
using testing::exporter_vm;
using testing::load;
using testing::new_vm;

constexpr std::string_view kDisabling = "disabling mod after a failure in a function it exported";

// The failure's message when `code` run by mod `mod_id` must fail.
std::string failure_of(ModVm& vm, const std::string& mod_id, std::string_view code) {
  auto result = eval(vm, mod_id, code);
  if (result.ok()) {
    ADD_FAILURE() << code << "\n  answered " << *result;
    return "<no failure>";
  }
  return result.error().message;
}

// Replaces "varnok.deps" with the value of a Lua expression.
void set_deps(ModVm& vm, const std::string& expression) {
  auto set = lua::protect(vm.lua(), [&](lua_State* L) {
    ASSERT_TRUE(lua::load_text(L, "return " + expression, "=deps").ok());
    ASSERT_TRUE(lua::pcall(L, 0, 1).ok());
    lua::set_named(L, kDepsKey);
  });
  ASSERT_TRUE(set.ok()) << set.error().display();
}

TEST(GameExports, AnswersOnlyADeclaredDependencysExports) {
  struct Case {
    std::string deps;
    std::string_view answer;  // the type of game.exports('a') in b
  };
  const Case cases[] = {
      {"{b = {a = true}}", "table"},
      // Any value but nil and false declares.
      {"{b = {a = 'yes'}}", "table"},
      {"{b = {a = false}}", "nil"},
      {"{b = {}}", "nil"},
      {"{c = {a = true}}", "nil"},
      {"{b = 5}", "nil"},
      {"5", "nil"},
      {"nil", "nil"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    set_deps(vm, c.deps);
    load(vm, "a", "game.export({speed = 3})");
    load(vm, "b", "");
    EXPECT_EQ(eval_ok(vm, "b", "return type(game.exports('a'))"), c.answer) << c.deps;
  }

  // Declared, but the mod exported nothing, or is disabled.
  ModVm vm = new_vm();
  declare_deps(vm, "b", {"quiet", "a"});
  load(vm, "quiet", "");
  load(vm, "a", "game.export({})");
  load(vm, "b", "");
  EXPECT_EQ(eval_ok(vm, "b", "return type(game.exports('quiet'))"), "nil");
  EXPECT_EQ(eval_ok(vm, "b", "return type(game.exports('a'))"), "table");
  vm.disabled_mods()->disable("a");
  EXPECT_EQ(eval_ok(vm, "b", "return type(game.exports('a'))"), "nil");
}

TEST(GameExport, ExportsOneTableDuringTheWindow) {
  ModVm vm = new_vm();
  auto twice = vm.load_mod("a", "game.export({}) game.export({})", "/nonexistent/a");
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().detail.find(
                "mod `a`: game.export was already called; export one table, built before you call it"),
            std::string::npos)
      << twice.error().detail;

  load(vm, "m", "");
  EXPECT_NE(failure_of(vm, "m", "game.export(5)").find("expected table, got integer"), std::string::npos);
  ASSERT_TRUE(vm.close_registration().ok());
  EXPECT_EQ(failure_of(vm, "m", "game.export({})"),
            "mod `m`: game.export is for the registration window; the registries are frozen");
}

TEST(ExportsProxy, ReadsThroughToTheOwnersTable) {
  ModVm vm = exporter_vm();
  struct Case {
    std::string_view code;
    std::string_view answer;
  };
  const Case cases[] = {
      {"return p.speed", "3"},
      {"return p.nested.x", "1"},
      {"return p.missing", "nil"},
      {"return #p.list", "3"},
      // The raw length: the owner's own __len is not asked.
      {"return #p.lenny", "3"},
      // The owner's own __index takes part in a read.
      {"return p.inherit.hidden", "7"},
      // A cycle is walked one proxy at a time.
      {"return p.self.self.speed", "3"},
      {"return getmetatable(p)", "exports are read-only"},
      {"return getmetatable(p.nested)", "exports are read-only"},
      // The proxy holds nothing of its own.
      {"return rawget(p, 'speed')", "nil"},
      {"return rawlen(p)", "0"},
      // Changes the owner makes later are seen.
      {"p.add('two', 2) return p.live.two", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_ok(vm, "b", c.code), c.answer) << c.code;
}

TEST(ExportsProxy, RefusesEveryWrite) {
  ModVm vm = exporter_vm();
  struct Case {
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"p.x = 1", "the exports of `a` are read-only (writing String(\"x\"))"},
      {"p.speed = 4", "the exports of `a` are read-only (writing String(\"speed\"))"},
      {"p[3] = 1", "the exports of `a` are read-only (writing Integer(3))"},
      {"p[-7] = 1", "the exports of `a` are read-only (writing Integer(-7))"},
      {"p[1.5] = 1", "the exports of `a` are read-only (writing Number(1.5))"},
      {"p[true] = 1", "the exports of `a` are read-only (writing Boolean(true))"},
      {"p[nil] = 1", "the exports of `a` are read-only (writing Nil)"},
      {"p['say \"hi\"\\n'] = 1", "the exports of `a` are read-only (writing String(\"say \\\"hi\\\"\\n\"))"},
      {"p.nested.y = 1", "the exports of `a` are read-only (writing String(\"y\"))"},
      {"p.list[1] = 0", "the exports of `a` are read-only (writing Integer(1))"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(vm, "b", c.code), c.message) << c.code;
  EXPECT_EQ(eval_ok(vm, "b", "return p.speed .. ' ' .. p.list[1]"), "3 10");

  EXPECT_NE(failure_of(vm, "b", "setmetatable(p, {})").find("cannot change a protected metatable"),
            std::string::npos);
  // A raw write lands in the proxy itself; the owner's table is untouched.
  EXPECT_EQ(eval_ok(vm, "b", "rawset(p, 'speed', 99) return p.speed .. ' ' .. game.exports('a').speed"), "99 3");
}

TEST(ExportsProxy, PairsWalksASnapshotOfWrappedValues) {
  ModVm vm = exporter_vm();
  // Entries the owner adds during the loop are not walked, but are there after.
  EXPECT_EQ(eval_ok(vm, "b", R"(
    local walked = 0
    for k, v in pairs(p.live) do walked = walked + 1; p.add('new' .. walked, walked) end
    return walked .. ' ' .. p.live.new1)"),
            "1 1");
  EXPECT_EQ(eval_ok(vm, "b", R"(
    local names = {}
    for k, v in pairs(p) do names[#names + 1] = k .. ':' .. type(v) end
    table.sort(names)
    return table.concat(names, ' '))"),
            "add:function boost:function call_back:function calls:number co:thread echo:function fail:function "
            "hog:function inherit:table is_boost:function is_co:function is_handle:function is_nested:function "
            "is_own:function lenny:table list:table live:table log:function nested:table self:table "
            "speed:number spin:function try_write:function");
  EXPECT_EQ(failure_of(vm, "b", "for k, v in pairs(p) do if k == 'nested' then v.x = 2 end end"),
            "the exports of `a` are read-only (writing String(\"x\"))");
}

// The snapshot pairs walks is taken in one call: it is charged by the
// entries it copies, so a loop of restarts over a large export is refused.
TEST(ExportsProxy, PairsIsChargedForTheSnapshotItTakes) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(2'000'000);
  declare_deps(vm, "b", {"a"});
  load(vm, "a", "local big = {} for i = 1, 20000 do big[i] = i end game.export({big = big})");
  load(vm, "b", "p = game.exports('a')");
  EXPECT_EQ(eval_ok(vm, "b", "local n = 0 for _, v in pairs(p.big) do n = n + v end return n"), "200010000");
  EXPECT_EQ(failure_of(vm, "b", "for i = 1, 200 do for _ in pairs(p.big) do break end end"), kBudgetExceededText);
}

TEST(ExportedFunction, WrapsArgumentsAndResultsAndActsForItsOwner) {
  ModVm vm = exporter_vm();
  EXPECT_EQ(eval_ok(vm, "b", "return select('#', p.boost(4))"), "2");
  EXPECT_EQ(eval_ok(vm, "b", "local n, t = p.boost(4) return n .. ' ' .. tostring(t.doubled)"), "8 true");
  EXPECT_EQ(failure_of(vm, "b", "local n, t = p.boost(4) t.doubled = false"),
            "the exports of `a` are read-only (writing String(\"doubled\"))");
  // The caller's table reaches the owner read-only, named after the caller.
  EXPECT_EQ(eval_ok(vm, "b", "local mine = {} local err = p.try_write(mine) return tostring(err) .. ' ' .. "
                             "tostring(mine.x)"),
            "the exports of `b` are read-only (writing String(\"x\")) nil");
  EXPECT_FALSE(vm.disabled_mods()->contains("a"));

  log::Capture capture;
  eval_ok(vm, "b", "p.log('hello')");
  auto logged = capture.with_message("hello");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("mod_id"), "a");
}

// An error raised inside an export is the caller's to handle (more in
// exports_errors_test.cpp); a disabled owner's functions are not called.
TEST(ExportedFunction, AnErrorReachesTheCallerAndADisabledOwnersFunctionsAnswerNothing) {
  ModVm vm = exporter_vm();
  log::Capture capture;
  auto failed = eval(vm, "b", "p.fail()");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("boom"), std::string::npos) << failed.error().message;
  EXPECT_EQ(eval_ok(vm, "b", "local ok, err = pcall(p.fail) return tostring(ok) .. ' ' .. p.calls"), "false 2");
  EXPECT_EQ(eval_ok(vm, "b", "local ok, err = pcall(p.call_back, function() error('cb boom') end) return err"),
            "test:1: cb boom");
  EXPECT_TRUE(vm.disabled_mods()->entries().empty());
  EXPECT_TRUE(capture.with_message(kDisabling).empty());

  // The owner is not called again; proxies already handed out keep reading.
  vm.disabled_mods()->disable("a");
  EXPECT_EQ(eval_ok(vm, "b", "return select('#', p.fail()) .. ' ' .. select('#', p.boost(1)) .. ' ' .. p.calls"),
            "0 0 2");
  EXPECT_EQ(eval_ok(vm, "b", "return type(game.exports('a'))"), "nil");
}

// An overrun ends the caller's entry whoever spent it. The mod whose code
// spent most of it is blamed: a library that loops is disabled and its
// caller is not, so the caller keeps working (the library's functions then
// answer nothing); a caller that spent the budget itself, or nearly all of it
// before it called the library, is the one to blame. The memory limit belongs
// to the entry and blames no one.
TEST(ExportedFunction, AnOverrunEndsTheCallersEntryAndBlamesTheModWhoseCodeSpentIt) {
  struct Case {
    std::string_view code;
    ScriptError::Kind kind;
    bool library_blamed;
    uint32_t budget = 200'000;
  };
  const Case cases[] = {
      {"p.spin()", ScriptError::Kind::BudgetExceeded, true},
      {"pcall(p.spin)", ScriptError::Kind::BudgetExceeded, true},
      {"local ok = pcall(p.spin) while true do end", ScriptError::Kind::BudgetExceeded, true},
      // b spends the budget itself; the overrun may land inside a's function.
      {"while true do p.boost(1) end", ScriptError::Kind::BudgetExceeded, false},
      // Most of the count gone before the call: the library is not framed.
      {"for i = 1, 160000 do end p.spin()", ScriptError::Kind::BudgetExceeded, false},
      // Copies are charged: a budget that pays for them leaves the memory limit to end the entry.
      {"p.hog()", ScriptError::Kind::OutOfMemory, false, 100'000'000},
      {"pcall(p.hog)", ScriptError::Kind::OutOfMemory, false, 100'000'000},
  };
  for (const Case& c : cases) {
    ModVm vm = exporter_vm(c.budget);
    log::Capture capture;
    auto result = eval(vm, "b", c.code);
    ASSERT_FALSE(result.ok()) << c.code;
    EXPECT_EQ(script_error_from_lua(result.error(), "b", "test").kind, c.kind)
        << c.code << ": " << result.error().display();
    EXPECT_EQ(vm.disabled_mods()->contains("a"), c.library_blamed) << c.code;
    EXPECT_FALSE(vm.disabled_mods()->contains("b")) << c.code;
    auto blamed = capture.with_message(kDisabling);
    ASSERT_EQ(blamed.size(), c.library_blamed ? 1u : 0u) << c.code;
    if (c.library_blamed) {
      EXPECT_EQ(blamed[0].field("mod_id"), "a");
      EXPECT_EQ(blamed[0].field("caller"), "b");
      EXPECT_NE(blamed[0].field("error").value_or("").find("exceeded its instruction budget"), std::string::npos);
    }
    EXPECT_EQ(eval_ok(vm, "b", "return select('#', p.boost(2))"), c.library_blamed ? "0" : "2") << c.code;
  }

  // Through a handler: the library is disabled and the handler's mod stays.
  ModVm vm = new_vm(200'000);
  declare_deps(vm, "b", {"a"});
  load(vm, "a", testing::kExporterSource);
  load(vm, "b", "local p = game.exports('a') game.register_on_chat(function() p.spin() end)");
  lua::Ref event;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua_newtable(L);
                event = lua::Ref::pop(L);
              }).ok());
  HookAnswer answer = call_handler(vm, "on_chat", {{"b", false}}, event, false);
  EXPECT_TRUE(answer.failures.empty());
  EXPECT_FALSE(vm.disabled_mods()->contains("b"));
  EXPECT_TRUE(vm.disabled_mods()->contains("a"));
  // The next chat reaches b, whose call now answers nothing at once.
  answer = call_handler(vm, "on_chat", {{"b", false}}, event, false);
  EXPECT_TRUE(answer.failures.empty());
  EXPECT_FALSE(vm.disabled_mods()->contains("b"));
}

// Work in a library's export that no count sees is the library's: the
// thread CPU time it takes is charged to the library, not to the mod whose
// tick called it, and a stop by the deadline inside it is the library's
// stop. Either way the library is disabled once it is past its share, and
// the caller ticks on.
TEST(ExportedFunction, UncountedWorkInAnExportIsChargedToItsOwner) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds cpu;   // the thread CPU time of each call of the export
    milliseconds late;  // the budget clock's jump inside it
    size_t disabled_at;
    std::string_view why;
  };
  const Case cases[] = {
      {"CPU time", milliseconds(600), milliseconds(0), 5, "more than its share of the tick"},
      {"deadline stops", milliseconds(0), milliseconds(3000), 3, "ran into their deadline 3 times"},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    declare_deps(vm, "b", {"a"});
    ASSERT_TRUE(lua::protect(vm.lua(), [c](lua_State* L) {
                  lua::push_function(L, [c](lua_State*) {
                    testing::TestBudgetClock::spend_cpu(c.cpu);
                    testing::TestBudgetClock::advance(c.late);
                    return 0;
                  });
                  lua_setglobal(L, "work");
                  lua::push_function(L, [](lua_State*) {
                    testing::TestBudgetClock::spend_cpu(milliseconds(1));
                    return 0;
                  });
                  lua_setglobal(L, "own_work");
                }).ok());
    load(vm, "a", "game.export({slow = function() work() for i = 1, 100000 do end return 1 end})");
    load(vm, "b",
         "ticks = 0 local p = game.exports('a') "
         "game.register_on_tick(function() ticks = ticks + 1 own_work() p.slow() end)");
    log::Capture capture;
    for (size_t tick = 1; tick <= 8; ++tick) {
      auto ran = vm.run_on_tick(1);
      ASSERT_TRUE(ran.ok()) << c.what;
      EXPECT_TRUE(ran->empty()) << c.what << " " << tick;
      EXPECT_EQ(vm.disabled_mods()->contains("a"), tick >= c.disabled_at) << c.what << " " << tick;
      testing::TestBudgetClock::advance(milliseconds(50));
    }
    EXPECT_FALSE(vm.disabled_mods()->contains("b")) << c.what;
    EXPECT_EQ(eval_ok(vm, "b", "return ticks"), "8") << c.what;
    EXPECT_EQ(vm.ledger()->spent("b", EntryKind::Tick), milliseconds(8)) << c.what;
    auto reasons = vm.disabled_mods()->entries();
    ASSERT_EQ(reasons.size(), 1u) << c.what;
    EXPECT_NE(reasons[0].reason.find(c.why), std::string::npos) << reasons[0].reason;
    auto lines = capture.with_message(kDisabling);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].field("mod_id"), "a");
    EXPECT_EQ(lines[0].field("caller"), "b");
    for (const log::Event& e : capture.events()) EXPECT_NE(e.field("mod_id"), "b") << e.message;
  }
}


// A library whose export overruns inside another mod's init.lua is the
// library's failure, as in a tick: the library is disabled and the caller's
// load goes on with the count it had before the call. The call fails with an
// error that names the library, which the caller may catch; uncaught, it
// fails the caller's load as the caller's own error, the library named in it.
TEST(ExportedFunction, AnOverrunInsideALoadBlamesTheLibraryAndTheLoadGoesOn) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::string_view init;     // b's init.lua, with a's exports in `p`
    bool loads;                // b's load succeeds
    ScriptError::Kind failure;  // else how it fails
    bool library_blamed;
  };
  const Case cases[] = {
      {"caught, then b's own work", "local ok, err = pcall(p.spin) why = err for i = 1, 150000 do end", true,
       ScriptError::Kind::Runtime, true},
      {"work no count sees, caught", "local ok, err = pcall(p.slow) why = err", true, ScriptError::Kind::Runtime, true},
      {"uncaught", "p.spin()", false, ScriptError::Kind::Runtime, true},
      // b spends most of its count first: the overrun is b's own.
      {"b spent it first", "for i = 1, 160000 do end pcall(p.spin)", false, ScriptError::Kind::BudgetExceeded, false},
      {"b loops after catching", "pcall(p.spin) while true do end", false, ScriptError::Kind::BudgetExceeded, true},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(200'000);
    declare_deps(vm, "b", {"a"});
    ASSERT_TRUE(lua::protect(vm.lua(), [&vm](lua_State* L) {
                  lua::push_function(L, [&vm](lua_State*) {
                    // The thread runs the library's uncharged work past the load's deadline.
                    const auto late = load_time_limit(vm.budget()) + milliseconds(1);
                    testing::TestBudgetClock::spend_cpu(late);
                    testing::TestBudgetClock::advance(late);
                    return 0;
                  });
                  lua_setglobal(L, "work");
                }).ok());
    load(vm, "a", std::string(testing::kExporterSource) + " function t.slow() work() for i = 1, 10000 do end end");
    log::Capture capture;
    auto loaded = vm.load_mod("b", "p = game.exports('a') " + std::string(c.init), "/nonexistent/b");
    EXPECT_EQ(loaded.ok(), c.loads) << c.what << ": " << (loaded.ok() ? "" : loaded.error().debug());
    if (!loaded.ok()) {
      EXPECT_EQ(loaded.error().kind, c.failure) << c.what << ": " << loaded.error().debug();
      if (c.failure == ScriptError::Kind::Runtime) {
        EXPECT_NE(loaded.error().detail.find("mod `a` exceeded its instruction budget in an exported function"),
                  std::string::npos)
            << c.what << ": " << loaded.error().detail;
      }
    } else {
      EXPECT_EQ(eval_ok(vm, "b", "return why"), "mod `a` exceeded its instruction budget in an exported function")
          << c.what;
    }
    EXPECT_EQ(vm.disabled_mods()->contains("a"), c.library_blamed) << c.what;
    EXPECT_FALSE(vm.disabled_mods()->contains("b")) << c.what;
    EXPECT_EQ(capture.with_message(kDisabling).size(), c.library_blamed ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace varnok::script
