/*
 * Drives the sandbox from inside real VMs: each test builds a ModVm, loads one or two mods, then
 * runs short Lua chunks in a mod's environment and compares the first result, or the error, as
 * text. What a chunk leaves in a global is still there for the next chunk of the same mod, and
 * several tests pass state on that way. Chunks expected to run out of budget get a small limit of
 * 200,000 instructions, and most of them a VM of their own. File and log tests work on real files
 * in temporary places.
 */
#include "core/script/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/log_file.h"
#include "core/script/mod_files.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval;
using testing::eval_ok;
using testing::load;
using testing::new_vm;
using testing::TempDir;

// On success the returned value is put into the text, so a comparison against an expected error
// fails with a message that shows what came back instead.
std::string error_of(ModVm& vm, const std::string& mod, std::string_view code) {
  auto result = eval(vm, mod, code);
  if (result.ok()) return "no error, got " + *result;
  return result.error().message;
}

TEST(SandboxLoad, CompilesTextInTheModsEnvironment) {
  ModVm vm = new_vm();
  // The init source sets a global, which lands in the environment of `m`. The chunks below see it
  // only if `load` binds them to that same environment.
  load(vm, "m", "secret = 5");
  struct Case {
    std::string_view code;
    std::string_view result;
  };
  // The second case adds 5 from `secret` to 1 because `os` is nil here, giving 6. An empty chunk
  // is valid and returns nothing, which compares equal to nil. Without a chunk name errors say
  // `(load)`; with `=named` the equals sign is dropped.
  const Case cases[] = {
      {"return load('return 1 + 1')()", "2"},
      {"return load('return secret + (os == nil and 1 or 0)')()", "6"},
      {"return load('return game ~= nil')()", "true"},
      {"return load('')() == nil", "true"},
      // Mode and environment arguments are ignored.
      {"return load('return secret', 'x', 'b', {})()", "5"},
      {"return select(2, pcall(load('error(\"e\")')))", "(load):1: e"},
      {"return select(2, pcall(load('error(\"e\")', '=named')))", "named:1: e"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_ok(vm, "m", c.code), c.result) << c.code;

  // Lua reads `\27` as the escape byte that begins a precompiled chunk. The refusal must be
  // raised: an answer of nil plus a message, as Lua's own `load` gives, would show up here as "no
  // error, got nil".
  EXPECT_EQ(error_of(vm, "m", "return load('\\27Lua')"), "load: binary chunks are not permitted");
  EXPECT_EQ(error_of(vm, "m", "return load('x = = 1')"), "(load):1: unexpected symbol near '='");
  // A number is taken as its text.
  EXPECT_EQ(error_of(vm, "m", "return load(42)"), "(load):1: unexpected symbol near '42'");
  EXPECT_EQ(error_of(vm, "m", "return load(nil)"), "test:1: bad argument #1 to 'load' (expected string, got nil)");
}

TEST(SandboxRequire, RunsFilesOfTheModsOwnDirectoryOnly) {
  TempDir root;
  std::filesystem::path mod = root.path() / "m";
  // Counts its own runs in a global of the mod, so that the checks below can tell whether a second
  // `require` runs the file again.
  root.write("m/sub/mod.lua", "runs = (runs or 0) + 1 return 'first', 'second'");
  // A bare table constructor is not a valid Lua chunk, yet `require` has to hand back the table it
  // describes.
  root.write("m/data.lua", "{ size = 3 }");
  root.write("m/empty.lua", "");
  root.write("outside.lua", "return 'escaped'");
  // The link's own path lies inside the mod's directory and its target does not, so a check of the
  // name alone would let it through.
  std::filesystem::create_symlink(root.path() / "outside.lua", mod / "link.lua");
  std::filesystem::create_directories(mod / "dir.lua");
  // One byte over the limit: 16777216 + 1 = 16777217, the size the error message has to report.
  root.write("m/big.lua", std::string(kModFileLimit + 1, ' '));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // refusal has to come without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo((mod / "fifo.lua").c_str(), 0600), 0);
  ModVm vm = new_vm();
  // The path given is the parent of the mod directories: `sub.mod` is found at `m/sub/mod.lua`
  // beneath it, the dot standing for a directory separator.
  load(vm, "m", "", root.path());

  EXPECT_EQ(eval_ok(vm, "m", "return require('sub.mod')"), "first");
  // The file ran once for the check above and once more here, hence 2: `require` does not keep the
  // first result as Lua's own does.
  EXPECT_EQ(eval_ok(vm, "m", "require('sub.mod') return runs"), "2");
  EXPECT_EQ(eval_ok(vm, "m", "return require('data').size"), "3");
  EXPECT_EQ(eval_ok(vm, "m", "return require('empty')"), "nil");
  EXPECT_EQ(error_of(vm, "m", "return require({})"), "test:1: bad argument #1 to 'require' (expected string, got table)");

  // A missing file gets the same words as one outside the directory, so the error does not tell a
  // mod which of the two it met.
  const std::string outside = "mod `m` may only require files inside its own directory";
  struct Case {
    std::string_view name;
    std::string error;
  };
  const Case cases[] = {
      {"missing", outside},
      {"..outside", outside},
      {"link", outside},
      {"sub\\0mod", outside},
      {"dir", "Is a directory"},
      {"fifo", "not a regular file"},
      {"big", "the file is 16777217 bytes, over the 16777216 bytes a mod file may be"},
  };
  for (const Case& c : cases) {
    std::string name(c.name);
    // The case holds a backslash and a zero as two characters, which Lua turns into one zero byte.
    // The error quotes that byte, so the expected text is joined from pieces; a plain C string
    // would end at it.
    std::string shown = name.find("\\0") == std::string::npos ? name : "sub" + std::string(1, '\0') + "mod";
    EXPECT_EQ(error_of(vm, "m", "return require('" + name + "')"), "require(\"" + shown + "\"): " + c.error);
  }
}

// Both mods have a `lib.lua`, so the text returned tells which directory a `require` is bound to.
// The function stored by `a` must still read `a/lib.lua` after `b` was loaded into the same VM.
TEST(SandboxRequire, KeepsItsBindingWhenHandedToAnotherMod) {
  TempDir root;
  root.write("a/lib.lua", "return 'a lib'");
  root.write("b/lib.lua", "return 'b lib'");
  ModVm vm = new_vm();
  load(vm, "a", "shared_require = require", root.path());
  load(vm, "b", "", root.path());
  EXPECT_EQ(eval_ok(vm, "b", "return require('lib')"), "b lib");
  EXPECT_EQ(eval_ok(vm, "a", "return shared_require('lib')"), "a lib");
}

TEST(SandboxLog, WritesAnInfoEventNamingTheMod) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  // Begins after the mod is loaded, so that the two events counted below come from the chunk
  // alone.
  log::Capture capture;
  eval_ok(vm, "m", "game.log('hello') game.log(42)");
  auto events = capture.events();
  // Must stop the test on a mismatch, since the lines below index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].target, "varnok_core::script::mod_vm");
  EXPECT_EQ(events[0].message, "hello");
  EXPECT_EQ(events[0].field("mod_id"), "m");
  EXPECT_EQ(events[1].message, "42");
}

// A mod's line reaches the log file as one line, in the order it was
// written: characters that would reorder it or break it in two are escapes.
TEST(SandboxLog, ReorderingAndSeparatorCharactersReachTheFileEscaped) {
  struct Case {
    const char* lua;      // the text, as a Lua literal
    const char* escaped;  // how the file shows it
  };
  // The raw literals leave the backslashes for Lua to interpret, so real control characters reach
  // `game.log`. The expected column holds the escapes as visible text.
  const Case cases[] = {
      {R"('pay \u{202e}0001')", "pay \\u{202e}0001"},
      {R"('\u{2066}a\u{2067}b\u{2068}c\u{2069}')", "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
      {R"('one\u{2028}two\u{2029}three')", "one\\u{2028}two\\u{2029}three"},
      {R"('esc \27[2J nl \n')", "esc \\u{1b}[2J nl \\n"},
  };
  ModVm vm = new_vm();
  load(vm, "m", "");
  // A writable array, because mkstemp replaces the trailing X characters in place; the finished
  // name is needed later to read and unlink the file.
  char path[] = "/tmp/varnok-modlog-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  log::init_with_file(log::Filter::parse("info").value(), fd);
  for (const Case& c : cases) eval_ok(vm, "m", std::string("game.log(") + c.lua + ")");
  log::init(log::Filter::info(), log::Options{});
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ::unlink(path);
  // One line for each call. A newline from the last case written as it is would make a fifth line.
  // The check also keeps the loop below from indexing past `cases`.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].ends_with(std::string(": ") + cases[i].escaped + " mod_id=m")) << lines[i];
    // The UTF-8 bytes of U+202E, U+2066, U+2069, U+2028 and U+2029. The suffix check looks at the
    // end of a line; this one covers the whole of it.
    for (const char* raw : {"\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa9", "\xe2\x80\xa8", "\xe2\x80\xa9"})
      EXPECT_EQ(lines[i].find(raw), std::string::npos) << lines[i];
  }
}

TEST(Sandbox, ModsCannotChangeWhatOtherModsCall) {
  ModVm vm = new_vm();
  // The last statement is wrapped in pcall because `getmetatable('')` yields a string here, and
  // assigning a field to a string raises an error that would otherwise fail the load.
  load(vm, "a", R"(
    string.format = nil
    table.insert = function() error('hijacked') end
    math.floor = nil
    coroutine.create = nil
    utf8.char = nil
    pcall(function() getmetatable('').__index = {} end)
  )");
  load(vm, "b", "");
  // Shows that the removal took effect for `a` itself; without that, the checks on `b` would prove
  // nothing.
  EXPECT_EQ(error_of(vm, "a", "return string.format('%d', 1)"), "test:1: attempt to call a nil value (field 'format')");
  EXPECT_EQ(eval_ok(vm, "b", "return string.format('%d', 1)"), "1");
  EXPECT_EQ(eval_ok(vm, "b", "local t = {} table.insert(t, 1) return #t"), "1");
  // floor(1.5) is 1 and the one-character string "A" has length 1, so the sum is 2. It needs both
  // functions that `a` set to nil.
  EXPECT_EQ(eval_ok(vm, "b", "return math.floor(1.5) + utf8.len(utf8.char(65))"), "2");
  EXPECT_EQ(eval_ok(vm, "b", "return coroutine.create ~= nil"), "true");
  // String methods still work; their metatable is out of reach.
  EXPECT_EQ(eval_ok(vm, "b", "return ('abc'):upper()"), "ABC");
  EXPECT_EQ(eval_ok(vm, "b", "return getmetatable('')"), "the string metatable is protected");
}

TEST(Sandbox, OnceOverBudgetNoCatcherSwallowsTheOverrun) {
  // Every outer loop is endless: a catcher that answered false for the overrun would just let the
  // next round begin. The load can end only if the failure passes through the catcher and out of
  // the loop.
  const std::string_view loops[] = {
      "while true do pcall(function() while true do end end) end",
      "while true do pcall(pcall, function() while true do end end) end",
      "while true do xpcall(function() while true do end end, function(e) return e end) end",
      "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
      "while true do pcall(coroutine.wrap(function() while true do end end)) end",
      "local co = coroutine.create(function() while true do end end) "
      "while true do pcall(coroutine.resume, co) end",
  };
  for (std::string_view loop : loops) {
    ModVm vm = new_vm(200'000);
    auto failed = vm.load_mod("m", loop, "/mods/m");
    ASSERT_FALSE(failed.ok()) << loop;
    EXPECT_EQ(failed.error().message(), "mod `m` exceeded its instruction budget in init.lua") << loop;
  }
}

TEST(Sandbox, CatchersStillWorkForOrdinaryErrorsAndYields) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  struct Case {
    std::string_view code;
    std::string_view result;
  };
  // Level 0 keeps positions out of the messages. In the coroutine case the first call yields 1
  // from within pcall and the second returns 2, giving 3, so pcall must allow a yield across it.
  // The last case counts `true` plus three results.
  const Case cases[] = {
      {"return select(2, pcall(error, 'caught', 0))", "caught"},
      {"return select(2, xpcall(error, function(e) return 'handled ' .. e end, 'x', 0))", "handled x"},
      {"return select(2, coroutine.resume(coroutine.create(function() error('in co', 0) end)))", "in co"},
      {"local co = coroutine.wrap(function() pcall(coroutine.yield, 1) return 2 end) return co() + co()", "3"},
      {"return select('#', pcall(function() return 1, 2, 3 end))", "4"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_ok(vm, "m", c.code), c.result) << c.code;
}

// Uses a fresh VM for each call, so no budget spent or state left by an earlier source can affect
// the outcome. A source that loads gives "loaded", which matches no expected failure.
std::string init_failure(std::string_view source, uint32_t budget = 200'000) {
  ModVm vm = new_vm(budget);
  auto loaded = vm.load_mod("m", source, "/mods/m");
  return loaded.ok() ? "loaded" : loaded.error().message();
}

const std::string kOverBudget = "mod `m` exceeded its instruction budget in init.lua";

// Lua runs an xpcall handler with hooks off when the count hook raised the
// error; here the handler runs after the unwinding, under the budget.
TEST(SandboxXpcall, TheHandlerRunsUnderTheBudget) {
  // In the first source the body overruns; in the second `error` fails at once and the handler is
  // what loops; in the third the looping handler belongs to an xpcall made inside another handler.
  const std::string_view loops[] = {
      "xpcall(function() while true do end end, function() while true do end end)",
      "xpcall(error, function() while true do end end)",
      "xpcall(error, function() xpcall(error, function() while true do end end) end)",
  };
  for (std::string_view loop : loops) EXPECT_EQ(init_failure(loop), kOverBudget) << loop;

  ModVm vm = new_vm();
  load(vm, "m", "");
  struct Case {
    std::string_view code;
    std::string_view result;
  };
  // `true` plus the three arguments count 4; a handler that returns nothing still leaves `false`
  // and nil, so 2. An error raised by the handler is replaced by a fixed text. In the last case
  // the body yields first and fails after being resumed, and the handler must still be applied.
  const Case cases[] = {
      {"return select('#', xpcall(function(...) return ... end, print, 1, 2, 3))", "4"},
      {"return select(2, xpcall(error, function(e) return 'handled ' .. e end, 'x', 0))", "handled x"},
      {"return select(2, xpcall(error, function(e) return 1, 2 end))", "1"},
      {"return select('#', xpcall(error, function(e) end))", "2"},
      {"return select(2, xpcall(error, function(e) error('again') end))", "error in error handling"},
      {"return select(2, pcall(xpcall, print))", "bad argument #2 to 'xpcall' (function expected, got no value)"},
      {"local co = coroutine.wrap(function() return select(2, xpcall(function() coroutine.yield() error('y', 0) end, "
       "function(e) return e .. '!' end)) end) co() return co()",
       "y!"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_ok(vm, "m", c.code), c.result) << c.code;
}

// Lua runs finalizers with hooks off, whenever the collector likes.
TEST(SandboxFinalizers, ModsCannotSetThem) {
  const std::string refused =
      "mod `m` errored in init.lua";
  // The second source shows that the field's presence counts, not its value: even `false` is
  // refused. In the third the metatable has a metatable of its own, which must not hide the field.
  const std::string_view sources[] = {
      "setmetatable({}, {__gc = function() while true do end end})",
      "setmetatable({}, {__gc = false})",
      "setmetatable({}, setmetatable({__gc = print}, {__index = {}}))",
  };
  for (std::string_view source : sources) {
    ModVm vm = new_vm();
    auto loaded = vm.load_mod("m", source, "/mods/m");
    ASSERT_FALSE(loaded.ok()) << source;
    // The message is the short text naming the mod and file; the Lua error with its position is in
    // `detail`, checked next.
    EXPECT_EQ(loaded.error().message(), refused) << source;
    EXPECT_NE(loaded.error().detail.find("init.lua:1: setmetatable: a mod's metatable may not have a __gc field"),
              std::string::npos)
        << loaded.error().detail;
  }

  ModVm vm = new_vm();
  load(vm, "m", "");
  // A __gc added afterwards is no finalizer: Lua looks at set time only.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local mt = {} setmetatable({}, mt) mt.__gc = function() finalized = true end "
                    "collectgarbage() collectgarbage() return finalized"),
            "nil");
  EXPECT_EQ(eval_ok(vm, "m", "return getmetatable(setmetatable({}, {__index = {x = 7}})).__index.x"), "7");
  // Passing nil takes the metatable off again, so the wrapper has to let nil through as well as
  // tables.
  EXPECT_EQ(eval_ok(vm, "m", "return getmetatable(setmetatable(setmetatable({}, {}), nil))"), "nil");
  EXPECT_EQ(eval_ok(vm, "m", "return select(2, pcall(setmetatable, {}, 5))"),
            "bad argument #2 to 'setmetatable' (nil or table expected, got number)");
}

TEST(SandboxCollector, OnlyOptionsThatLeaveTheSharedCollectorAlone) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  // Both calls answer 0, so the sum also shows that a number comes back from each.
  EXPECT_EQ(eval_ok(vm, "m", "return collectgarbage() + collectgarbage('collect')"), "0");
  EXPECT_EQ(eval_ok(vm, "m", "return collectgarbage('count') > 0"), "true");
  EXPECT_EQ(eval_ok(vm, "m", "return type(collectgarbage('step', 0))"), "boolean");
  // `x` is no option of Lua's at all and gets the same refusal as the real ones, so whatever is
  // not on the permitted list is turned away.
  for (std::string_view option : {"stop", "restart", "incremental", "generational", "setpause", "setstepmul", "x"}) {
    std::string code = "return select(2, pcall(collectgarbage, '" + std::string(option) + "', 1))";
    EXPECT_EQ(eval_ok(vm, "m", code), "collectgarbage: option '" + std::string(option) + "' is not permitted");
  }
  // Asked after the refused `stop`, to show that it had no effect on the collector.
  EXPECT_EQ(eval_ok(vm, "m", "return collectgarbage('isrunning')"), "true");
}

// A raised error costs far more than the instructions that raise it.
TEST(SandboxErrors, EachCaughtErrorIsChargedForItsUnwinding) {
  for (std::string_view loop : {"while true do pcall(error, {}) end",
                                "while true do xpcall(error, print) end",
                                "while true do coroutine.resume(coroutine.create(error)) end"}) {
    EXPECT_EQ(init_failure(std::string("n = 0 ") + std::string(loop)), kOverBudget) << loop;
  }
  // Each error costs as much as a thousand instructions.
  ModVm vm = new_vm(200'000);
  load(vm, "m", "");
  // `n` is a global of the mod, so the count outlives the failed chunk and the next one can read
  // it.
  auto looped = eval(vm, "m", "n = 0 while true do n = n + 1 pcall(error, {}) end");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().message, kBudgetExceededText);
  int caught = std::stoi(eval_ok(vm, "m", "return n"));
  // Guards against a charge set too high: more than 100 errors within 200,000 instructions means
  // under 2,000 for each round.
  EXPECT_GT(caught, 100);
  // With a cost of 1,000 the bound is 200 + 1. The extra one is there because `n` goes up before
  // the error is raised and charged, so the round that overruns is counted too.
  EXPECT_LE(caught, 200'000 / static_cast<int>(kErrorCost) + 1);
}

// A coroutine the budget stopped has hooks off for good: what is left to run
// in it (its to-be-closed values) must never run.
TEST(SandboxCoroutines, WhatTheBudgetStoppedIsNeverClosed) {
  // The handler leaves a mark in `closed` before it loops, so a run of it can be seen afterwards,
  // provided the VM comes back at all.
  const std::string close_loops =
      "local x <close> = setmetatable({}, {__close = function() closed = true while true do end end}) ";
  EXPECT_EQ(init_failure("coroutine.wrap(function() " + close_loops + "while true do end end)()"), kOverBudget);
  EXPECT_EQ(init_failure("pcall(coroutine.wrap(function() " + close_loops + "while true do end end))"), kOverBudget);

  ModVm vm = new_vm(200'000);
  load(vm, "m", "");
  // Both coroutines are kept in globals for the later chunks. This chunk spends its budget inside
  // `co`; `wrapped` is first run by the next one, under a budget of its own.
  auto stopped = eval(vm, "m",
                      "co = coroutine.create(function() " + close_loops +
                          "while true do end end) "
                          "wrapped = coroutine.wrap(function() " + close_loops + "while true do end end) "
                          "coroutine.resume(co)");
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, kBudgetExceededText);
  EXPECT_EQ(eval(vm, "m", "wrapped()").error().message, kBudgetExceededText);
  // Closes `co` twice on purpose: the first call answers false, and the second still reports the
  // overrun.
  EXPECT_EQ(eval_ok(vm, "m", "return tostring(coroutine.close(co)) .. ' ' .. select(2, coroutine.close(co))"),
            "false varnok: instruction budget exceeded");
  EXPECT_EQ(eval_ok(vm, "m", "return select(2, pcall(wrapped))"), "cannot resume dead coroutine");
  // Still nil after the closes and the second call of `wrapped`, so neither handler has run.
  EXPECT_EQ(eval_ok(vm, "m", "return closed"), "nil");

  // Coroutines that end in any other way close as they always did.
  EXPECT_EQ(eval_ok(vm, "m",
                    "local n = 0 local co = coroutine.create(function() local x <close> = setmetatable({}, "
                    "{__close = function() n = n + 1 end}) coroutine.yield() end) coroutine.resume(co) "
                    "coroutine.close(co) "
                    "pcall(coroutine.wrap(function() local x <close> = setmetatable({}, {__close = function() n = n + 10 "
                    "end}) error('e') end)) return n"),
            "11");
}

// Lua answers an error in a to-be-closed value's handler, run by
// coroutine.close or by a wrapped coroutine that failed, as `false, error` or
// as that error: an overrun there would be caught on the way and the entry
// would go on, or end as if nothing was amiss. It ends the entry, however the
// close is reached.
TEST(SandboxCoroutines, AnOverrunInAClosingHandlerEndsTheEntry) {
  // The coroutine yields while `x` is still open, so closing it is what starts the endless
  // handler.
  const std::string suspended =
      "local co = coroutine.create(function() local x <close> = setmetatable({}, "
      "{__close = function() while true do end end}) coroutine.yield() end) coroutine.resume(co) ";
  // Here the body fails with an ordinary error, and the handler runs as the wrapped coroutine is
  // closed on account of it.
  const std::string failing =
      "coroutine.wrap(function() local x <close> = setmetatable({}, "
      "{__close = function() while true do end end}) error('e') end)";
  for (const std::string& code : {suspended + "coroutine.close(co)", suspended + "pcall(coroutine.close, co)",
                                  suspended + "local ok, err = coroutine.close(co) done = true",
                                  "pcall(" + failing + ")", "local ok = pcall(pcall, " + failing + ") done = true",
                                  // The entry's own to-be-closed value, closed as its overrun unwinds.
                                  std::string("local x <close> = setmetatable({}, {__close = function() while true "
                                              "do end end}) while true do end"),
                                  std::string("pcall(function() local x <close> = setmetatable({}, {__close = "
                                              "function() while true do end end}) while true do end end) done = true")}) {
    EXPECT_EQ(init_failure(code), kOverBudget) << code;
  }
  // A coroutine suspended in one entry and closed in the next is counted there.
  ModVm vm = new_vm(200'000);
  load(vm, "m", "");
  // Must succeed: the coroutine yields at once and its handler has not started, so little of this
  // chunk's budget is used.
  ASSERT_TRUE(eval(vm, "m",
                   "co = coroutine.create(function() local x <close> = setmetatable({}, "
                   "{__close = function() while true do end end}) coroutine.yield() end) coroutine.resume(co)")
                  .ok());
  // Had the close answered false instead of ending the chunk, the result would be "went on" and
  // the check below would fail.
  auto closed = eval(vm, "m", "coroutine.close(co) return 'went on'");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message, kBudgetExceededText);
}

TEST(Sandbox, AMemoryErrorCannotBeCaughtEither) {
  ModVm vm = new_vm(ModVm::kServerBudget, 16 * 1024 * 1024);
  // 2^15 copies of 1,024 bytes make 32 MiB, twice the VM's limit of 16 MiB, so the allocation
  // cannot succeed. If pcall caught the error, the chunk would finish and the mod would count as
  // loaded.
  auto failed = vm.load_mod("m", "local ok = pcall(string.rep, string.rep('x', 1024), 2^15) keep_going = true", "/mods/m");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "mod `m` exceeded the script memory limit in init.lua");
}

}  // namespace
}  // namespace varnok::script
