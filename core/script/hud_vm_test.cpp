#include "core/script/hud_vm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

HudVm new_hud(HudConfig config = {}) {
  auto vm = HudVm::create(config);
  if (!vm.ok()) ADD_FAILURE() << vm.error().debug();
  return std::move(vm).value();
}

void load(HudVm& vm, std::string_view mod_id, std::string_view source) {
  auto loaded = vm.load_script(mod_id, source);
  if (!loaded.ok()) ADD_FAILURE() << mod_id << ": " << loaded.error().debug();
}

TEST(HudVm, EnvironmentIsTheAllowListGAndHud) {
  HudVm vm = new_hud();
  log::Capture capture;
  load(vm, "m", R"(
    local names = {}
    for k in pairs(_G) do names[#names + 1] = k end
    table.sort(names)
    hud.log(table.concat(names, ","))
    hud.log(tostring(_G == _G._G and hud == _G.hud and bit == nil and bit32 == nil))
    hud.log(math.type(hud.screen(1, 2)) .. " " .. hud.screen())
  )");
  auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message,
            "_G,assert,error,getmetatable,hud,ipairs,math,next,pairs,pcall,rawequal,rawget,rawlen,rawset,select,"
            "setmetatable,string,table,tonumber,tostring,type");
  EXPECT_EQ(events[1].message, "true");
  EXPECT_EQ(events[2].message, "integer 1080");
  EXPECT_EQ(events[2].target, kHudLogTarget);
  EXPECT_EQ(events[2].field("mod_id"), "m");

  for (const char* call : {"print('x')", "require('x')", "load('return 1')", "xpcall(print)",
                           "collectgarbage()", "os.exit()", "coroutine.create(print)", "debug.traceback()"}) {
    auto loaded = vm.load_script("m", std::string("\n\n") + call);
    ASSERT_FALSE(loaded.ok()) << call;
    EXPECT_NE(loaded.error().detail.find("m/hud.lua:3: attempt to"), std::string::npos) << loaded.error().detail;
    EXPECT_NE(loaded.error().detail.find("nil value"), std::string::npos) << loaded.error().detail;
  }
}

TEST(HudVm, ScriptsShareTheLibrariesButNotTheirGlobals) {
  HudVm vm = new_hud();
  log::Capture capture;
  load(vm, "a", "counter = 1\nstring.shout = function(s) return s:upper() end");
  load(vm, "b", "hud.log(tostring(counter) .. ' ' .. string.shout('hi'))");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].message, "nil HI");
  EXPECT_EQ(vm.scripts().size(), 2u);
}

TEST(HudVm, OnDrawKeepsTheLastCallbackInTheEnvironment) {
  HudVm vm = new_hud();
  log::Capture capture;
  load(vm, "m", R"(
    local function first() hud.log("first") end
    local function second() hud.log("second") end
    hud.on_draw(first)
    hud.on_draw(second)
    hud.log(tostring(_G.__varnok_on_draw == second))
  )");
  vm.draw_frame({});
  std::vector<std::string> messages;
  for (const auto& e : capture.events()) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"true", "second"}));

  struct Case {
    const char* source;
    const char* detail;
  };
  for (const Case& c : {Case{"hud.on_draw(3)", "bad argument #1"}, Case{"hud.log({})", "bad argument #1"},
                        Case{"hud.log()", "bad argument #1"}}) {
    auto loaded = vm.load_script("m", c.source);
    ASSERT_FALSE(loaded.ok()) << c.source;
    EXPECT_NE(loaded.error().detail.find(c.detail), std::string::npos) << loaded.error().detail;
  }
}

TEST(HudVm, LoadFailuresLeaveNoScriptAndTheNinthIsRefused) {
  HudVm vm = new_hud();
  auto runaway = vm.load_script("m", "while true do end");
  ASSERT_FALSE(runaway.ok());
  EXPECT_EQ(runaway.error().kind, ScriptError::Kind::Load);
  EXPECT_EQ(runaway.error().message(), "mod `m` failed to load");
  EXPECT_NE(runaway.error().detail.find("varnok: instruction budget exceeded"), std::string::npos);

  auto faulty = vm.load_script("m", "local a = 1\n\nerror('boom')");
  ASSERT_FALSE(faulty.ok());
  EXPECT_EQ(faulty.error().detail.substr(0, faulty.error().detail.find('\n')), "m/hud.lua:3: boom");
  EXPECT_FALSE(vm.load_script("m", "this is not lua").ok());
  EXPECT_FALSE(vm.load_script("m", std::string("\x1bLua", 4)).ok());
  EXPECT_TRUE(vm.scripts().empty());

  // Failed loads do not count; the same mod may load twice.
  for (int i = 0; i < 8; ++i) load(vm, i < 2 ? "m" : std::string("m").append(std::to_string(i)), "x = 1");
  auto ninth = vm.load_script("n", "x = 1");
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error().detail, "this server has already pushed 8 HUD scripts, which is all a client will run");
  EXPECT_EQ(vm.scripts().size(), 8u);
}

// Every load is a compile and a run to the budget, and a server may offer any number: the
// state counts what it tries, failed loads too, and refuses the rest without compiling them.
TEST(HudVm, LoadsAreCountedWhetherOrNotTheySucceed) {
  HudConfig config;
  config.max_load_attempts = 4;
  HudVm vm = new_hud(config);
  load(vm, "a", "x = 1");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(vm.load_script("m", "while true do end").ok());
  auto refused = vm.load_script("b", "x = 1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail, "this server has already offered 4 HUD scripts to load, which is all a client will try");
  EXPECT_EQ(vm.scripts().size(), 1u);
}

// A script whose compile grows with the square of its `elseif` clauses is
// refused part way, within the frame's deadline: on a clock that moves 5 ms
// at each reading, the compiler's time is what ends it.
TEST(HudVm, ACompileThatOutgrowsItsTimeIsRefused) {
  static std::atomic<int64_t> ticks{0};
  set_budget_clock([] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks += 5'000'000)); });
  HudVm vm = new_hud();
  std::string chain = "local x = false if x then ";
  for (int i = 0; i < 20000; ++i) chain += "elseif x then ";
  chain += "end";
  const int64_t before = ticks.load();
  auto loaded = vm.load_script("m", chain);
  const std::chrono::nanoseconds took(ticks.load() - before);
  set_budget_clock(nullptr);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().detail.find("varnok: instruction budget exceeded"), std::string::npos) << loaded.error().detail;
  EXPECT_LE(took, entry_time_limit(HudConfig{}.frame_budget) + std::chrono::milliseconds(500));
  // An ordinary script still compiles and runs.
  load(vm, "ok", "x = 1 if x then x = 2 elseif x then x = 3 end");
}

TEST(HudVm, RunawayAndFinaliserTricksAreStopped) {
  HudVm vm = new_hud();
  // Catching the budget error forever ends as an overrun, at load and in a frame.
  auto nested = vm.load_script("m", "while true do pcall(function() while true do end end) end");
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.error().detail.find("varnok: instruction budget exceeded"), std::string::npos);
  // A finaliser runs with hooks off, where no budget could stop it.
  auto gc = vm.load_script("m", "setmetatable({}, {__gc = function() while true do end end})");
  ASSERT_FALSE(gc.ok());
  EXPECT_NE(gc.error().detail.find("__gc"), std::string::npos);
  // Weak keys can make the end of every collection cycle quadratic; weak
  // values cannot, and stay.
  auto weak = vm.load_script("m", "local mt = {__mode = 'k'} local t = {} for i = 1, 100 do t[i] = setmetatable({}, mt) end");
  ASSERT_FALSE(weak.ok());
  EXPECT_NE(weak.error().detail.find("may not make keys weak"), std::string::npos) << weak.error().detail;
  EXPECT_TRUE(vm.load_script("v", "cache = setmetatable({}, {__mode = 'v'})").ok());
  // Memory is bounded for the whole state, whatever the budget lets through
  // (here a budget roomy enough for the copies, which are charged).
  HudConfig roomy;
  roomy.frame_budget = 100'000'000;
  HudVm big = new_hud(roomy);
  auto hog = big.load_script("m", "local s = string.rep(string.rep('x', 1024), 1024) for i = 1, 6 do s = s .. s end");
  ASSERT_FALSE(hog.ok());
  EXPECT_NE(hog.error().detail.find("not enough memory"), std::string::npos) << hog.error().detail;
  load(big, "m", "x = 1");
  load(vm, "m", "x = 1");
}

// One library call does work the count hook never sees; it is charged, so
// neither a backtracking match nor a huge copy can hold the frame, whether
// called from the library table or as a string's method.
TEST(HudFrames, LibraryWorkIsChargedToTheFrameBudget) {
  HudVm vm = new_hud();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"backtrack", "string.find(string.rep('a', 20000), '.-.-.-.-.-.-.-b')"},
      {"method", "local s = string.rep('a', 20000) s:match('.-.-.-.-.-.-.-b')"},
      {"gsub", "string.gsub(string.rep('a', 20000), '.-.-.-.-.-.-.-b', '')"},
      {"rep", "local s = string.rep('ab', 8 * 1024 * 1024)"},
      {"caught", "while true do pcall(string.find, string.rep('a', 20000), '.-.-.-.-.-.-.-b') end"},
      {"unpack", "local t = {} while true do local n = select('#', table.unpack(t, 1, 999000)) end"},
      {"log", "local s = string.rep(string.rep('x', 1024), 1024) while true do hud.log(s) end"},
  };
  for (const auto& [id, body] : cases) load(vm, id, "hud.on_draw(function() " + body + " end)");
  load(vm, "plain", "hud.on_draw(function() hud.text({text = ('x'):rep(3)}) end)");
  log::Capture capture;
  auto notices = vm.draw_frame({});
  ASSERT_EQ(notices.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(notices[i].text, cases[i].first + "'s HUD script went over its 200000 instruction frame budget; it will "
                                                "sit out 12 frames");
  }
  ASSERT_EQ(vm.frame().commands().size(), 1u);
  EXPECT_EQ(std::get<HudText>(vm.frame().commands()[0]).text, "xxx");
}

// A pushed script may log, but not flood the player's log: a few lines a
// frame (or a load), each cut short at a character boundary, and the rest
// dropped while what they would have written is still charged.
TEST(HudFrames, HudLogWritesAFewShortLinesAFrame) {
  HudVm vm = new_hud();
  log::Capture capture;
  const std::string flood =
      "local s = 'a' .. string.rep('\\u{E9}', 300) .. string.rep(string.rep('x', 1024), 128) "
      "for i = 1, 5 do hud.log(s) end "
      "hud.on_draw(function() while true do hud.log(s) end end)";
  for (int i = 0; i < 8; ++i) load(vm, std::string("m").append(std::to_string(i)), flood);
  std::string cut = "a";
  for (int i = 0; i < 255; ++i) cut += "\u00e9";
  auto lines_of = [&](const std::vector<log::Event>& events) {
    size_t lines = 0, bytes = 0;
    for (const log::Event& e : events) {
      if (e.target != kHudLogTarget) continue;
      ++lines;
      EXPECT_EQ(e.message, cut);
      // What the line takes in client.log: the message, its fields and the
      // time, level and target in front, with room to spare.
      bytes += e.message.size() + 128;
    }
    return std::pair{lines, bytes};
  };
  EXPECT_EQ(lines_of(capture.events()).first, 8 * kHudLogLinesPerFrame);

  log::Capture frame;
  auto notices = vm.draw_frame({});
  ASSERT_EQ(notices.size(), 8u);
  EXPECT_NE(notices[0].text.find("went over its 200000 instruction frame budget"), std::string::npos);
  auto [lines, bytes] = lines_of(frame.events());
  EXPECT_EQ(lines, 8 * kHudLogLinesPerFrame);
  EXPECT_LT(bytes, 64u * 1024);
}

// A few lines a frame are still hundreds a second: a script's lines are bounded per second of
// the log clock as well, with one line a second saying the rest were dropped.
TEST(HudFrames, HudLogIsBoundedPerSecond) {
  testing::TestLogClock clock;
  HudVm vm = new_hud();
  load(vm, "m", "hud.on_draw(function() for i = 1, 4 do hud.log('line') end end)");
  const std::string note =
      "HUD log output past its bound of 128 lines or 65536 bytes a second; its further lines this second are dropped";
  for (int second = 0; second < 2; ++second) {
    log::Capture capture;
    for (int frame = 0; frame < 60; ++frame) {
      EXPECT_TRUE(vm.draw_frame({}).empty());
      clock.advance(std::chrono::milliseconds(16));
    }
    EXPECT_EQ(capture.with_message("line").size(), 128u) << "of the 240 asked for";
    EXPECT_EQ(capture.with_message(note).size(), 1u);
    clock.advance(std::chrono::seconds(1));
  }
}

// Unwinding costs far more than raising: every error a HUD's pcall catches is
// charged, so nesting pcalls to the C-stack limit cannot catch thousands of
// errors in a frame.
TEST(HudFrames, CaughtErrorsAreCharged) {
  HudVm vm = new_hud();
  load(vm, "m", R"(
    caught = 0
    local function f() if not pcall(f) then caught = caught + 1 end error('x') end
    hud.on_draw(function() while true do if not pcall(f) then caught = caught + 1 end end end)
  )");
  auto notices = vm.draw_frame({});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].text.find("went over its 200000 instruction frame budget"), std::string::npos);
  lua_State* L = vm.lua();
  vm.scripts()[0].env.push(L);
  lua_getfield(L, -1, "caught");
  // Twice the budget at 1024 each is some 400; uncharged it would be tens of thousands.
  EXPECT_LT(lua_tointeger(L, -1), 600);
  EXPECT_GT(lua_tointeger(L, -1), 100);
  lua_pop(L, 2);
}

TEST(HudVm, TooSmallAMemoryLimitCannotBeInstalled) {
  HudConfig config;
  config.memory_limit = 1024;
  auto vm = HudVm::create(config);
  ASSERT_FALSE(vm.ok());
  EXPECT_EQ(vm.error().kind, ScriptError::Kind::Vm);
  EXPECT_EQ(vm.error().message(), "could not initialise the hud script VM");
}

// --- frames ---------------------------------------------------------------

// The scripts of a frame share one span of the owner's clock. On a clock that moves 2 ms each
// time it is read, a 6 ms frame has room for two scripts; the next frame starts with the first
// left over. Time alone blames no one: a draw longer than the whole span is no failure, and
// the frame still runs one script.
TEST(HudFrames, ScriptsShareOneSpanOfTheClockAFrame) {
  HudVm vm = new_hud();
  for (int i = 0; i < 5; ++i) {
    load(vm, std::string("m").append(std::to_string(i)),
         "hud.on_draw(function() hud.text({text = '" + std::to_string(i) + "'}) end)");
  }
  auto drawn = [&] {
    std::string out;
    for (const HudCommand& command : vm.frame().commands()) out += std::get<HudText>(command).text;
    return out;
  };
  EXPECT_TRUE(vm.draw_frame({}).empty());
  EXPECT_EQ(drawn(), "01234") << "without a clock only the counts bound a frame";

  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  auto step = std::make_shared<std::chrono::steady_clock::duration>(std::chrono::milliseconds(2));
  vm.set_clock([now, step] { return *now += *step; });
  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(vm.draw_frame({}).empty()) << "sharing is no script's fault";
    frames.push_back(drawn());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"01", "23", "40"}));

  *step = std::chrono::milliseconds(7);
  for (const char* expected : {"1", "2", "3"}) {
    EXPECT_TRUE(vm.draw_frame({}).empty());
    EXPECT_EQ(drawn(), expected);
  }
  for (const HudScript& script : vm.scripts()) EXPECT_EQ(script.strikes, 0u);
}

TEST(HudFrames, FailingScriptsSitOutThenSwitchOff) {
  HudVm vm = new_hud();
  load(vm, "good", "hud.on_draw(function() hud.rect({w = 1}) end)");
  load(vm, "m", "hud.on_draw(function() hud.rect({w = 2}) while true do end end)");
  load(vm, "f", "hud.on_draw(function() error('first\\r\\nsecond') end)");
  load(vm, "quiet", "x = 1");

  auto notices = vm.draw_frame({});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (HudNotice{"m",
                                   "m's HUD script went over its 200000 instruction frame budget; it will sit out "
                                   "12 frames",
                                   false}));
  EXPECT_EQ(notices[1].text, "f's HUD script failed: f/hud.lua:1: first; it will sit out 12 frames");
  ASSERT_EQ(vm.frame().commands().size(), 1u);  // m's half-drawn rect is gone
  EXPECT_EQ(std::get<HudRect>(vm.frame().commands()[0]).w, 1);

  // Skipped in frames 2 to 12, run again in 13; strikes build up to five.
  std::vector<uint64_t> failed_in;
  std::vector<HudNotice> last;
  for (int frame = 2; frame <= 100; ++frame) {
    for (const auto& n : vm.draw_frame({})) {
      if (n.mod_id == "m") {
        failed_in.push_back(vm.frame_counter());
        last = {n};
      }
    }
  }
  EXPECT_EQ(failed_in, (std::vector<uint64_t>{13, 25, 37, 49}));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_TRUE(last[0].switched_off);
  EXPECT_EQ(last[0].text,
            "m's HUD script went over its 200000 instruction frame budget; it is switched off for this session");
  EXPECT_EQ(vm.scripts()[1].status.kind, HudScriptStatus::Kind::Off);
  EXPECT_EQ(vm.scripts()[1].strikes, 5u);
  EXPECT_EQ(vm.scripts()[0].strikes, 0u);
  EXPECT_EQ(vm.scripts()[3].status.kind, HudScriptStatus::Kind::Active);
}

TEST(HudFrames, CatchingTheBudgetOnceKeepsTheDrawingButNotForever) {
  HudVm vm = new_hud();
  load(vm, "once", R"(hud.on_draw(function()
    pcall(function() while true do end end)
    hud.text({text = "still here"})
  end))");
  load(vm, "forever", "hud.on_draw(function() while true do pcall(function() while true do end end) end end)");
  for (int i = 0; i < 2; ++i) {
    auto notices = vm.draw_frame({});
    ASSERT_EQ(notices.size(), i == 0 ? 1u : 0u);
    if (i == 0) {
      EXPECT_NE(notices[0].text.find("forever's HUD script went over its 200000"), std::string::npos);
    }
    ASSERT_EQ(vm.frame().commands().size(), 1u);
    EXPECT_EQ(std::get<HudText>(vm.frame().commands()[0]).text, "still here");
  }
}

TEST(HudFrames, AFailureUndoesOnlyItsOwnHide) {
  HudVm vm = new_hud();
  load(vm, "a", "hud.on_draw(function() if HIDE then hud.hide_builtin('crosshair') end end) HIDE = true");
  load(vm, "b", "hud.on_draw(function() hud.hide_builtin('crosshair') error('x') end)");
  vm.draw_frame({});
  EXPECT_TRUE(vm.frame().is_hidden(HudBuiltin::Crosshair));

  HudVm alone = new_hud();
  load(alone, "b", "hud.on_draw(function() hud.hide_builtin('crosshair') hud.hide_builtin('crosshair') end)");
  alone.draw_frame({});
  EXPECT_EQ(alone.frame().hidden().size(), 1u);
  HudVm only_b = new_hud();
  load(only_b, "b", "hud.on_draw(function() hud.hide_builtin('crosshair') error('x') end)");
  only_b.draw_frame({});
  EXPECT_FALSE(only_b.frame().is_hidden(HudBuiltin::Crosshair));
}

TEST(HudFrames, TheFrameHoldsAtMost512CommandsAcrossScripts) {
  HudVm vm = new_hud();
  load(vm, "a", "hud.on_draw(function() for i = 1, 512 do hud.rect({}) end end)");
  load(vm, "b", R"(hud.on_draw(function()
    local ok, err = pcall(hud.rect, {})
    hud.log(err)
  end))");
  log::Capture capture;
  EXPECT_TRUE(vm.draw_frame({}).empty());
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].message, "this frame already has 512 draw commands, which is all it may have");
  EXPECT_EQ(vm.frame().commands().size(), 512u);
  // What a script drew at its load is gone by the first frame.
  HudVm loaded = new_hud();
  load(loaded, "a", "hud.rect({})");
  EXPECT_EQ(loaded.frame().commands().size(), 1u);
  loaded.draw_frame({});
  EXPECT_TRUE(loaded.frame().commands().empty());
}

// --- the state table ------------------------------------------------------

// Each `expr` evaluated against the state table `s` in mod `mod`'s callback,
// logged in one line (a frame logs only a few), one value to a line feed.
std::vector<std::string> state_values(const HudInput& input, const std::vector<std::string>& exprs,
                                      const std::string& mod = "a") {
  HudVm vm = new_hud();
  std::string body = "local out = {}\n";
  for (const auto& e : exprs) body += "out[#out + 1] = tostring(" + e + ")\n";
  body += "hud.log(table.concat(out, '\\n'))\n";
  load(vm, mod, "hud.on_draw(function(s)\n" + body + "end)");
  log::Capture capture;
  auto notices = vm.draw_frame(input);
  EXPECT_TRUE(notices.empty()) << notices[0].text;
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    std::string_view text = e.message;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
      out.emplace_back(text.substr(0, end));
      text.remove_prefix(end + 1);
    }
    out.emplace_back(text);
  }
  return out;
}

TEST(HudState, SlotsCarryUnitsShapesAndCounts) {
  HudInput input;
  input.carried.resize(9);
  for (size_t i = 0; i < 9; ++i) {
    if (i != 3) input.carried[i] = HudSlot{"stone", {}, std::nullopt, 40, 0, 2};
  }
  input.carried[1] = HudSlot{"plank", {}, std::string("\x01\x02", 2), 26, 0x1FFF, 3};  // 13 cells
  std::vector<uint16_t> cells(27, 5);
  cells[0] = 0;
  input.carried[2] = HudSlot{"mix", cells, std::nullopt, 54, 0, 9};
  input.offhand = HudSlot{"torch", {}, std::string("d"), 3, 0, 4};
  input.selected = 0;
  auto got = state_values(
      input, {"s.slots", "s.carried[4]", "s.selected", "s.carried[s.selected].name", "s.carried[1].blocks",
              "s.carried[1].nodes", "s.carried[1].shape", "s.carried[1].count", "s.carried[1].detail",
              "s.carried[2].shape", "s.carried[2].count", "#s.carried[2].detail", "s.carried[3].shape",
              "#s.carried[3].cells", "s.carried[3].cells[1]", "s.carried[3].count", "s.offhand.name",
              "s.offhand.detail", "math.type(s.carried[1].units)"});
  EXPECT_EQ(got, (std::vector<std::string>{"9", "nil", "1", "stone", "1", "13", "nil", "nil", "nil", "8191", "2", "2",
                                           "134217727", "27", "0", "2", "torch", "nil", "integer"}));
}

TEST(HudState, ValuesAimToolAndDig) {
  HudInput input;
  input.values["a"] = {{"hp", 7.5}, {"label", std::string("hi")}, {"on", true}};
  input.values["b"] = {{"secret", 1.0}};
  input.x = 1.5;
  input.aim = HudAim{"stone", -3, 4, 5, 2};
  input.tool = HudTool{"m:pick", "Pick", "block"};
  auto idle = state_values(input, {"s.dig", "s.values.hp", "s.values.label", "s.values.on", "s.values.secret",
                                   "s.x", "s.looking_at.x", "s.looking_at.name", "s.tool.brush", "s.offhand"});
  EXPECT_EQ(idle,
            (std::vector<std::string>{"nil", "7.5", "hi", "true", "nil", "1.5", "-3", "stone", "block", "nil"}));
  input.digging = true;
  input.dig_progress = 500;
  EXPECT_EQ(state_values(input, {"s.dig", "next(s.values)"}, "c"), (std::vector<std::string>{"0.5", "nil"}));
}

}  // namespace
}  // namespace varnok::script
