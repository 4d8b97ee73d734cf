// Errors that cross an export: an ordinary error goes back to the caller, who
// may catch it, and disables nobody; a chain of exports nested past its bound
// ends the entry that started it, whose mod alone answers for it.
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/exports.h"
#include "core/script/exports_test_support.h"
#include "core/script/runners/tick_hooks.h"

namespace varnok::script {
namespace {

using testing::declare_deps;
using testing::eval;
using testing::eval_ok;
using testing::load;
using testing::new_vm;

constexpr std::string_view kDisabling = "disabling mod after a failure in a function it exported";

// `lib` maps a list through a callback, calls one back, raises its own
// error, and raises a table of its own; `calls` counts the maps it ran.
constexpr const char* kLibrary = R"(
  local t = {calls = 0, own = {}}
  function t.map(list, f)
    t.calls = t.calls + 1
    local out = {}
    for i, v in ipairs(list) do out[i] = f(v) end
    return out
  end
  -- A careful library: a callback's error is reported, not raised.
  function t.safe_map(list, f)
    local out, failed = {}, 0
    for i, v in ipairs(list) do
      local ok, r = pcall(f, v)
      if ok then out[i] = r else failed = failed + 1 end
    end
    return out, failed
  end
  function t.fail() error('lib boom') end
  function t.raise_own() error(t.own) end
  function t.is_own(v) return rawequal(v, t.own) end
  game.export(t)
)";

// b and c both use lib; b is the one that errs.
ModVm library_vm(uint32_t budget = 1'000'000) {
  ModVm vm = new_vm(budget);
  declare_deps(vm, "b", {"lib"});
  declare_deps(vm, "c", {"lib"});
  load(vm, "lib", kLibrary);
  load(vm, "b", "p = game.exports('lib')");
  load(vm, "c", "p = game.exports('lib')");
  return vm;
}

TEST(ExportErrors, AnOrdinaryErrorReachesTheCallerAndDisablesNobody) {
  struct Case {
    const char* what;
    std::string_view code;    // run in b
    std::string_view answer;  // contained in what it answers
  };
  const Case cases[] = {
      {"a bad argument of the caller's",
       "local ok, err = pcall(p.map, nil, 1) return tostring(ok) .. ' ' .. err", "false "},
      {"the library's own error", "local ok, err = pcall(p.fail) return tostring(ok) .. ' ' .. err", "lib boom"},
      {"an error of the caller's callback",
       "local ok, err = pcall(p.map, {1, 2}, function(v) error('cb boom ' .. v) end) return tostring(ok) .. ' ' .. err",
       "cb boom 1"},
      {"a library that catches the callback's error",
       "local out, failed = p.safe_map({1, 2, 3}, function(v) if v == 2 then error('no') end return v * 10 end) "
       "return out[1] .. ' ' .. tostring(out[2]) .. ' ' .. out[3] .. ' ' .. failed",
       "10 nil 30 1"},
      // Error values cross as results do: the library's table read-only,
      // the caller's own table back home as itself.
      {"the library's table raised",
       "local ok, err = pcall(p.raise_own) return tostring(p.is_own(err)) .. ' ' .. tostring(pcall(function() err.x = 1 end))",
       "true false"},
      {"the caller's table raised from its callback",
       "local mine = {} local ok, err = pcall(p.map, {1}, function() error(mine) end) return tostring(rawequal(err, mine))",
       "true"},
      // Uncaught inside the chunk: the caller's own error, as if raised there.
      {"caught a level up", "local ok, err = pcall(function() p.map(nil) end) return tostring(ok)", "false"},
  };
  for (const Case& c : cases) {
    ModVm vm = library_vm();
    log::Capture capture;
    const std::string answer = eval_ok(vm, "b", c.code);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.what << ": " << answer;
    EXPECT_TRUE(vm.disabled_mods()->entries().empty()) << c.what;
    EXPECT_TRUE(capture.with_message(kDisabling).empty()) << c.what;
    // The library and its other user go on.
    EXPECT_EQ(eval_ok(vm, "c", "local out = p.map({1, 2}, function(v) return v + 1 end) return out[1] + out[2]"), "5")
        << c.what;
    EXPECT_EQ(eval_ok(vm, "b", "return type(game.exports('lib'))"), "table") << c.what;
  }

  // The error's text is what the library's code raised, with its line.
  ModVm vm = library_vm();
  auto failed = eval(vm, "b", "p.fail()");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "lib/init.lua:18: lib boom");
}

// Uncaught in a hook, the error fails the caller's entry as its own error
// would, and the caller alone is disabled; the library's other user ticks on
// and its calls still run.
TEST(ExportErrors, AnUncaughtErrorFailsOnlyTheCallersEntry) {
  const char* const callers[] = {
      "game.register_on_tick(function() p.map(nil, 1) end)",
      "game.register_on_tick(function() p.map({1}, function() error('cb boom') end) end)",
  };
  for (const char* caller : callers) {
    ModVm vm = new_vm();
    declare_deps(vm, "b", {"lib"});
    declare_deps(vm, "c", {"lib"});
    load(vm, "lib", kLibrary);
    load(vm, "b", std::string("local p = game.exports('lib') ") + caller);
    load(vm, "c",
         "p = game.exports('lib') sum = 0 game.register_on_tick(function() "
         "sum = sum + p.map({1}, function(v) return v end)[1] end)");
    log::Capture capture;
    auto failures = vm.run_on_tick(1);
    ASSERT_TRUE(failures.ok()) << caller;
    ASSERT_EQ(failures->size(), 1u) << caller;
    EXPECT_EQ((*failures)[0].mod_id, "b") << caller;
    EXPECT_EQ((*failures)[0].error.kind, ScriptError::Kind::Runtime) << caller;
    ASSERT_TRUE(vm.run_on_tick(1).ok());
    EXPECT_TRUE(vm.disabled_mods()->contains("b")) << caller;
    EXPECT_FALSE(vm.disabled_mods()->contains("lib")) << caller;
    EXPECT_FALSE(vm.disabled_mods()->contains("c")) << caller;
    EXPECT_TRUE(capture.with_message(kDisabling).empty()) << caller;
    EXPECT_EQ(eval_ok(vm, "c", "return sum"), "2") << caller;
  }
}

// Two libraries that call back: `a.f(cb, n)` hands the callback to
// `b.g(cb, n)`, which calls it. A mod whose callback calls `a.f` again makes a
// cycle through three exports a round, as deep as it likes.
constexpr const char* kLibB = R"(
  game.export({
    g = function(cb, n) return cb(n) end,
    -- Catches the callback's errors and goes on: the cycle must end all the same.
    careful = function(cb, n) local ok, r = pcall(cb, n) if ok then return r end return -1 end,
  })
)";
constexpr const char* kLibA = R"(
  local b = game.exports('libb')
  game.export({
    f = function(cb, n) return b.g(cb, n) end,
    careful = function(cb, n) local ok, r = pcall(b.careful, cb, n) if ok then return r end return -1 end,
  })
)";
// `go(rounds)` runs the cycle `rounds` times and answers the rounds it ran.
constexpr const char* kCycler = R"(
  local a = game.exports('liba')
  local function go(n) if n == 0 then return 0 end return 1 + a.f(go, n - 1) end
  local function careful(n) if n == 0 then return 0 end return 1 + a.careful(careful, n - 1) end
  -- Each round also nests twenty C calls: Lua's C stack overflows long before the bound.
  local function nest(k, f, m)
    if k == 0 then return f(m) end
    local r string.gsub('x', '.', function() r = nest(k - 1, f, m) end) return r
  end
  local function deep(n) if n == 0 then return 0 end return 1 + a.f(function(m) return nest(20, deep, m) end, n - 1) end
  local function cycle(how)
    if how == 'careful' then return careful(1000000) end
    if how == 'deep' then return deep(1000000) end
    return go(1000000)
  end
)";

ModVm cycle_vm(const std::string& cycler_tail) {
  ModVm vm = new_vm(ModVm::kServerBudget);
  declare_deps(vm, "liba", {"libb"});
  declare_deps(vm, "h", {"liba"});
  declare_deps(vm, "user", {"liba"});
  load(vm, "libb", kLibB);
  load(vm, "liba", kLibA);
  load(vm, "user",
       "local a = game.exports('liba') ran = 0 game.register_on_tick(function() "
       "ran = ran + a.f(function(n) return n end, 1) end)");
  if (!cycler_tail.empty()) load(vm, "h", std::string(kCycler) + cycler_tail);
  return vm;
}

// A runaway cycle ends at the nesting bound with an error no pcall on the
// way catches, caught or not by the mod that started it: that mod is
// disabled, and the libraries and their other user go on.
TEST(ExportErrors, ARunawayCycleDisablesOnlyTheModThatStartedIt) {
  const char* const ticks[] = {
      "game.register_on_tick(function() cycle('plain') end)",
      "game.register_on_tick(function() local ok, err = pcall(cycle, 'plain') caught = err end)",
      "game.register_on_tick(function() local ok, err = pcall(cycle, 'careful') caught = err end)",
      "game.register_on_tick(function() while true do pcall(cycle, 'careful') end end)",
      "game.register_on_tick(function() local ok, err = pcall(cycle, 'deep') caught = err end)",
  };
  for (const char* tick : ticks) {
    testing::TestBudgetClock clock;
    ModVm vm = cycle_vm(tick);
    log::Capture capture;
    auto failures = vm.run_on_tick(1);
    ASSERT_TRUE(failures.ok()) << tick;
    ASSERT_EQ(failures->size(), 1u) << tick;
    EXPECT_EQ((*failures)[0].mod_id, "h") << tick;
    EXPECT_EQ((*failures)[0].error.kind, ScriptError::Kind::Runtime) << tick;
    EXPECT_NE((*failures)[0].error.detail.find(kNestedExportsText), std::string::npos)
        << tick << ": " << (*failures)[0].error.debug();
    EXPECT_TRUE(vm.disabled_mods()->contains("h")) << tick;
    EXPECT_FALSE(vm.disabled_mods()->contains("liba")) << tick;
    EXPECT_FALSE(vm.disabled_mods()->contains("libb")) << tick;
    EXPECT_FALSE(vm.disabled_mods()->contains("user")) << tick;
    EXPECT_TRUE(capture.with_message(kDisabling).empty()) << tick;
    ASSERT_TRUE(vm.run_on_tick(1).ok());
    EXPECT_EQ(eval_ok(vm, "user", "return ran"), "2") << tick;
  }

  // In init.lua: the load fails, with the same words.
  testing::TestBudgetClock clock;
  ModVm vm = cycle_vm("");
  auto loaded = vm.load_mod("h", std::string(kCycler) + "pcall(cycle, 'careful')", "/nonexistent/h");
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().detail.find(kNestedExportsText), std::string::npos) << loaded.error().debug();
  EXPECT_TRUE(vm.disabled_mods()->entries().empty());
  ASSERT_TRUE(vm.run_on_tick(1).ok());
  EXPECT_EQ(eval_ok(vm, "user", "return ran"), "1");
}

// Within the bound a chain runs, however many errors crossed it before in
// the same entry; one round past it fails.
TEST(ExportErrors, TheNestingBoundCountsOnlyCallsStillRunning) {
  constexpr int kRounds = kMostNestedExports / 3;  // three exports a round
  ModVm vm = cycle_vm("");
  load(vm, "h", std::string(kCycler) + "function run(n) return go(n) end function fail() error('x') end");
  EXPECT_EQ(eval_ok(vm, "h", "return run(" + std::to_string(kRounds) + ")"), std::to_string(kRounds));
  // Errors unwinding through the chain give their nesting back.
  EXPECT_EQ(eval_ok(vm, "h",
                    "local a = game.exports('liba') for i = 1, 200 do pcall(a.f, function() fail() end, 0) end "
                    "return run(" + std::to_string(kRounds) + ")"),
            std::to_string(kRounds));
  auto past = eval(vm, "h", "return run(" + std::to_string(kRounds + 1) + ")");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message, kNestedExportsText);
}


// A library two exports deep that raises an error whose text merely reads
// like one of Lua's stack overflows, or that overflows its own Lua stack in
// plain recursion of its own: no chain of exports ran away, so the caller's
// pcall gets the error and nobody is disabled. Catching the words is not
// charged as an overflow's unwinding either: the caller's loop of pcalls
// stays within its budget.
TEST(ExportErrors, AnErrorThatReadsLikeAStackOverflowIsNotAChainOfExports) {
  struct Case {
    const char* call;
    int rounds;
  };
  const Case cases[] = {
      {"function() error('stack overflow', 0) end", 20},
      {"function() error('my stack overflow') end", 20},
      {"function() error('error in error handling', 0) end", 20},
      {"function() local function r(n) return 1 + r(n + 1) end return r(1) end", 1},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    declare_deps(vm, "lib", {"libc"});
    declare_deps(vm, "b", {"lib"});
    load(vm, "libc", std::string("game.export({boom = ") + c.call + "})");
    load(vm, "lib", "local c = game.exports('libc') game.export({f = function() return c.boom() end})");
    load(vm, "b",
         "local p = game.exports('lib') game.register_on_tick(function() for i = 1, " + std::to_string(c.rounds) +
             " do local ok, err = pcall(p.f) caught = tostring(ok) .. ' ' .. tostring(err) end end)");
    auto failures = vm.run_on_tick(1);
    ASSERT_TRUE(failures.ok()) << c.call;
    for (const auto& f : *failures) ADD_FAILURE() << c.call << ": " << f.mod_id << " failed: " << f.error.debug();
    EXPECT_TRUE(vm.disabled_mods()->entries().empty()) << c.call;
    EXPECT_NE(eval_ok(vm, "b", "return caught").find("false"), std::string::npos) << c.call;
  }
}


// A library whose exported table answers reads through its own `__index`:
// that function is the library's code, as an exported function is. Its loop
// is the library's overrun, its error value crosses as an export's does (a
// table of the library's read-only), the key it is given is the reader's
// read-only, and a cycle of such reads is a chain of exports. `read_from`
// and `inherit_from` send the reads it misses on to another table, through
// the function or as the `__index` table itself.
constexpr const char* kIndexLibrary = R"(
  local own = {secret = 1}
  local src
  local mt = {__index = function(_, k)
    if k == 'spin' then while true do end end
    if k == 'raise' then error(own) end
    if k == 'words' then error('index boom') end
    if type(k) == 'table' then k.written = true end
    if src then return src[k] end
    return nil
  end}
  local t = {present = 5, box = {}, looped = {}}
  setmetatable(t.looped, {__index = t.looped})
  function t.get() return own.secret end
  function t.read_from(s) src = s end
  function t.inherit_from(s) mt.__index = s end
  game.export(setmetatable(t, mt))
)";
// A second library whose reads all go on to the first one's `__index`.
constexpr const char* kIndexUser = R"(
  local lib = game.exports('lib')
  game.export(setmetatable({}, {__index = function(_, k) return lib[k] end}))
)";

// b reads lib's exports as `p` and lib2's as `p2`.
ModVm index_vm(const std::string& lib2_tail = "", const std::string& b_source = "p = game.exports('lib') "
                                                                               "p2 = game.exports('lib2')") {
  ModVm vm = new_vm(200'000);
  declare_deps(vm, "lib2", {"lib"});
  declare_deps(vm, "b", {"lib", "lib2"});
  declare_deps(vm, "c", {"lib"});
  load(vm, "lib", kIndexLibrary);
  load(vm, "lib2", std::string(kIndexUser) + lib2_tail);
  load(vm, "b", b_source);
  return vm;
}

TEST(ExportErrors, ALibrarysIndexFunctionIsTheLibrarysCode) {
  {
    ModVm vm = index_vm();
    auto result = eval(vm, "b", "local ok, err = pcall(function() return p.raise end) "
                                "pcall(function() err.secret = 2 end) return p.get()");
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(eval_ok(vm, "b", "local ok, err = pcall(function() return p.raise end) "
                               "pcall(function() err.secret = 2 end) return tostring(p.get())"),
              "1")
        << "the caller wrote into the library's own table through the error it raised";
  }
  {
    ModVm vm = index_vm();
    auto result = eval(vm, "b", "return p.spin");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(vm.disabled_mods()->contains("lib")) << "the library's own loop was not the library's";
    EXPECT_FALSE(vm.disabled_mods()->contains("b"));
    // A disabled library's code runs no more; its tables are still read.
    EXPECT_EQ(eval_ok(vm, "b", "return tostring(p.raise) .. ' ' .. p.present"), "nil 5");
  }

  struct Case {
    const char* what;
    std::string_view code;    // run in b
    std::string_view answer;  // contained in what it answers
  };
  const Case cases[] = {
      {"the library's error", "local ok, err = pcall(function() return p.words end) return err",
       "lib/init.lua:7: index boom"},
      {"the reader's table as the key",
       "local mine = {} local ok, err = pcall(function() return p[mine] end) "
       "return tostring(mine.written) .. ' ' .. err",
       "nil the exports of `b` are read-only"},
      {"the library's own table as the key, back home",
       "local ok, err = pcall(function() return p[p.box] end) return tostring(ok) .. ' ' .. tostring(err)",
       "true nil"},
      {"a chain of tables that loops", "local ok, err = pcall(function() return p.looped.x end) return err",
       "'__index' chain too long; possible loop"},
      {"an error two libraries deep", "local ok, err = pcall(function() return p2.words end) return err",
       "index boom"},
  };
  for (const Case& c : cases) {
    ModVm vm = index_vm();
    log::Capture capture;
    const std::string answer = eval_ok(vm, "b", c.code);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.what << ": " << answer;
    EXPECT_TRUE(vm.disabled_mods()->entries().empty()) << c.what;
    EXPECT_TRUE(capture.with_message(kDisabling).empty()) << c.what;
  }

  // Two libraries deep, the loop is the inner library's alone.
  ModVm vm = index_vm();
  ASSERT_FALSE(eval(vm, "b", "return p2.spin").ok());
  EXPECT_TRUE(vm.disabled_mods()->contains("lib"));
  EXPECT_FALSE(vm.disabled_mods()->contains("lib2"));
  EXPECT_FALSE(vm.disabled_mods()->contains("b"));
}

// Reads that go round through `__index` of more than one mod are a chain of
// exports like calls that do: the bound ends the entry of the mod that read,
// caught or not, and the libraries and their other user go on.
TEST(ExportErrors, ACycleOfReadsThroughExportsEndsTheEntryThatStartedIt) {
  struct Case {
    const char* what;
    const char* lib2_tail;  // added to lib2's init.lua
    const char* b_source;
  };
  const Case cases[] = {
      {"between the reader and a library", "",
       "local p = game.exports('lib') p.read_from(setmetatable({}, {__index = function(_, k) return p[k] end})) "
       "game.register_on_tick(function() pcall(function() return p.anything end) end)"},
      {"between two libraries' functions",
       "lib.read_from(setmetatable({}, {__index = function(_, k) return lib[k] end}))",
       "local p2 = game.exports('lib2') game.register_on_tick(function() pcall(function() return p2.anything end) end)"},
      {"between two libraries' tables", "lib.inherit_from(setmetatable({}, {__index = lib}))",
       "local p = game.exports('lib') game.register_on_tick(function() return p.anything end)"},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = index_vm(c.lib2_tail, c.b_source);
    load(vm, "c", "local p = game.exports('lib') sum = 0 game.register_on_tick(function() sum = sum + p.present end)");
    log::Capture capture;
    auto failures = vm.run_on_tick(1);
    ASSERT_TRUE(failures.ok()) << c.what;
    ASSERT_EQ(failures->size(), 1u) << c.what;
    EXPECT_EQ((*failures)[0].mod_id, "b") << c.what;
    EXPECT_NE((*failures)[0].error.detail.find(kNestedExportsText), std::string::npos)
        << c.what << ": " << (*failures)[0].error.debug();
    EXPECT_FALSE(vm.disabled_mods()->contains("lib")) << c.what;
    EXPECT_FALSE(vm.disabled_mods()->contains("lib2")) << c.what;
    EXPECT_TRUE(capture.with_message(kDisabling).empty()) << c.what;
    ASSERT_TRUE(vm.run_on_tick(1).ok());
    EXPECT_EQ(eval_ok(vm, "c", "return sum"), "10") << c.what;
  }
}

}  // namespace
}  // namespace varnok::script
