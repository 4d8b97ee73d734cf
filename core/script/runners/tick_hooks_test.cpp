#include "core/script/runners/tick_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/script/exports_test_support.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/player_events.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;
using testing::install_cpu;
using testing::kWork;
using testing::uuid;
using testing::kDescribe;
using std::chrono::milliseconds;

std::string refusal(const HookAnswer& answer) {
  EXPECT_TRUE(answer.failures.empty());
  EXPECT_FALSE(answer.allowed);
  return answer.refusal.value_or("<no refusal>");
}

BlockCells some_cells() {
  BlockCells cells;
  cells[0] = 5;
  cells[26] = 7;
  return cells;
}

// The 25 empty cells between the first and the last.
std::string noughts() {
  std::string out = "0";
  for (int i = 1; i < 25; ++i) out += ",0";
  return out;
}
const std::string kNoughts = noughts();

TEST(TickHookRunners, EventTablesCarryTheRecordsFields) {
  ModVm vm = new_vm();
  load(vm, "m", std::string(kDescribe) + R"(
    for _, hook in ipairs{'chat', 'place', 'punch', 'action'} do
      game['register_on_' .. hook](function(ev) return show(ev) end)
    end
    game.register_on_use(function(ev) return show(ev) end, {anywhere = true})
  )");

  EXPECT_EQ(refusal(vm.run_on_chat(ChatLine{uuid(0xAB), "hi there"})), "{player=ababab/64 text=hi there}");

  PlaceEvent whole{uuid(0x01), "overworld", 4, -5, 6, 9, 0x7FFFFFF, 27, true, std::nullopt};
  EXPECT_EQ(refusal(vm.run_on_place(whole)),
            "{domain=overworld material=9 occupancy=134217727 player=010101/64 swept=true units=27 x=4 y=-5 z=6}");
  PlaceEvent cut{uuid(0x01), "mine/1", 0, 0, 0, 5, 0x4000001, 2, false, some_cells()};
  EXPECT_EQ(refusal(vm.run_on_place(cut)),
            "{cells=[5," + kNoughts + ",7] domain=mine/1 material=5 occupancy=67108865 player=010101/64 swept=false "
            "units=2 x=0 y=0 z=0}");

  EXPECT_EQ(refusal(vm.run_on_punch(PunchEvent{uuid(0xCD), 77, uuid(0xEF)})),
            "{attacker=cdcdcd/64 owner=efefef/64 player=cdcdcd/64 target=77}");
  // An entity of nobody's: no owner. Ids cross as their 64 bits.
  EXPECT_EQ(refusal(vm.run_on_punch(PunchEvent{uuid(0xCD), UINT64_MAX, std::nullopt})),
            "{attacker=cdcdcd/64 player=cdcdcd/64 target=-1}");

  EXPECT_EQ(refusal(vm.run_on_action(ActionEvent{uuid(0x02), "m:jump", false})),
            "{id=m:jump player=020202/64 pressed=false}");

  UseEvent at_cell{uuid(0x03), "overworld", UseEvent::Cell{-1, 2, 300, 40}, Stack{9, 0x1FF, std::nullopt, 20, "x"}};
  EXPECT_EQ(refusal(vm.run_on_use(at_cell)),
            "{domain=overworld held={blocks=0 count=2 detail=x material=9 nodes=20 shape=511 units=20} material=40 "
            "player=030303/64 x=-1 y=2 z=300}");
  // At open sky with an empty hand: neither position, material nor held.
  EXPECT_EQ(refusal(vm.run_on_use(UseEvent{uuid(0x03), "overworld", std::nullopt, std::nullopt})),
            "{domain=overworld player=030303/64}");
}

TEST(TickHookRunners, HeldStacksBecomeStackTables) {
  ModVm vm = new_vm();
  load(vm, "m",
       std::string(kDescribe).append("game.register_on_use(function(ev) return show(ev.held) end, {anywhere = true})"));
  struct Case {
    Stack held;
    std::string table;
  };
  const Case cases[] = {
      {Stack{3, std::nullopt, std::nullopt, 58, std::nullopt},
       "{blocks=2 count=2 material=3 nodes=4 units=58}"},
      {Stack{3, 0x7, std::nullopt, 10, std::nullopt}, "{blocks=0 count=3 material=3 nodes=10 shape=7 units=10}"},
      {Stack{3, 0, std::nullopt, 10, std::nullopt}, "{blocks=0 count=0 material=3 nodes=10 shape=0 units=10}"},
      // A cut of several materials that fills the block: shape of all 27 cells.
      {Stack{5, std::nullopt, some_cells(), 54, ""},
       "{blocks=2 cells=[5," + kNoughts + ",7] count=2 detail= material=5 nodes=0 shape=134217727 units=54}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(vm.run_on_use(UseEvent{uuid(1), "overworld", std::nullopt, c.held})), c.table);
  }
}

TEST(TickHookRunners, VetoRunnersStopAtTheFirstRefusalAndSurviveFailures) {
  ModVm vm = new_vm();
  EXPECT_TRUE(vm.run_on_chat(ChatLine{uuid(1), "nobody listens"}).allowed);

  load(vm, "a", "game.register_on_chat(function(ev) error('broken') end)");
  load(vm, "b", "game.register_on_chat(function(ev) return string.rep('y', 511) .. 'é' end)");
  load(vm, "c", "game.register_on_chat(function(ev) error('never asked') end)");
  log::Capture capture;
  HookAnswer first = vm.run_on_chat(ChatLine{uuid(1), "hello"});
  EXPECT_FALSE(first.allowed);
  EXPECT_EQ(first.refusal, std::string(511, 'y'));
  ASSERT_EQ(first.failures.size(), 1u);
  EXPECT_EQ(first.failures[0].first, "a");
  EXPECT_EQ(first.failures[0].second.kind, ScriptError::Kind::Runtime);
  EXPECT_EQ(first.failures[0].second.context, "on_chat");
  EXPECT_EQ(capture.with_message("disabling mod after a on_chat failure; the action is allowed to proceed").size(), 1u);

  // Only the failing mod is gone: b still refuses, and a is not asked again.
  HookAnswer second = vm.run_on_chat(ChatLine{uuid(1), "hello"});
  EXPECT_FALSE(second.allowed);
  EXPECT_TRUE(second.failures.empty());
  EXPECT_TRUE(vm.disabled_mods()->contains("a"));
  EXPECT_FALSE(vm.disabled_mods()->contains("b"));
}

// Every use handler adds its name to the event; the last mod loaded hears
// every use and answers what was heard before it.
ModVm use_vm() {
  ModVm vm = new_vm();
  load(vm, "a", R"(
    game.register_block{id = 'stone'}
    game.register_on_use(function(ev) ev.heard = (ev.heard or '') .. 'a ' end)
  )");
  load(vm, "b", R"(
    game.register_block{id = 'campfire'}
    game.register_on_use(function(ev) ev.heard = (ev.heard or '') .. 'b/listed ' end, {materials = {'campfire'}})
  )");
  load(vm, "c", R"(
    game.register_block{id = 'kiln'}
    game.register_on_use(function(ev) ev.heard = (ev.heard or '') .. 'c/listed ' end, {materials = {'kiln'}})
    game.register_on_use(function(ev) ev.heard = (ev.heard or '') .. 'c ' end, {anywhere = true})
  )");
  load(vm, "z", "game.register_on_use(function(ev) return ev.heard or '' end, {anywhere = true})");
  return vm;
}

std::string heard(ModVm& vm, std::optional<MaterialId> material) {
  UseEvent use{uuid(1), "overworld", std::nullopt, std::nullopt};
  if (material) use.cell = UseEvent::Cell{0, 0, 0, *material};
  return refusal(vm.run_on_use(use));
}

TEST(TickHookRunners, UsesReachListedHandlersFirstThenTheUnlistedOnes) {
  ModVm vm = use_vm();
  auto material = [&](const char* id) {
    return static_cast<MaterialId>(std::stoi(eval_ok(vm, "a", std::string("return game.get_block_id('") + id + "')")));
  };
  EXPECT_EQ(heard(vm, material("b:campfire")), "b/listed a c ");
  // The kiln's lister is heard once, through its listed handler.
  EXPECT_EQ(heard(vm, material("c:kiln")), "c/listed a ");
  EXPECT_EQ(heard(vm, material("a:stone")), "a c ");
  // No block was registered for it: only the unlisted handlers apply.
  EXPECT_EQ(heard(vm, 999), "a c ");
  // At nothing, only the handlers that asked for `anywhere`.
  EXPECT_EQ(heard(vm, std::nullopt), "c ");
}

TEST(TickHookRunners, AUseWhoseHandlersCannotBeOrderedIsUnhandled) {
  ModVm vm = use_vm();
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.users");
                lua_pushinteger(L, 42);
                lua::append(L, 1);
              }).ok());
  log::Capture capture;
  HookAnswer answer = vm.run_on_use(UseEvent{uuid(1), "overworld", UseEvent::Cell{0, 0, 0, 2}, std::nullopt});
  EXPECT_TRUE(answer.allowed);
  EXPECT_TRUE(answer.failures.empty());
  auto logged = capture.with_message("could not order the on_use handlers; the use is unhandled");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("error"), "`varnok.users` holds a value of type integer where a mod id belongs");
  // A use at nothing needs no order.
  EXPECT_EQ(heard(vm, std::nullopt), "c ");
}

ModVm tick_vm(std::string_view a_body) {
  ModVm vm = new_vm(200'000);
  load(vm, "a", "game.register_on_tick(function(n) " + std::string(a_body) + " end)");
  load(vm, "b", "total = 0; game.register_on_tick(function(n) total = total + n; return false end)");
  return vm;
}

TEST(TickHookRunners, AFailingTickerIsDisabledAndReportedOnce) {
  struct Case {
    std::string_view a_body;
    ScriptError::Kind kind;
    std::string_view reason;  // what the disable line says of the error, beside its display form
  };
  const Case cases[] = {
      {"error('boom')", ScriptError::Kind::Runtime, "a/init.lua:1: boom"},
      // A mod's text cannot break the line it is logged in.
      {"error('two\\nlines\\27[2J', 0)", ScriptError::Kind::Runtime, "two\\nlines\\u{1b}[2J"},
      {"while true do end", ScriptError::Kind::BudgetExceeded, "varnok: instruction budget exceeded"},
  };
  for (const Case& c : cases) {
    ModVm vm = tick_vm(c.a_body);
    log::Capture capture;
    auto first = vm.run_on_tick(3);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    ASSERT_EQ(first->size(), 1u) << c.a_body;
    EXPECT_EQ((*first)[0].mod_id, "a");
    EXPECT_EQ((*first)[0].error.kind, c.kind) << c.a_body;
    EXPECT_EQ((*first)[0].error.context, "on_tick");
    auto logged = capture.with_message("disabling mod after tick failure");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("mod_id"), "a");
    EXPECT_EQ(logged[0].field("error"), (*first)[0].error.message());
    EXPECT_EQ(logged[0].field("reason"), c.reason);

    auto second = vm.run_on_tick(2);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->empty()) << c.a_body;
    EXPECT_EQ(eval_ok(vm, "b", "return total"), "5") << c.a_body;
  }
}

// Mods that would keep the simulation thread, at the server's budget: each is
// stopped (or refused where it sets a finalizer) and disabled, and the mod
// beside it goes on ticking.
TEST(TickHookRunners, TickersThatWouldHoldTheThreadAreStoppedAndTheOthersTickOn) {
  // Each is stopped by what it is charged, on a clock that never moves.
  testing::TestBudgetClock clock;
  struct Case {
    std::string_view init;
    ScriptError::Kind kind;
  };
  const Case cases[] = {
      {"game.register_on_tick(function() xpcall(function() while true do end end, function() while true do end end) "
       "end)",
       ScriptError::Kind::BudgetExceeded},
      {"game.register_on_tick(function() setmetatable({}, {__gc = function() while true do end end}) "
       "collectgarbage() end)",
       ScriptError::Kind::Runtime},
      {"local s = string.rep(string.rep('a', 1024), 16 * 1024) "
       "game.register_on_tick(function() while true do s:find('b') end end)",
       ScriptError::Kind::BudgetExceeded},
      {"game.register_on_tick(function() string.find(string.rep('a', 20000), '.-.-.-.-.-.-.-b') end)",
       ScriptError::Kind::BudgetExceeded},
      {"game.register_on_tick(function() while true do pcall(error, {}) end end)", ScriptError::Kind::BudgetExceeded},
      // Single instructions and calls that copy or scan tens of mebibytes.
      {"local s = string.rep(string.rep('x', 1024), 32 * 1024) "
       "game.register_on_tick(function() while true do s = s .. 'x' end end)",
       ScriptError::Kind::BudgetExceeded},
      {"local s = string.rep(string.rep(' ', 1024), 48 * 1024) "
       "game.register_on_tick(function() while true do tonumber(s) end end)",
       ScriptError::Kind::BudgetExceeded},
      {"local a = string.rep(string.rep('a', 1024), 48 * 1024) "
       "game.register_on_tick(function() while true do local _ = a < a end end)",
       ScriptError::Kind::BudgetExceeded},
      {"local t = {} for i = 1, 900000 do t[i] = i end "
       "game.register_on_tick(function() while true do table.unpack(t) end end)",
       ScriptError::Kind::BudgetExceeded},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(ModVm::kServerBudget);
    load(vm, "a", c.init);
    load(vm, "b", "total = 0; game.register_on_tick(function(n) total = total + n end)");
    auto first = vm.run_on_tick(1);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    ASSERT_EQ(first->size(), 1u) << c.init;
    EXPECT_EQ((*first)[0].mod_id, "a");
    EXPECT_EQ((*first)[0].error.kind, c.kind) << c.init << "\n" << (*first)[0].error.debug();
    auto second = vm.run_on_tick(1);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->empty()) << c.init;
    EXPECT_EQ(eval_ok(vm, "b", "return total"), "2") << c.init;
  }

  // A finalizer set at load is refused there: the mod never loads.
  ModVm vm = new_vm(ModVm::kServerBudget);
  auto refused = vm.load_mod("a", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()", "/m/a");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().detail.find("may not have a __gc field"), std::string::npos) << refused.error().detail;
}

// The mod beside the hostile one: it makes 256 KiB of strings every tick, so
// that its allocations are the ones that start the collector's cycles. It
// counts the ticks it is handed: a tick the hostile one filled hands it on to
// the next.
constexpr std::string_view kInnocent =
    "ticks, calls = 0, 0 game.register_on_tick(function(n) local t = {} for i = 1, 64 do t[i] = string.rep('y', 4096) .. i end "
    "ticks = ticks + n calls = calls + 1 end)";

// Runs two ticks beside the innocent mod: the hostile "a" must fail the first
// (when `fails` says so) with `kind`, and nothing else may fail.
void expect_only_the_hostile_fails(ModVm& vm, std::optional<ScriptError::Kind> kind, std::string_view what) {
  auto first = vm.run_on_tick(1);
  ASSERT_TRUE(first.ok()) << what;
  if (kind) {
    ASSERT_EQ(first->size(), 1u) << what;
    EXPECT_EQ((*first)[0].mod_id, "a") << what;
    EXPECT_EQ((*first)[0].error.kind, *kind) << what << "\n" << (*first)[0].error.debug();
  } else {
    EXPECT_TRUE(first->empty()) << what;
  }
  auto second = vm.run_on_tick(1);
  ASSERT_TRUE(second.ok()) << what;
  EXPECT_TRUE(second->empty()) << what;
  EXPECT_FALSE(vm.disabled_mods()->contains("b")) << what;
  EXPECT_EQ(eval_ok(vm, "b", "return ticks"), "2") << what;
}

// Weak-keyed tables whose entries chain through one another make the end of
// every collection cycle quadratic in the links, in one step nothing stops,
// and whichever mod's allocation ran the cycle would take the blame. So a
// mod may not make keys weak at all: the chain is refused where it is built.
TEST(TickHookRunners, WeakKeyedChainsAreRefusedWhereverTheyAreBuilt) {
  testing::TestBudgetClock clock;
  const std::string chain = R"(
    local function chain(n, mode)
      local mt = {__mode = mode or 'k'}
      local keys, at, tables = {}, {}, {}
      for i = 1, n + 1 do keys[i] = {} end
      -- Each link's table at a random place in the list, as the collector meets them worst.
      for i = 1, n do at[i] = i end
      local r = 12345
      for i = n, 2, -1 do r = (r * 1103515245 + 12345) % 2147483648 local j = r % i + 1 at[i], at[j] = at[j], at[i] end
      for i = 1, n do tables[at[i]] = setmetatable({[keys[i]] = keys[i + 1]}, mt) end
      return {tables, keys[1]}
    end
  )";
  {
    // Built by init.lua and then left alone: the mod never loads.
    ModVm vm = new_vm(ModVm::kServerBudget);
    auto refused = vm.load_mod("a", chain + "held = chain(30000)", "/m/a");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().detail.find("may not make keys weak"), std::string::npos) << refused.error().detail;
    load(vm, "b", kInnocent);
    vm.disabled_mods()->disable("a");
    expect_only_the_hostile_fails(vm, std::nullopt, "built at load");
  }
  {
    // Built in a tick that collects every time: disabled at the first.
    ModVm vm = new_vm(ModVm::kServerBudget);
    load(vm, "a", chain + "game.register_on_tick(function() held = held or chain(3000) collectgarbage() end)");
    load(vm, "b", kInnocent);
    expect_only_the_hostile_fails(vm, ScriptError::Kind::Runtime, "built in a tick");
  }
  {
    // "kv" is weak keys too; weak values alone are kept, and collected.
    ModVm vm = new_vm(ModVm::kServerBudget);
    load(vm, "a", chain + "game.register_on_tick(function() held = chain(16, 'kv') end)");
    load(vm, "b", kInnocent);
    expect_only_the_hostile_fails(vm, ScriptError::Kind::Runtime, "kv");
    EXPECT_EQ(eval_ok(vm, "b",
                      "local cache = setmetatable({}, {__mode = 'v'}) cache[1] = {} local kept = {} cache[2] = kept "
                      "collectgarbage() return tostring(cache[1] == nil and cache[2] == kept)"),
              "true");
  }
  {
    // A metatable given its mode only after it was set: the collector holds
    // such keys strongly ("kv" weakens the values only), so the chain costs a
    // cycle no more than strong tables do and nothing is disabled.
    ModVm vm = new_vm(ModVm::kServerBudget);
    load(vm, "a", R"(
      local function late(mode)
        local mt = {}
        local t = setmetatable({}, mt)
        mt.__mode = mode
        t[{}] = true
        t[1] = {}
        return t
      end
      game.register_on_tick(function()
        local k, kv = late('k'), late('kv')
        collectgarbage()
        seen = tostring(next(k) ~= nil and k[1] ~= nil) .. ' ' .. tostring(next(kv) ~= nil and kv[1] == nil)
      end)
    )");
    load(vm, "b", kInnocent);
    expect_only_the_hostile_fails(vm, std::nullopt, "a mode set afterwards");
    EXPECT_EQ(eval_ok(vm, "a", "return seen"), "true true");
  }
}

// Library calls whose work the count hook cannot see, each charged by that
// work before it is done: on a clock that never moves, only the charge can
// end them, and it ends them within the budget.
TEST(TickHookRunners, LongLibraryCallsAreChargedByTheirWork) {
  testing::TestBudgetClock clock;
  struct Case {
    std::string_view what;
    std::string_view init;
  };
  const Case cases[] = {
      {"a map filled from a 4095-operation density of 16-octave noise",
       "local nodes = {} for i = 1, 2048 do nodes[i] = {op = 'noise', stream = 's' .. i, octaves = 16} end "
       "while #nodes > 1 do local up = {} for i = 1, #nodes, 2 do up[#up + 1] = {op = 'add', a = nodes[i], b = nodes[i + 1]} end nodes = up end "
       "local d = game.density(nodes[1]) local m = game.map{name = 'm', side = 128} "
       "game.register_on_tick(function() m:fill(d) end)"},
      {"the widest blur of the largest map",
       "local m = game.map{name = 'm', side = 1024} game.register_on_tick(function() m:blur(1023) end)"},
      {"a sort of 64 references to one 4 MiB string of NULs",
       "local s = string.rep(string.rep('\\0', 1024), 4 * 1024) local t = {} for i = 1, 64 do t[i] = s end "
       "game.register_on_tick(function() table.sort(t) end)"},
      {"a comparison of two 48 MiB strings of NULs",
       "local a = string.rep(string.rep('\\0', 1024), 48 * 1024) "
       "game.register_on_tick(function() while true do local _ = a < a end end)"},
      {"equality of two 8 MiB strings of the same bytes",
       "local a, b = string.rep(string.rep('x', 1024), 8 * 1024), string.rep(string.rep('x', 1024), 8 * 1024) "
       "game.register_on_tick(function() for i = 1, 2000 do local _ = a == b end end)"},
      {"a sort with a comparator of long NUL strings",
       "local s = string.rep(string.rep('\\0', 1024), 1024) local t = {} for i = 1, 64 do t[i] = s end "
       "game.register_on_tick(function() table.sort(t, function(x, y) return x < y end) end)"},
      {"100,000 conversions of -1e308 at %99.99f",
       "local f = string.rep('%99.99f', 100000) local args = {} for i = 1, 100000 do args[i] = -1e308 end "
       "game.register_on_tick(function() while true do string.format(f, table.unpack(args)) end end)"},
      // Each new key finds the table full and moves its 2^20 nodes into a new
      // array, inside the one instruction that assigns it.
      {"40 rehashes of a full table of 2^20 nodes",
       "local size = 1 << 20 local t, n = {}, size for i = 1, n do t[-i] = true end "
       "game.register_on_tick(function() for r = 1, 40 do n = n + 1 t[size - n] = nil t[-n] = true end end)"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(ModVm::kServerBudget);
    load(vm, "a", c.init);
    load(vm, "b", kInnocent);
    expect_only_the_hostile_fails(vm, ScriptError::Kind::BudgetExceeded, c.what);
  }
}

// What mods ordinarily do with the calls charged above stays well within the
// budget: sorting, formatting and comparing strings, and a world's maps.
TEST(TickHookRunners, OrdinaryUsesOfChargedCallsKeepWorking) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  load(vm, "a", R"(
    local m = game.map{name = 'relief', side = 256}
    local d = game.density{op = 'add', a = {op = 'noise', stream = 'hills', octaves = 6},
                           b = {op = 'mul', a = {op = 'noise', stream = 'plains', octaves = 4}, b = {op = 'const', value = 0.5}}}
    m:noise{octaves = 6, seed = 7}
    m:fill(d)
    m:blur(4)
    m:clamp(-1, 1)
    game.register_on_tick(function(n)
      local names = {}
      for i = 1, 2000 do names[i] = string.format('%s-%04d-%.3f', 'block', (i * 7919) % 2000, i / 7) end
      table.sort(names)
      table.sort(names, function(x, y) return x > y end)
      out = names[1] .. ' ' .. tostring(names[1] > names[2]) .. ' ' .. string.format('%99.2f', -1e300):sub(1, 3)
    end)
  )");
  load(vm, "b", kInnocent);
  expect_only_the_hostile_fails(vm, std::nullopt, "ordinary uses");
  EXPECT_EQ(eval_ok(vm, "a", "return out"), "block-1999-45.857 true -10");
}

// The count decides whom to disable. A tick whose entry is stopped by its
// deadline while its count is within the budget spent the time in work it is
// not charged for (here the test's clock jumps, as it would over a long
// collection cycle): it is stopped, said so, and not disabled.
TEST(TickHookRunners, AStopByTheClockAloneDisablesNoMod) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State*) {
                  testing::TestBudgetClock::advance(std::chrono::minutes(1));
                  return 0;
                });
                lua_setglobal(L, "time_passes");
              }).ok());
  load(vm, "a", "ticks = 0 game.register_on_tick(function() ticks = ticks + 1 time_passes() for i = 1, 100000 do end end)");
  load(vm, "b", kInnocent);
  log::Capture capture;
  expect_only_the_hostile_fails(vm, std::nullopt, "stopped by the clock");
  EXPECT_EQ(eval_ok(vm, "a", "return ticks"), "2");
  auto stops = capture.with_message(
      "stopped a on_tick call at its deadline in work no mod is charged for (a collection cycle, or a busy "
      "machine); the mod is not disabled");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].field("mod_id"), "a");
  EXPECT_FALSE(vm.disabled_mods()->contains("a"));
}

// A mod whose own entries keep running into the deadline is no victim of a
// collection cycle: the third such stop within a minute disables it, with a
// reason that says so, and the ticks after it are no longer held. Stops that
// lie further apart, or fewer, disable nobody.
TEST(TickHookRunners, AModTheDeadlineKeepsStoppingIsDisabled) {
  testing::TestBudgetClock clock;
  struct Case {
    std::chrono::seconds between;  // the clock's jump inside each hostile tick
    size_t ticks;
    bool disabled;
  };
  const std::vector<Case> cases = {
      {std::chrono::seconds(3), 3, true},   // at 2 s every tick: gone at the third
      {std::chrono::seconds(3), 2, false},  // two stops are not yet a pattern
      {std::chrono::seconds(31), 5, false},  // never three within a minute
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(ModVm::kServerBudget);
    const auto jump = c.between;
    // Counted outside the mod: a disabled mod's environment is let go of.
    auto hostile_ticks = std::make_shared<size_t>(0);
    ASSERT_TRUE(lua::protect(vm.lua(), [jump, hostile_ticks](lua_State* L) {
                  lua::push_function(L, [jump, hostile_ticks](lua_State*) {
                    ++*hostile_ticks;
                    testing::TestBudgetClock::advance(jump);
                    return 0;
                  });
                  lua_setglobal(L, "time_passes");
                }).ok());
    load(vm, "a", "game.register_on_tick(function() time_passes() for i = 1, 100000 do end end)");
    load(vm, "b", kInnocent);
    log::Capture capture;
    std::vector<TickFailure> failures;
    for (size_t tick = 0; tick < c.ticks; ++tick) {
      auto ran = vm.run_on_tick(1);
      ASSERT_TRUE(ran.ok());
      for (TickFailure& f : *ran) failures.push_back(std::move(f));
    }
    EXPECT_EQ(vm.disabled_mods()->contains("a"), c.disabled) << c.between.count() << " s, " << c.ticks << " ticks";
    EXPECT_FALSE(vm.disabled_mods()->contains("b"));
    EXPECT_EQ(eval_ok(vm, "b", "return ticks"), std::to_string(c.ticks));
    if (!c.disabled) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "a");
    EXPECT_EQ(failures[0].error.kind, ScriptError::Kind::BudgetExceeded);
    const std::string why = "its calls ran into their deadline 3 times within 60 seconds";
    auto reasons = vm.disabled_mods()->entries();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].reason.find(why), std::string::npos) << reasons[0].reason;
    auto lines = capture.with_message("disabling mod after tick failure");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].field("reason").value_or("").find(why), std::string::npos);
    // The next ticks run the innocent mod alone, and nothing holds them.
    auto after = vm.run_on_tick(1);
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->empty());
    EXPECT_EQ(*hostile_ticks, 3u);
  }
}

// What a tick's entries spend that no count sees is still thread CPU time: a
// mod whose ticks take more than a quarter of the tick on average over ten
// seconds is disabled with a reason that says so, and the ticks after it are
// no longer held. A machine so busy that every tick comes late makes the
// entries long on the budget's clock, not on the thread's: that disables no
// one, and neither does ordinary work, nor one heavy tick among light ones.
TEST(TickHookRunners, AModPastItsShareOfTheTicksCpuTimeIsDisabled) {
  using std::chrono::milliseconds;
  testing::TestBudgetClock clock;
  struct Case {
    const char* what;
    milliseconds first;  // the thread CPU time of the first hostile tick
    milliseconds cpu;    // and of each one after it
    milliseconds late;   // the budget clock's jump inside each
    size_t ticks;
    std::optional<size_t> disabled_at;
    size_t late_every = 1;  // the jump comes in every this many of its ticks
    // The innocent mod is asked in all ticks but this many, where given.
    std::optional<size_t> innocent_waits = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"half a second a tick", milliseconds(500), milliseconds(500), milliseconds(500), 12, 6},
      {"just under the deadline", milliseconds(1300), milliseconds(1300), milliseconds(1300), 5, 2},
      {"ordinary work at twice the cores", milliseconds(8), milliseconds(8), milliseconds(1900), 40, std::nullopt},
      // One late call is a moment the machine took; two in three are the
      // mod's: the innocent mod waits for its first two, none after.
      {"ordinary work, late every other tick", milliseconds(8), milliseconds(8), milliseconds(1900), 40, std::nullopt, 2,
       2},
      {"ordinary work", milliseconds(10), milliseconds(10), milliseconds(0), 600, std::nullopt},
      {"one heavy tick", milliseconds(1000), milliseconds(5), milliseconds(0), 300, std::nullopt},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(ModVm::kServerBudget);
    auto hostile_ticks = std::make_shared<size_t>(0);
    ASSERT_TRUE(lua::protect(vm.lua(), [c, hostile_ticks](lua_State* L) {
                  lua::push_function(L, [c, hostile_ticks](lua_State*) {
                    testing::TestBudgetClock::spend_cpu(++*hostile_ticks == 1 ? c.first : c.cpu);
                    if (*hostile_ticks % c.late_every == 0) testing::TestBudgetClock::advance(c.late);
                    return 0;
                  });
                  lua_setglobal(L, "work");
                }).ok());
    load(vm, "a", "game.register_on_tick(function() work() for i = 1, 1000 do end end)");
    load(vm, "b", kInnocent);
    log::Capture capture;
    std::optional<size_t> disabled_at;
    for (size_t tick = 1; tick <= c.ticks; ++tick) {
      auto ran = vm.run_on_tick(1);
      ASSERT_TRUE(ran.ok()) << c.what;
      if (!ran->empty()) {
        ASSERT_EQ(ran->size(), 1u) << c.what;
        EXPECT_EQ((*ran)[0].mod_id, "a") << c.what;
        EXPECT_EQ((*ran)[0].error.kind, ScriptError::Kind::BudgetExceeded) << c.what;
        EXPECT_FALSE(disabled_at) << c.what;
        disabled_at = tick;
      }
      testing::TestBudgetClock::advance(milliseconds(50));
    }
    EXPECT_EQ(disabled_at, c.disabled_at) << c.what;
    EXPECT_FALSE(vm.disabled_mods()->contains("b")) << c.what;
    EXPECT_EQ(eval_ok(vm, "b", "return ticks"), std::to_string(c.ticks)) << c.what;
    if (c.innocent_waits) {
      EXPECT_GE(std::stoul(eval_ok(vm, "b", "return calls")), c.ticks - *c.innocent_waits) << c.what;
    }
    EXPECT_TRUE(capture.with_message("stopped a on_tick call at its deadline in work no mod is charged for (a "
                                     "collection cycle, or a busy machine); the mod is not disabled")
                    .empty())
        << c.what;
    if (!c.disabled_at) continue;
    EXPECT_EQ(*hostile_ticks, *c.disabled_at) << c.what;
    auto reasons = vm.disabled_mods()->entries();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].reason.find("more than its share of the tick"), std::string::npos) << reasons[0].reason;
    auto lines = capture.with_message("disabling mod after tick failure");
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].field("reason").value_or("").find("of CPU time within the last 200 ticks"), std::string::npos);
  }
}

// A world's VMs keep one record of each mod's deadline stops: two stops in
// one VM and one in another are three.
TEST(TickHookRunners, DeadlineStopsAreCountedAcrossTheVmsThatShareALedger) {
  testing::TestBudgetClock clock;
  std::vector<ModVm> vms;
  for (int i = 0; i < 2; ++i) {
    vms.push_back(new_vm(ModVm::kServerBudget));
    ASSERT_TRUE(lua::protect(vms.back().lua(), [](lua_State* L) {
                  lua::push_function(L, [](lua_State*) {
                    testing::TestBudgetClock::advance(std::chrono::seconds(3));
                    return 0;
                  });
                  lua_setglobal(L, "time_passes");
                }).ok());
    load(vms.back(), "a", "game.register_on_tick(function() time_passes() for i = 1, 100000 do end end)");
  }
  vms[1].share_ledger(vms[0].ledger());
  const int order[] = {0, 1, 0};
  for (int turn = 0; turn < 3; ++turn) {
    auto ran = vms[order[turn]].run_on_tick(1);
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(ran->size(), turn == 2 ? 1u : 0u) << turn;
  }
  EXPECT_TRUE(vms[0].disabled_mods()->contains("a"));
}

// A stop that comes while a tick's on_tick calls are made ends the tick after
// the call running: the mods not yet called are skipped, and so is every call
// of a tick run after it.
TEST(TickHookRunners, AStopSkipsTheCallsLeftInTheTick) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  vm.watch_stop(stop);
  ASSERT_TRUE(lua::protect(vm.lua(), [stop](lua_State* L) {
                lua::push_function(L, [stop](lua_State*) {
                  stop->store(true);
                  return 0;
                });
                lua_setglobal(L, "stop_now");
              }).ok());
  const std::string counting = "ticks = 0 game.register_on_tick(function(n) ticks = ticks + n ";
  load(vm, "a", counting + "end)");
  load(vm, "b", counting + "if ticks == 2 then stop_now() end end)");
  load(vm, "c", counting + "end)");
  for (int tick = 0; tick < 3; ++tick) {
    auto ran = vm.run_on_tick(1);
    ASSERT_TRUE(ran.ok());
    EXPECT_TRUE(ran->empty());
  }
  EXPECT_EQ(eval_ok(vm, "a", "return ticks"), "2");
  EXPECT_EQ(eval_ok(vm, "b", "return ticks"), "2");
  EXPECT_EQ(eval_ok(vm, "c", "return ticks"), "1");
}

// `cpu()` and `work(ms)` (install_cpu), `now()`, which answers `*tick_now`,
// and `finished()`, which counts into `*finished`.
void install_slice_probes(ModVm& vm, const int* tick_now, int* finished) {
  install_cpu(vm);
  ASSERT_TRUE(lua::protect(vm.lua(), [tick_now, finished](lua_State* L) {
                lua::push_function(L, [tick_now](lua_State* L) {
                  lua_pushinteger(L, *tick_now);
                  return 1;
                });
                lua_setglobal(L, "now");
                lua::push_function(L, [finished](lua_State*) {
                  ++*finished;
                  return 0;
                });
                lua_setglobal(L, "finished");
              }).ok());
}

// One tick as the simulation runs it, `now()` answering the tick's number
// (install_slice_probes) and the budget's clock 50 ms on after it; then the
// thread is as if no engine function ran and no entry were open, whatever
// the tick's calls paused inside: a refusal the engine's own work leaves
// reaches nobody. Unless `failures_allowed`, the tick disabled nobody.
void tick_leaving_the_thread_clear(ModVm& vm, int& tick_now, const std::string& what, bool failures_allowed = false) {
  ++tick_now;
  vm.begin_tick();
  auto ran = vm.run_on_tick(1);
  ASSERT_TRUE(ran.ok()) << what;
  if (!failures_allowed) {
    EXPECT_TRUE(ran->empty()) << what << " " << tick_now;
  }
  testing::TestBudgetClock::advance(milliseconds(50));
  EXPECT_EQ(lua::State::of(vm.lua()).host_calls, 0) << what << " " << tick_now;
  EXPECT_EQ(LedgerEntry::running_ledger(), nullptr) << what << " " << tick_now;
  EXPECT_FALSE(lua::defer_refusal("nobody hears this")) << what << " " << tick_now;
}

// A call still running when the tick's time for mods is spent pauses and goes
// on in the next tick, where it stopped: its locals, its pcall and its own
// coroutine carry across the pause, while to its code its thread is still the
// main thread. Inside a library function that calls back into Lua (a sort's
// comparator, a `gsub` replacement, an `__index` that `table.concat`
// reaches) it pauses too, and the library call goes on where it stopped;
// so it does inside another mod's export. Its mod's next calls wait while it
// is paused and are handed the ticks they waited; the other mods tick on. An
// error after a pause disables its mod; a stop or a disabling drops the
// paused call, and the mod's next call begins afresh.
TEST(TickHookRunners, ACallPastTheTicksTimeGoesOnInALaterTick) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  vm.watch_stop(stop);
  int tick_now = 0;
  int finished = 0;
  install_slice_probes(vm, &tick_now, &finished);
  const std::string work = kWork;
  testing::declare_deps(vm, "m", {"lib"});
  load(vm, "lib", work + "game.export({slow = function(ms) local from = now() work(ms) return now() - from end})");
  load(vm, "m", work + R"(
    local lib = game.exports('lib')
    calls, given, seen = 0, {}, {}
    local co = coroutine.create(function() for i = 1, 3 do coroutine.yield(i) end end)
    game.register_on_tick(function(n)
      calls = calls + 1
      given[#given + 1] = n
      if calls > 1 then return end
      local from = now()
      local running, main = coroutine.running()
      seen.main = main and not coroutine.isyieldable()
      seen.yield = select(2, pcall(coroutine.yield))
      local _, first = coroutine.resume(co)
      local ok, err = pcall(function() work(80) error('inner') end)
      seen.pcall = not ok and tostring(err):find('inner') ~= nil
      local _, second = coroutine.resume(co)
      seen.co = first == 1 and second == 2
      local t = {}
      for i = 1, 40 do t[i] = (i * 7) % 40 end
      local sorted_from, sorted_to
      table.sort(t, function(a, b)
        sorted_from = sorted_from or now()
        work(1)
        sorted_to = now()
        return a < b
      end)
      seen.sort = sorted_to > sorted_from
      for i = 1, 39 do seen.sort = seen.sort and t[i] < t[i + 1] end
      local replaced_from, replaced_to
      local replaced = string.gsub(string.rep('a', 60), 'a', function()
        replaced_from = replaced_from or now()
        work(1)
        replaced_to = now()
        return 'b'
      end)
      seen.gsub = replaced_to > replaced_from and replaced == string.rep('b', 60)
      local read_from = now()
      local joined = table.concat(setmetatable({}, {__index = function(_, i) work(1) return tostring(i % 10) end}), '', 1, 60)
      seen.concat = now() > read_from and joined == string.rep('1234567890', 6)
      seen.export_ticks = lib.slow(60)
      seen.span = now() - from
    end)
  )");
  load(vm, "late", work + "failed = 0 game.register_on_tick(function() work(70) error('late failure') end)");
  // All its work inside its own coroutines, made by wrap or by create and
  // one inside the other: it pauses there too, and goes on inside them, what
  // they give and take unchanged. While it is paused, another entry of the
  // mod cannot resume or close the coroutines it paused in.
  load(vm, "own", work + R"(
    spans, given, refused = {}, {}, {}
    game.register_on_tick(function()
      if #spans > 0 then return end
      local from = now()
      local inner, again, done
      local co = coroutine.wrap(function() work(50) inner = now() coroutine.yield() again = now() work(50) done = now() end)
      co() co()
      local outer = coroutine.create(function(a)
        local nested = coroutine.create(function(b)
          held = coroutine.running()
          work(60)
          local c = coroutine.yield(b + 1)
          work(40)
          return c * 2
        end)
        held_outer = coroutine.running()
        local _, got = coroutine.resume(nested, a + 1)
        local _, last = coroutine.resume(nested, got + 1)
        return last
      end)
      local ok, result = coroutine.resume(outer, 1)
      given.result = ok and result
      spans[#spans + 1] = (inner - from) .. ' ' .. (done - again) .. ' ' .. (now() - from)
    end)
    function poke()
      if held == nil then return 'none' end
      local _, why = coroutine.resume(held)
      local closed, why_close = coroutine.close(held_outer)
      return tostring(why) .. ' / ' .. tostring(closed) .. ' ' .. tostring(why_close) .. ' / ' .. coroutine.status(held)
    end
  )");
  // Another mod's export called in a loop past the tick's time: the call
  // pauses inside the calls, and each returns what it counted.
  testing::declare_deps(vm, "caller", {"lib"});
  load(vm, "caller", R"(
    local lib = game.exports('lib')
    inside, span = 0, 0
    game.register_on_tick(function()
      if span > 0 then return end
      local from = now()
      for _ = 1, 80 do inside = inside + lib.slow(1) end
      span = now() - from
    end)
  )");
  load(vm, "quiet", "ticks = 0 game.register_on_tick(function(n) ticks = ticks + n end)");
  const auto run = [&](int count) {
    for (int tick = 0; tick < count; ++tick) {
      ++tick_now;
      vm.begin_tick();
      ASSERT_TRUE(vm.run_on_tick(1).ok());
      testing::TestBudgetClock::advance(milliseconds(50));
    }
  };
  // Once it is paused inside its nested coroutines, they stay its own.
  int ticks = 0;
  for (; ticks < 40 && eval_ok(vm, "own", "return tostring(held ~= nil and #spans == 0)") != "true"; ++ticks) run(1);
  ASSERT_LT(ticks, 40);
  EXPECT_EQ(eval_ok(vm, "own", "return poke()"),
            "cannot resume a coroutine while the call it runs in is paused / false "
            "cannot resume a coroutine while the call it runs in is paused / suspended");
  run(60 - ticks);
  EXPECT_EQ(eval_ok(vm, "m", "return tostring(seen.main)"), "true");
  EXPECT_EQ(eval_ok(vm, "m", "return seen.yield"), "attempt to yield from outside a coroutine");
  EXPECT_EQ(eval_ok(vm, "m", "return tostring(seen.pcall)"), "true");
  EXPECT_EQ(eval_ok(vm, "m", "return tostring(seen.co)"), "true");
  for (const char* paused_inside : {"sort", "gsub", "concat"}) {
    EXPECT_EQ(eval_ok(vm, "m", std::string("return tostring(seen.") + paused_inside + ")"), "true") << paused_inside;
  }
  EXPECT_GE(std::stoi(eval_ok(vm, "m", "return seen.export_ticks")), 2);
  // Some 500 ms of work at 30 ms a tick.
  EXPECT_GE(std::stoi(eval_ok(vm, "m", "return seen.span")), 10);
  // The call it made next waited, and was handed the ticks.
  EXPECT_EQ(eval_ok(vm, "m", "return given[1]"), "1");
  EXPECT_EQ(eval_ok(vm, "m", "return tostring(given[2] > seen.span)"), "true");
  EXPECT_EQ(eval_ok(vm, "quiet", "return ticks"), "60");
  // 50 ms, 50 ms and then 100 ms more inside coroutines: none of it in one tick.
  const std::string spans = eval_ok(vm, "own", "return spans[1]");
  int inner = 0, after = 0, whole = 0;
  ASSERT_EQ(std::sscanf(spans.c_str(), "%d %d %d", &inner, &after, &whole), 3) << spans;
  EXPECT_GE(inner, 1) << spans;
  EXPECT_GE(after, 1) << spans;
  EXPECT_GE(whole, 4) << spans;
  EXPECT_EQ(eval_ok(vm, "own", "return given.result"), "8");
  EXPECT_GE(std::stoi(eval_ok(vm, "caller", "return inside")), 1);
  EXPECT_EQ(eval_ok(vm, "caller", "return inside"), eval_ok(vm, "caller", "return span"));
  auto reasons = vm.disabled_mods()->entries();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0].id, "late");
  EXPECT_NE(reasons[0].reason.find("late failure"), std::string::npos) << reasons[0].reason;

  // A paused call a stop drops is not gone on with, where it gave back in
  // Lua as inside a sort's comparator; the next call begins afresh.
  const std::pair<const char*, const char*> dropped[] = {
      {"again", "work(100) finished()"},
      {"again_sorting", "table.sort({2, 1}, function(a, b) work(100) finished() return a < b end)"},
  };
  for (const auto& [id, body] : dropped) {
    load(vm, id, work + "calls = 0 game.register_on_tick(function() calls = calls + 1 " + body + " end)");
    run(1);
    EXPECT_EQ(eval_ok(vm, id, "return calls"), "1") << id;
    stop->store(true);
    run(1);
    stop->store(false);
    run(1);
    EXPECT_EQ(eval_ok(vm, id, "return calls"), "2") << id;
    EXPECT_EQ(finished, 0) << id;
    // A mod disabled while paused is not gone on with.
    vm.disabled_mods()->disable(id, "disabled by the test");
    run(10);
    EXPECT_EQ(finished, 0) << id;
  }
  // The dropped calls' coroutines are collected with nothing of theirs run.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); }).ok());
  EXPECT_EQ(finished, 0);
}


// A call paused inside a library call holds the stack under it meanwhile:
// that is its mod's memory, given back when the call ends, and a mod that
// may not hold it fails as at a refused allocation. Deeper than the bound it
// does not pause: what a paused call holds stays within it.
TEST(TickHookRunners, ACallPausedInsideALibraryCallHoldsItsStackOnItsModsMemory) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  install_cpu(vm);
  const std::string sorting = kWork + std::string(R"(
    calls, done = 0, false
    local function nest(depth)
      if depth == 0 then work(120) return end
      table.sort({2, 1}, function(a, b) nest(depth - 1) return a < b end)
    end
    -- Each level a format's buffer deep.
    local function nest_formats(depth)
      if depth == 0 then work(120) return 'x' end
      return string.format('%s', setmetatable({}, {__tostring = function() return nest_formats(depth - 1) end}))
    end
    game.register_on_tick(function()
      calls = calls + 1
      if calls == 1 then NEST(DEPTH) done = true end
    end)
  )");
  const auto with_depth = [&](int depth, const std::string& nest = "nest") {
    std::string text = sorting;
    text.replace(text.find("DEPTH"), 5, std::to_string(depth));
    text.replace(text.find("NEST"), 4, nest);
    return text;
  };
  load(vm, "shallow", with_depth(1));
  load(vm, "deep", with_depth(190, "nest_formats"));
  const auto tick = [&] {
    vm.begin_tick();
    ASSERT_TRUE(vm.run_on_tick(1).ok());
    testing::TestBudgetClock::advance(milliseconds(50));
  };
  const size_t shallow_before = vm.memory_held_by("shallow");
  const size_t deep_before = vm.memory_held_by("deep");
  size_t shallow_most = 0, deep_most = 0;
  for (int i = 0; i < 40; ++i) {
    tick();
    shallow_most = std::max(shallow_most, vm.memory_held_by("shallow") - std::min(shallow_before, vm.memory_held_by("shallow")));
    deep_most = std::max(deep_most, vm.memory_held_by("deep") - std::min(deep_before, vm.memory_held_by("deep")));
  }
  EXPECT_EQ(eval_ok(vm, "shallow", "return tostring(done)"), "true");
  EXPECT_EQ(eval_ok(vm, "deep", "return tostring(done)"), "true");
  // Paused inside its sort, its stack was its own, and is given back.
  EXPECT_GE(shallow_most, size_t{32 * 1024});
  EXPECT_LT(vm.memory_held_by("shallow"), shallow_before + 16 * 1024);
  EXPECT_LE(deep_most, kMostPausedStackBytes + 64 * 1024);
  EXPECT_TRUE(vm.disabled_mods()->entries().empty());

  // Once it is paused, its mod may hold no more: its next pause is refused.
  // (It holds more than its share of the limit: the refusal falls on it.)
  load(vm, "refused", "hoard = string.rep('x', 8 << 20) " + with_depth(1));
  tick();
  ASSERT_EQ(eval_ok(vm, "refused", "return calls"), "1");
  ASSERT_EQ(eval_ok(vm, "refused", "return tostring(done)"), "false");
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); }).ok());
  vm.state().set_memory_limit(vm.state().memory_used() - 16 * 1024);
  for (int i = 0; i < 10 && vm.disabled_mods()->entries().empty(); ++i) tick();
  vm.state().set_memory_limit(ModVm::kServerMemoryLimit);
  EXPECT_EQ(eval_ok(vm, "refused", "return tostring(done)"), "false");
  const auto disabled = vm.disabled_mods()->entries();
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled[0].id, "refused");
  EXPECT_NE(disabled[0].reason.find("exceeded the script memory limit"), std::string::npos) << disabled[0].reason;
}

// A call paused inside a library call that calls back into Lua meets, when
// it goes on, whatever happened meanwhile: the table it sorts emptied by
// another of its mod's hooks, the replacement table of its `gsub` changed, a
// full collection that shrank its coroutine's grown stack. What it then
// does may be odd, but it is a Lua error at worst, which a `pcall` of its
// own catches; so is an error raised after the pause, through a `__close`
// handler that pauses too. It pauses at the bottom of sixty nested library
// calls of every kind as at the top, and never inside an engine
// function that runs Lua (`print` reaching a `__tostring`). A stop drops a
// call paused deep inside with nothing it left to close run.
TEST(TickHookRunners, ACallPausedInsideALibraryCallGoesOnSafelyWhateverHappenedMeanwhile) {
  // `level(d, bottom)` nests d library calls, each of which calls back into
  // Lua for the next: a sort's comparator, a `gsub` replacement function and
  // table, an `__index` under `table.concat`, a `pcall`, a `__tostring`
  // under `string.format`.
  const std::string nest = R"(
    local function level(d, bottom)
      if d == 0 then return bottom() end
      local k = d % 6
      if k == 0 then
        local r
        table.sort({2, 1}, function(a, b) r = r or level(d - 1, bottom) return a < b end)
        return r
      elseif k == 1 then
        local r
        string.gsub('x', 'x', function() r = level(d - 1, bottom) return 'y' end)
        return r
      elseif k == 2 then
        return table.concat(setmetatable({}, {__index = function() return level(d - 1, bottom) end}), '', 1, 1)
      elseif k == 3 then
        local ok, r = pcall(level, d - 1, bottom)
        if not ok then error(r, 0) end
        return r
      elseif k == 4 then
        return string.format('%s', setmetatable({}, {__tostring = function() return level(d - 1, bottom) end}))
      end
      return (string.gsub('x', 'x', setmetatable({}, {__index = function() return level(d - 1, bottom) end})))
    end
  )";
  struct Case {
    const char* what;
    // The tick's work, `state` set to what it came to.
    std::string work;
    // Between its first tick and the next: a chat line its mod hears, or a stop.
    const char* meanwhile;
    const char* came_to;
  };
  const Case cases[] = {
      {"a sort whose table another hook empties",
       "t = {} for i = 1, 60 do t[i] = (i * 7) % 60 end "
       "local ok, err = pcall(table.sort, t, function(a, b) work(1) return a < b end) "
       "state = tostring(ok) .. ' ' .. tostring(err)",
       "for k in pairs(t) do t[k] = nil end", "false m/init.lua:24: attempt to compare nil with number"},
      {"a gsub whose replacement table another hook changes",
       "repl = setmetatable({}, {__index = function(_, k) work(1) return k:upper() end}) "
       "local ok, r = pcall(string.gsub, string.rep('ab', 60), '%w', repl) "
       "state = tostring(ok) .. ' ' .. tostring(r)",
       "local m = {} for _ = 1, 1000 do m = setmetatable({}, {__index = m}) end setmetatable(repl, {__index = m}) "
       "repl.b = {}",
       "false invalid replacement value (a table)"},
      {"an error after the pause, through a __close handler that pauses",
       "local n, t = 0, {} for i = 1, 60 do t[i] = (i * 7) % 60 end "
       "local ok, err = pcall(table.sort, t, function(a, b) n = n + 1 work(1) if n > 50 then "
       "local guard <close> = setmetatable({}, {__close = function(_, e) work(40) error('close: ' .. e, 0) end}) "
       "error('compared', 0) end return a < b end) "
       "state = tostring(ok) .. ' ' .. tostring(err)",
       "", "false close: compared"},
      {"a collection that shrinks the stack a comparator grew",
       "local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end "
       "local total, t = 0, {} for i = 1, 60 do t[i] = (i * 7) % 60 end "
       "table.sort(t, function(a, b) if total == 0 then total = deep(20000) end work(1) return a < b end) "
       "state = 'sorted ' .. total .. ' ' .. deep(20000)",
       "collectgarbage('collect')", "sorted 20000 20000"},
      {"the bottom of sixty nested library calls",
       "local ok, r = pcall(level, 60, function() local from = now() work(80) return tostring(now() > from) end) "
       "state = tostring(ok) .. ' ' .. tostring(r)",
       "", "true true"},
      {"print reaching a __tostring",
       "work(40) local span "
       "print(setmetatable({}, {__tostring = function() local from = now() work(40) "
       "table.sort({3, 2, 1}, function(a, b) work(10) return a < b end) span = now() - from return 'x' end})) "
       "state = 'printed ' .. span",
       "", "printed 0"},
      {"a stop while paused deep, with values to close on the way",
       "local ok = pcall(level, 60, function() local g <close> = setmetatable({}, {__close = finished}) "
       "work(80) return 'x' end) "
       "state = 'ended'",
       "stop", "running"},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    vm.watch_stop(stop);
    const bool stopping = std::string_view(c.meanwhile) == "stop";
    int tick_now = 0;
    int finished = 0;
    install_slice_probes(vm, &tick_now, &finished);
    load(vm, "m", kWork + nest +
                      "state = 'idle' game.register_on_tick(function() if state ~= 'idle' then return end "
                      "state = 'running' " + c.work + " end) "
                      "game.register_on_chat(function() " + (stopping ? "" : c.meanwhile) + " end)");
    const auto tick = [&] {
      ++tick_now;
      vm.begin_tick();
      auto ran = vm.run_on_tick(1);
      ASSERT_TRUE(ran.ok()) << c.what;
      EXPECT_TRUE(ran->empty()) << c.what;
      testing::TestBudgetClock::advance(milliseconds(50));
    };
    tick();
    EXPECT_EQ(eval_ok(vm, "m", "return state"), "running") << c.what;
    if (stopping) {
      stop->store(true);
      tick();
      stop->store(false);
    } else {
      EXPECT_TRUE(vm.run_on_chat(ChatLine{uuid(1), "meanwhile"}).failures.empty()) << c.what;
    }
    for (int ticks = 0; ticks < 40 && eval_ok(vm, "m", "return state") == "running"; ++ticks) tick();
    ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); }).ok());
    EXPECT_EQ(eval_ok(vm, "m", "return state"), c.came_to) << c.what;
    EXPECT_EQ(finished, 0) << c.what;
  }
}

// A call paused inside another mod's export, even several exports deep (a
// library's callback that calls the library again), charges each mod its
// own part of the work across the pause, the library its loop and the
// caller its callbacks. While it waits, the thread is as if no engine
// function ran: another mod calls the same library and may pause itself,
// no ledger entry is left open, and a refusal the engine's own work leaves
// reaches nobody. A call dropped while paused there (its mod disabled)
// leaves the same, and holds nothing (the sanitizer's leak check).
TEST(TickHookRunners, ACallPausedInsideAnotherModsExportChargesEachModItsPart) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  int tick_now = 0;
  int finished = 0;
  install_slice_probes(vm, &tick_now, &finished);
  const std::string work = kWork;
  load(vm, "lib", work +
                      "game.export({map = function(list, f) local out = {} "
                      "for i, v in ipairs(list) do work(2) out[i] = f(v) end return out end})");
  // Twenty items, each through the library twice: 80 ms of the library's
  // and 60 ms of the callbacks'.
  const std::string mapping = work + R"(
    local lib = game.exports('lib')
    local list = {} for i = 1, 20 do list[i] = i end
    calls, sum, span, from = 0, 0, 0, 0
    game.register_on_tick(function()
      calls = calls + 1
      if calls > 1 then return end
      from = now()
      local out = lib.map(list, function(v) return lib.map({v}, function(w) work(3) return w * 2 end)[1] end)
      for _, v in ipairs(out) do sum = sum + v end
      span = now() - from
    end)
  )";
  const std::string dropped = "a_mod_whose_id_is_longer_than_a_short_string";
  for (const std::string& mod : {std::string("caller"), dropped}) {
    testing::declare_deps(vm, mod, {"lib"});
    load(vm, mod, mapping);
  }
  testing::declare_deps(vm, "near", {"lib"});
  load(vm, "near", work + "local lib = game.exports('lib') calls, ok, at = 0, true, {} "
                          "function ran_between(a, b) for _, t in ipairs(at) do "
                          "if t > a and t < b then return 'yes' end end return 'no' end "
                          "game.register_on_tick(function() calls = calls + 1 at[calls] = now() "
                          "ok = ok and lib.map({calls}, function(v) work(1) return v end)[1] == calls end)");
  const auto tick = [&] { tick_leaving_the_thread_clear(vm, tick_now, "export"); };
  tick();
  tick();
  ASSERT_EQ(eval_ok(vm, dropped, "return span"), "0");
  vm.disabled_mods()->disable(dropped, "for the test");
  vm.release_disabled_mods_now();
  for (int ticks = 0; ticks < 40 && eval_ok(vm, "caller", "return span") == "0"; ++ticks) tick();
  const std::string ended = std::to_string(tick_now);
  tick();
  EXPECT_EQ(eval_ok(vm, "caller", "return sum"), "420");
  EXPECT_GE(std::stoi(eval_ok(vm, "caller", "return span")), 3);
  EXPECT_EQ(eval_ok(vm, "near", "return tostring(ok)"), "true");
  const int near_calls = std::stoi(eval_ok(vm, "near", "return calls"));
  // It called the library while the caller was paused inside.
  EXPECT_EQ(eval_ok(vm, "near", "return ran_between(" + eval_ok(vm, "caller", "return from") + ", " + ended + ")"),
            "yes");
  EXPECT_EQ(vm.ledger()->spent("caller", EntryKind::Tick), milliseconds(60));
  EXPECT_EQ(vm.ledger()->spent("near", EntryKind::Tick), milliseconds(near_calls));
  // The dropped call's part until its mod was disabled is in the library's
  // time too: at most its 80 ms.
  const auto lib_spent = vm.ledger()->spent("lib", EntryKind::Tick);
  EXPECT_GE(lib_spent, milliseconds(80 + 2 * near_calls));
  EXPECT_LT(lib_spent, milliseconds(160 + 2 * near_calls));
  EXPECT_EQ(vm.disabled_mods()->entries().size(), 1u);
  EXPECT_EQ(finished, 0);
}

// A call paused inside another mod's export meets, when it goes on, whatever
// happened meanwhile, and ends as it would have without the pause: the
// library disabled (its code then runs on to its end, and the caller keeps
// working), its own hook changing what the paused code reads, an error or
// an overrun in the library's code after the pause (the library answers
// for its overrun, the caller for an error it leaves uncaught), the library
// disabled at the pause for its share of the tick. Reached through an
// `__index` of an exported table, or inside a `pcall` in the library, it
// pauses; inside the caller's or the library's own coroutine, or inside a
// `game` function's callback, it runs on. A stop or its mod's disabling
// drops it several exports deep with nothing it left to close run. After
// every tick the thread is as if no engine function ran.
TEST(TickHookRunners, ACallPausedInsideAnotherModsExportGoesOnSafelyWhateverHappenedMeanwhile) {
  const std::string lib = std::string(kWork) + R"(
    heard = 0
    local function span_of(f, ...) local from = now() f(...) return now() - from end
    game.export({
      slow = function(ms) return span_of(work, ms) end,
      call = function(f, ...) return f(...) end,
      fail_after = function(ms) work(ms) error('the library broke', 0) end,
      close_fails = function(ms)
        local g <close> = setmetatable({}, {__close = function() work(ms) end})
        error('the library broke', 0)
      end,
      keep = function(f) kept = f end,
      spin_after = function(ms) work(ms) while true do end end,
      protected = function(ms)
        local from = now()
        local ok, err = pcall(function() work(ms) error('caught inside', 0) end)
        return ok, err, now() > from
      end,
      heard_meanwhile = function(ms) local before = heard work(ms) return heard - before end,
      in_own_coroutine = function(ms) return coroutine.wrap(function() return span_of(work, ms) end)() end,
      printing = function(ms)
        local span
        print(setmetatable({}, {__tostring = function() span = span_of(work, ms) return '' end}))
        return span
      end,
      read = setmetatable({}, {__index = setmetatable({}, {__index = function(_, k) return k .. ' ' .. tostring(span_of(work, 60) > 0) end})}),
    })
    game.register_on_chat(function() heard = heard + 1 end)
    game.register_on_tick(function() if kept then local f = kept kept = nil f() end end)
  )";
  // Several exports deep: the caller's callback through the library, twice.
  const std::string deep =
      "lib.call(function() return lib.call(function() "
      "local g <close> = setmetatable({}, {__close = finished}) return lib.slow(100) end) end)";
  struct Case {
    const char* what;
    // The caller's tick's work, recorded with `record(...)`.
    std::string work;
    // Between its first tick and the next: "chat" (the library hears a chat
    // line), "lib" or "caller" (that mod is disabled), "stop", or nothing.
    std::string_view meanwhile;
    std::string came_to;
    // The mods disabled, and the words that say why the first one was.
    std::vector<std::string> disabled;
    std::string_view why = "";
    // A mod that spent nearly its share of the tick before.
    std::string_view spent_before = "";
  };
  const Case cases[] = {
      {"the library disabled meanwhile", "record('spent ' .. tostring(lib.slow(100) > 0))", "lib", "spent true",
       {"lib"}},
      {"the library's own hook meanwhile", "record('heard ' .. lib.heard_meanwhile(100))", "chat", "heard 1", {}},
      {"an error in the library after the pause, caught",
       "local ok, err = pcall(lib.fail_after, 60) record(tostring(ok) .. ' ' .. tostring(err))", "", "false the library broke",
       {}},
      {"an error in the library after the pause, uncaught", "record('calling') lib.fail_after(60) record('after')", "",
       "calling", {"caller"}, "the library broke"},
      {"an overrun in the library after the pause", "record('calling') local ok = pcall(lib.spin_after, 60) record('after')",
       "", "calling", {"lib"}, "exceeded its instruction budget"},
      {"the library over its share at the pause", "record('spent ' .. tostring(lib.slow(200) > 0))", "", "spent true",
       {"lib"}, "more than its share of the tick", "lib"},
      {"the library over its share at the pause, overrunning after it",
       "record('calling') local ok = pcall(lib.spin_after, 200) record('after')", "", "calling", {"lib"},
       "more than its share of the tick", "lib"},
      {"the caller over its share at the pause, in its callback",
       "record('calling') lib.call(function() work(200) end) record('after')", "", "calling", {"caller"},
       "more than its share of the tick", "caller"},
      {"an error in the library unwinding through a __close that pauses",
       "local from = now() local ok, err = pcall(lib.close_fails, 60) "
       "record(tostring(ok) .. ' ' .. err .. ' ' .. tostring(now() > from))",
       "", "false the library broke true", {}},
      {"a callback the library keeps, paused in the library's own tick",
       "lib.keep(function() local from = now() work(100) record('kept ' .. tostring(now() > from)) end)", "",
       "kept true", {}},
      {"inside a pcall inside the export",
       "local ok, err, paused = lib.protected(60) record(tostring(ok) .. ' ' .. err .. ' ' .. tostring(paused))", "",
       "false caught inside true", {}},
      {"through the __index of an exported table", "record(lib.read.key)", "", "key true", {}},
      {"inside the caller's own coroutine",
       "record('span ' .. coroutine.wrap(function() return lib.slow(100) end)())", "", "span 0", {}},
      {"inside the library's own coroutine", "record('span ' .. lib.in_own_coroutine(100))", "", "span 0", {}},
      {"inside a game function's callback", "record('span ' .. lib.printing(100))", "", "span 0", {}},
      {"a stop several exports deep", "record('calling') " + deep + " record('after')", "stop", "calling", {}},
      {"the caller disabled several exports deep", "record('calling') " + deep + " record('after')", "caller",
       "calling", {"caller"}},
  };
  for (const Case& c : cases) {
    testing::TestBudgetClock clock;
    ModVm vm = new_vm(ModVm::kServerBudget);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    vm.watch_stop(stop);
    int tick_now = 0;
    int finished = 0;
    install_slice_probes(vm, &tick_now, &finished);
    std::string recorded;
    ASSERT_TRUE(lua::protect(vm.lua(), [&recorded](lua_State* L) {
                  lua::push_function(L, [&recorded](lua_State* L) {
                    recorded = lua::check_string(L, 1);
                    return 0;
                  });
                  lua_setglobal(L, "record");
                }).ok());
    load(vm, "lib", lib);
    const std::string caller = "a_caller_whose_id_is_longer_than_a_short_string";
    testing::declare_deps(vm, caller, {"lib"});
    load(vm, caller, kWork + std::string("local lib = game.exports('lib') local called = false "
                                         "game.register_on_tick(function() if called then return end called = true ") +
                         c.work + " end)");
    if (!c.spent_before.empty()) {
      const std::string spender = c.spent_before == "lib" ? "lib" : caller;
      ASSERT_FALSE(vm.ledger()->charge(spender, EntryKind::Tick, milliseconds(2480), "on_tick"));
    }
    log::Capture capture;
    const auto tick = [&] { tick_leaving_the_thread_clear(vm, tick_now, c.what, true); };
    tick();
    if (c.meanwhile == "stop") {
      stop->store(true);
      tick();
      stop->store(false);
    } else if (c.meanwhile == "chat") {
      EXPECT_TRUE(vm.run_on_chat(ChatLine{uuid(1), "meanwhile"}).failures.empty()) << c.what;
    } else if (c.meanwhile == "lib") {
      vm.disabled_mods()->disable("lib", "for the test");
    } else if (c.meanwhile == "caller") {
      vm.disabled_mods()->disable(caller, "for the test");
    }
    for (int ticks = 0; ticks < 40; ++ticks) tick();
    ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); }).ok());
    EXPECT_EQ(recorded, c.came_to) << c.what;
    EXPECT_EQ(finished, 0) << c.what;
    std::vector<std::string> disabled;
    const auto entries = vm.disabled_mods()->entries();
    for (const auto& entry : entries) disabled.push_back(entry.id == caller ? "caller" : entry.id);
    EXPECT_EQ(disabled, c.disabled) << c.what;
    if (!c.why.empty() && !entries.empty()) {
      EXPECT_NE(entries[0].reason.find(c.why), std::string::npos) << c.what << ": " << entries[0].reason;
    }
    // A mod disabled inside a crossing is the one whose code ran there.
    for (const log::Event& line : capture.with_message("disabling mod after a failure in a function it exported")) {
      const bool lib_blamed = line.field("mod_id") == "lib";
      EXPECT_EQ(line.field("caller"), lib_blamed ? caller : "lib") << c.what;
      EXPECT_EQ(c.disabled, std::vector<std::string>{lib_blamed ? "lib" : "caller"}) << c.what;
    }
  }
}

// An overrun inside another mod's export after the call paused there is
// blamed as it would be were the call run whole: on the mod whose code spent
// most of the count, or, at the deadline, most of the time the call held the
// thread. The ticks the call waited between its slices, before the export
// and inside it, are nobody's.
TEST(TickHookRunners, AnOverrunAfterAPauseInsideAnExportIsBlamedAsInAWholeCall) {
  struct Case {
    const char* what;
    // The caller's code before the call, and the library's export: its
    // work, then what overruns.
    std::string before;
    std::string lib_work;
    std::string lib_then;
    // The mods disabled, then those whose stop by the deadline was counted.
    std::string blamed;
  };
  const Case cases[] = {
      {"the caller held the thread the most", "late(1500)", "work(600)", "late(600) while true do end",
       "/ caller"},
      {"the library held the thread the most", "late(600)", "work(600)", "late(1500) while true do end",
       "/ lib"},
      {"the caller ran the most of the count", "for _ = 1, 12000000 do end", "work(300)", "while true do end",
       "caller /"},
      {"the library ran the most of the count", "for _ = 1, 2000000 do end", "work(300)", "while true do end",
       "lib /"},
  };
  for (const Case& c : cases) {
    for (const bool in_slices : {false, true}) {
      const std::string what = std::string(c.what) + (in_slices ? " in slices" : " whole");
      testing::TestBudgetClock clock;
      ModVm vm = new_vm(ModVm::kServerBudget);
      int tick_now = 0;
      int finished = 0;
      install_slice_probes(vm, &tick_now, &finished);
      std::string paused;
      ASSERT_TRUE(lua::protect(vm.lua(), [&paused](lua_State* L) {
                    lua::push_function(L, [](lua_State* L) {
                      testing::TestBudgetClock::advance(milliseconds(luaL_checkinteger(L, 1)));
                      return 0;
                    });
                    lua_setglobal(L, "late");
                    lua::push_function(L, [&paused](lua_State* L) {
                      paused += lua::check_string(L, 1);
                      return 0;
                    });
                    lua_setglobal(L, "record");
                  }).ok());
      load(vm, "lib", kWork + std::string("game.export({f = function() local from = now() ") + c.lib_work +
                          " record(' ' .. tostring(now() > from)) " + c.lib_then + " end})");
      testing::declare_deps(vm, "caller", {"lib"});
      load(vm, "caller", kWork + std::string("local lib = game.exports('lib') local called = false "
                                             "game.register_on_tick(function() if called then return end called = true "
                                             "local from = now() ") +
                             c.before + " for _ = 1, 10000 do end record(tostring(now() > from)) lib.f() end)");
      log::Capture capture;
      for (int tick = 0; tick < 40; ++tick) {
        ++tick_now;
        if (in_slices) vm.begin_tick();
        ASSERT_TRUE(vm.run_on_tick(1).ok()) << what;
        testing::TestBudgetClock::advance(milliseconds(50));
      }
      // Paused inside the call, or not at all; before it where it held the
      // thread for long.
      const bool held = c.before.starts_with("late");
      EXPECT_EQ(paused, in_slices ? (held ? "true true" : "false true") : "false false") << what;
      std::string blamed;
      for (const auto& entry : vm.disabled_mods()->entries()) blamed += entry.id + " ";
      blamed += "/";
      for (const log::Event& line : capture.events()) {
        if (line.message.find("at its deadline") != std::string::npos) blamed += " " + *line.field("mod_id");
      }
      EXPECT_EQ(blamed, c.blamed) << what;
    }
  }
}

// A chain of calls through exports, each library calling back into its
// caller, still meets its bound at the same depth after it paused deep
// inside and came back up: the nesting it counts goes on with the call.
// (Paused at the bottom of the bound, it may hold more stack than a pause
// may keep: it then pauses on its way back up, still inside the chain.)
TEST(TickHookRunners, AChainOfExportsPausedDeepInsideStillMeetsItsBound) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  int tick_now = 0;
  int finished = 0;
  install_slice_probes(vm, &tick_now, &finished);
  std::string recorded;
  ASSERT_TRUE(lua::protect(vm.lua(), [&recorded](lua_State* L) {
                lua::push_function(L, [&recorded](lua_State* L) {
                  recorded += lua::check_string(L, 1);
                  return 0;
                });
                lua_setglobal(L, "record");
              }).ok());
  load(vm, "lib", "game.export({pass = function(f, ...) return f(...) end})");
  testing::declare_deps(vm, "caller", {"lib"});
  // Each level two crossings: into the library and back into the caller.
  load(vm, "caller", kWork + std::string(R"(
    local lib = game.exports('lib')
    local called = false
    local function down(depth, pause_at)
      if pause_at < 0 then record(' ' .. depth) end
      if depth == pause_at then
        local from = now()
        work(100)
        if depth == 40 then record(depth .. ' ' .. tostring(now() > from) .. ',') end
        return
      end
      return lib.pass(down, depth + 2, pause_at)
    end
    game.register_on_tick(function()
      if called then return end
      called = true
      for _, at in ipairs{40, 62} do down(0, at) end
      down(0, -1)
    end)
  )"));
  for (int tick = 0; tick < 40; ++tick) {
    ++tick_now;
    vm.begin_tick();
    ASSERT_TRUE(vm.run_on_tick(1).ok());
    testing::TestBudgetClock::advance(milliseconds(50));
  }
  std::string descent;
  for (int depth = 0; depth <= kMostNestedExports; depth += 2) descent += " " + std::to_string(depth);
  EXPECT_EQ(recorded, "40 true," + descent);
  const auto entries = vm.disabled_mods()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "caller");
  EXPECT_NE(entries[0].reason.find(kNestedExportsText), std::string::npos) << entries[0].reason;
}

// Many mods paused inside the same export at once, while the library's own
// tick goes on between their slices and changes what they read: each call
// goes on with its own locals and callback, and each mod is charged its own
// part, the library its loops and its own tick, each caller its callbacks.
TEST(TickHookRunners, ManyCallsPausedInsideOneExportAtOnceEachGoOnWithTheirOwn) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  int tick_now = 0;
  int finished = 0;
  install_slice_probes(vm, &tick_now, &finished);
  load(vm, "lib", kWork + std::string(R"(
    ticks = 0
    game.register_on_tick(function() ticks = ticks + 1 work(5) end)
    game.export({each = function(n, f)
      local out, from = {}, ticks
      for i = 1, n do work(2) out[i] = f(i) end
      return table.concat(out, ','), ticks > from
    end})
  )"));
  constexpr int kCallers = 4;
  for (int k = 1; k <= kCallers; ++k) {
    const std::string id = "caller" + std::to_string(k);
    testing::declare_deps(vm, id, {"lib"});
    load(vm, id, kWork + std::string("local lib = game.exports('lib') local k = ") + std::to_string(k) + R"(
      got, began, ended = '', 0, 0
      game.register_on_tick(function()
        if began > 0 then return end
        began = now()
        local out, waited = lib.each(40 + k, function(i) work(1) return i * k end)
        got = out .. ' ' .. tostring(waited)
        ended = now()
      end)
    )");
  }
  for (int tick = 0; tick < 60; ++tick) tick_leaving_the_thread_clear(vm, tick_now, "four callers");
  int last_began = 0;
  int first_ended = 1 << 30;
  std::chrono::nanoseconds lib_part{0};
  for (int k = 1; k <= kCallers; ++k) {
    const std::string id = "caller" + std::to_string(k);
    std::string expected;
    for (int i = 1; i <= 40 + k; ++i) {
      if (i > 1) expected += ',';
      expected += std::to_string(i * k);
    }
    EXPECT_EQ(eval_ok(vm, id, "return got"), expected + " true") << id;
    last_began = std::max(last_began, std::stoi(eval_ok(vm, id, "return began")));
    first_ended = std::min(first_ended, std::stoi(eval_ok(vm, id, "return ended")));
    EXPECT_EQ(vm.ledger()->spent(id, EntryKind::Tick), milliseconds(40 + k)) << id;
    lib_part += milliseconds(2 * (40 + k));
  }
  // All of them were paused inside it together.
  EXPECT_LT(last_began, first_ended);
  const int lib_ticks = std::stoi(eval_ok(vm, "lib", "return ticks"));
  EXPECT_EQ(vm.ledger()->spent("lib", EntryKind::Tick), lib_part + milliseconds(5 * lib_ticks));
  EXPECT_TRUE(vm.disabled_mods()->entries().empty());
}

// Every entry a tick makes into mod code shares the tick's one bound, not the
// tickers alone: a hundred mods whose event handlers, random ticks or entity
// steppers each take 40 ms of CPU time cannot hold one tick for 4 s. What can
// wait (a random tick, an entity step) waits once the bound is spent (random
// ticks once half of it is), the steppers owed the time they waited; an
// event whose answer the tick needs is
// still heard by every handler, and the tickers after it wait instead. A stop
// skips what is left of the tick, the player's leaving still heard.
TEST(TickHookRunners, EveryEntryOfATickSharesItsBoundAndAStopSkipsTheRest) {
  constexpr int kMods = 100;
  struct Kind {
    const char* what;
    // One mod's registration, its handler counting its calls in `calls` and
    // adding the entity time it was handed to `handed`.
    const char* handler;
    // Once the bound is spent: every handler is still heard, or the rest are
    // skipped, or they wait and are owed the time.
    enum { Heard, Skipped, Owed } spent;
    std::function<void(ModVm&)> tick;  // the tick's asking of every mod
  };
  const auto place = [](ModVm& vm) {
    (void)vm.run_on_place(PlaceEvent{uuid(1), "overworld", 0, 0, 0, 9, 1, 1, false, std::nullopt});
  };
  const Kind kinds[] = {
      {"placements", "game.register_on_place(function() calls = calls + 1 work(cost) end)", Kind::Heard, place},
      {"chat", "game.register_on_chat(function() calls = calls + 1 work(cost) end)", Kind::Heard,
       [](ModVm& vm) { (void)vm.run_on_chat(ChatLine{uuid(1), "hi"}); }},
      {"random ticks",
       "game.register_block{id = 'b'} game.register_random_tick(game.mod_id .. ':b', function() calls = calls + 1 "
       "work(cost) end)",
       Kind::Skipped,
       [](ModVm& vm) {
         for (const MaterialId material : vm.read_random_ticks()) (void)vm.run_random_ticks(BlockPos{}, material);
       }},
      {"entity steps",
       "game.register_on_entity_step(function(id, dt) calls = calls + 1 handed = handed + dt work(cost) end)", Kind::Owed,
       [](ModVm& vm) {
         const uint64_t entity[] = {7};
         for (const std::string& mod_id : vm.entity_steppers()) ASSERT_TRUE(vm.step_entity(mod_id, entity, 1).ok());
       }},
  };
  // Each call's 20 ms are CPU time, or the budget's clock on a machine too
  // busy to give it the CPU time; or the calls are cheap and a stop comes.
  enum class Spends { Cpu, Clock, Stop };
  for (const Kind& kind : kinds) {
    for (const Spends spends : {Spends::Cpu, Spends::Clock, Spends::Stop}) {
      const bool stop_inside = spends == Spends::Stop;
      const std::string what = std::string(kind.what) + (stop_inside            ? ", a stop inside the tick"
                                                         : spends == Spends::Clock ? ", a busy machine"
                                                                                   : "");
      testing::TestBudgetClock clock;
      ModVm vm = new_vm(ModVm::kServerBudget);
      auto stop = std::make_shared<std::atomic<bool>>(false);
      vm.watch_stop(stop);
      ASSERT_TRUE(lua::protect(vm.lua(), [stop, spends](lua_State* L) {
                    lua_pushinteger(L, spends == Spends::Stop ? 0 : 20);
                    lua_setglobal(L, "cost");
                    if (spends == Spends::Clock) {
                      lua::push_function(L, [](lua_State* L) {
                        testing::TestBudgetClock::advance(milliseconds(luaL_checkinteger(L, 1)));
                        return 0;
                      });
                    } else {
                      lua::push_function(L, [](lua_State* L) {
                        testing::TestBudgetClock::spend_cpu(milliseconds(luaL_checkinteger(L, 1)));
                        return 0;
                      });
                    }
                    lua_setglobal(L, "work");
                    lua::push_function(L, [stop](lua_State*) {
                      stop->store(true);
                      return 0;
                    });
                    lua_setglobal(L, "stop_now");
                  }).ok());
      for (int m = 0; m < kMods; ++m) {
        const std::string id = std::string("m").append(std::to_string(m));
        load(vm, id,
             std::string("calls, handed = 0, 0 ") + kind.handler +
                 (m == 2 && stop_inside ? " game.register_on_player_leave(function() left = true end)" : ""));
        if (m == 2 && stop_inside) {
          eval_ok(vm, id, "local w = work work = function(ms) w(ms) if calls == 1 then stop_now() end end");
        }
      }
      load(vm, "ticker", "ticks = 0 game.register_on_tick(function(n) ticks = ticks + n end)");
      load(vm, "later", "ticks = 0 game.register_on_tick(function(n) ticks = ticks + n end)");
      const auto calls = [&](int m) { return std::stoi(eval_ok(vm, std::string("m").append(std::to_string(m)), "return calls")); };

      vm.begin_tick();
      // The engine's own steps before the mods' are no entry's time.
      testing::TestBudgetClock::advance(milliseconds(400));
      kind.tick(vm);
      ASSERT_TRUE(vm.run_on_tick(1).ok()) << what;
      int asked = 0;
      for (int m = 0; m < kMods; ++m) asked += calls(m);
      if (stop_inside) {
        // The mod that saw the stop was the last asked; its leaving is heard.
        EXPECT_EQ(asked, 3) << what;
        EXPECT_EQ(eval_ok(vm, "ticker", "return ticks"), "0") << what;
        (void)vm.run_on_player_leave(PlayerPresence{uuid(1), "p"});
        EXPECT_EQ(eval_ok(vm, "m2", "return left"), "true") << what;
        continue;
      }
      // Heard by all, or asked until the bound was spent: two calls of 20 ms
      // spend the tick's 30 ms of CPU time, three its 60 ms of the clock.
      // The first ticker has its turn whatever, the other waits. Random
      // ticks, chances, leave half the tick's time to the rest: one call of
      // 20 ms spends their part of the CPU time, two theirs of the clock,
      // and both tickers have their turn.
      const bool halved = kind.spent == Kind::Skipped;
      const int first = spends == Spends::Cpu ? (halved ? 1 : 2) : (halved ? 2 : 3);
      EXPECT_EQ(asked, kind.spent == Kind::Heard ? kMods : first) << what;
      EXPECT_EQ(eval_ok(vm, "ticker", "return ticks"), "1") << what;
      EXPECT_EQ(eval_ok(vm, "later", "return ticks"), halved ? "1" : "0") << what;
      EXPECT_TRUE(vm.disabled_mods()->entries().empty()) << what;
      if (kind.spent == Kind::Owed) {
        // Each tick one more of those that waited has its turn, handed the
        // entity time it waited for in one step.
        for (int tick = 2; tick <= kMods; ++tick) {
          testing::TestBudgetClock::advance(milliseconds(50));
          vm.begin_tick();
          kind.tick(vm);
          ASSERT_TRUE(vm.run_on_tick(1).ok()) << what;
        }
        for (int m = 0; m < kMods; ++m) EXPECT_GE(calls(m), 1) << what << ": m" << m;
        // The last one's turn came once each of the others that waited had
        // had theirs: stepped once, for every tick till then.
        EXPECT_EQ(eval_ok(vm, "m99", "return calls .. ' ' .. handed"), "1 " + std::to_string(kMods + 1 - first))
            << what;
      }
    }
  }
}

// The budget's clock for a test in which each reading is a little later than
// the one before (5 ms), on the budget's clock and on the thread's: work
// measured by the clock costs by how often it looks.
class TickingBudgetClock {
 public:
  TickingBudgetClock() {
    set_budget_clock(&read);
    set_cpu_clock(&read_cpu);
  }
  ~TickingBudgetClock() {
    set_budget_clock(nullptr);
    set_cpu_clock(nullptr);
  }
  TickingBudgetClock(const TickingBudgetClock&) = delete;
  TickingBudgetClock& operator=(const TickingBudgetClock&) = delete;
  static std::chrono::steady_clock::time_point peek() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks_.load()));
  }

 private:
  static std::chrono::steady_clock::time_point read() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks_ += 5'000'000));
  }
  static std::chrono::nanoseconds read_cpu() { return read().time_since_epoch(); }
  static inline std::atomic<int64_t> ticks_{0};
};

// Compiling is one call whose time grows with the square of the `elseif`
// clauses of a chunk. Wherever a mod's source is compiled (load, require,
// its init.lua), the compiler's time is charged as it reads, so such a chunk
// is refused part way, as an overrun of the mod's own count: it is disabled,
// within its deadline.
TEST(TickHookRunners, ACompileThatOutgrowsItsTimeIsRefusedPartWay) {
  const std::string chain = "local x = false if x then " + [] {
    std::string clauses;
    for (int i = 0; i < 20000; ++i) clauses += "elseif x then ";
    return clauses;
  }() + "end";
  testing::TempDir dir;
  dir.write("a/chain.lua", chain);
  constexpr uint32_t kBudget = 1'000'000;
  const std::vector<std::string> ticks = {
      "game.register_on_tick(function() load('local x = false if x then ' .. string.rep('elseif x then ', 20000) .. 'end') end)",
      "game.register_on_tick(function() require('chain') end)",
  };
  for (const std::string& tick : ticks) {
    TickingBudgetClock clock;
    ModVm vm = new_vm(kBudget);
    load(vm, "a", tick, dir.path());
    load(vm, "b", kInnocent);
    const auto start = TickingBudgetClock::peek();
    auto first = vm.run_on_tick(1);
    const auto took = TickingBudgetClock::peek() - start;
    ASSERT_TRUE(first.ok()) << tick;
    ASSERT_EQ(first->size(), 1u) << tick;
    EXPECT_EQ((*first)[0].mod_id, "a");
    EXPECT_EQ((*first)[0].error.kind, ScriptError::Kind::BudgetExceeded) << tick << "\n" << (*first)[0].error.debug();
    EXPECT_LE(took, entry_time_limit(kBudget) + std::chrono::milliseconds(500)) << tick;
    // The tick it filled is handed to the other mod with the next.
    ASSERT_TRUE(vm.run_on_tick(1).ok());
    EXPECT_EQ(eval_ok(vm, "b", "return ticks"), "2");
  }
  // And the mod's own init.lua, within the time a load has.
  TickingBudgetClock clock;
  ModVm vm = new_vm(kBudget);
  const auto start = TickingBudgetClock::peek();
  auto loaded = vm.load_mod("a", chain, dir.path() / "a");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, ScriptError::Kind::BudgetExceeded) << loaded.error().debug();
  EXPECT_LE(TickingBudgetClock::peek() - start, load_time_limit(kBudget) + std::chrono::milliseconds(500));
}

// game.log and print write a few dozen lines of a mod a tick, each cut to a
// kibibyte; the first line past the bound says so, and the rest are dropped.
TEST(TickHookRunners, AModsLogIsBoundedPerTick) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  load(vm, "a",
       "local s = string.rep('x', 64 * 1024) "
       "game.register_on_tick(function() for i = 1, 1000 do game.log(s) end end)");
  load(vm, "c", "game.register_on_tick(function() for i = 1, 100 do print('line', i) end end)");
  load(vm, "b", kInnocent);
  for (int tick = 0; tick < 2; ++tick) {
    log::Capture capture;
    auto ran = vm.run_on_tick(1);
    ASSERT_TRUE(ran.ok());
    EXPECT_TRUE(ran->empty());
    std::map<std::string, size_t> lines, bytes, notes;
    for (const log::Event& e : capture.events()) {
      const std::string mod = e.field("mod_id").value_or("");
      if (e.level == log::Level::Warn) {
        EXPECT_EQ(e.message, "mod log output past its bound of 32 lines or 16384 bytes a tick; its further lines "
                             "this tick are dropped");
        ++notes[mod];
      } else if (e.level == log::Level::Info) {
        ++lines[mod];
        bytes[mod] += e.message.size();
      }
    }
    EXPECT_EQ(lines["a"], 16u) << "64 KiB lines cut to 1 KiB, 16 KiB a tick";
    EXPECT_EQ(bytes["a"], 16384u);
    EXPECT_EQ(lines["c"], 32u);
    EXPECT_EQ(notes["a"], 1u);
    EXPECT_EQ(notes["c"], 1u);
  }
}

// Within every window, a mod's lines are bounded per second of the log clock too, however
// many ticks the second holds and across the VMs that share the count (a worker's, here); the
// window's own notes count as lines, and one line a second says the rest were dropped.
TEST(TickHookRunners, AModsLogIsBoundedPerSecondAcrossTicksAndTheVmsThatShareIt) {
  testing::TestBudgetClock budget_clock;
  testing::TestLogClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  ModVm worker = new_vm(ModVm::kServerBudget);
  worker.share_log_seconds(vm.log_seconds());
  const char* chatty = "game.register_on_tick(function() for i = 1, 20 do game.log(string.rep('x', 100)) end end)";
  load(vm, "a", chatty);
  load(worker, "a", chatty);
  load(vm, "b", "game.register_on_tick(function() for i = 1, 40 do game.log('b') end end)");
  const std::string per_second =
      "mod log output past its bound of 128 lines or 65536 bytes a second; its further lines this second are dropped";
  for (int second = 0; second < 3; ++second) {
    log::Capture capture;
    for (int tick = 0; tick < 20; ++tick) {
      ASSERT_TRUE(vm.run_on_tick(1).ok());
      ASSERT_TRUE(worker.run_on_tick(1).ok());
      clock.advance(std::chrono::milliseconds(second == 2 ? 100 : 1));
    }
    std::map<std::string, size_t> lines, notes;
    for (const log::Event& e : capture.events()) {
      const std::string mod = e.field("mod_id").value_or("");
      if (e.message == per_second) {
        ++notes[mod];
      } else {
        ++lines[mod];
      }
    }
    if (second < 2) {
      // 800 lines of `a` asked for in this second; `b` asks for 33 a tick, its window's note included.
      EXPECT_EQ(lines["a"], 128u) << second;
      EXPECT_EQ(lines["b"], 128u) << second;
      EXPECT_EQ(notes["a"], 1u) << second;
      EXPECT_EQ(notes["b"], 1u) << second;
      clock.advance(std::chrono::seconds(1));
    } else {
      // Two seconds, each opening at the first line after the last one ended.
      EXPECT_EQ(lines["a"], 256u);
      EXPECT_EQ(notes["a"], 2u);
    }
  }
}

TEST(TickHookRunners, ATickerWithoutAHandlerIsDisabledAndTheOthersStillRun) {
  ModVm vm = tick_vm("");
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua_pushnil(L);
                lua::set_named(L, "varnok.on_tick.a");
              }).ok());
  auto ran = vm.run_on_tick(1);
  ASSERT_TRUE(ran.ok());
  ASSERT_EQ(ran->size(), 1u);
  EXPECT_EQ((*ran)[0].mod_id, "a");
  EXPECT_EQ((*ran)[0].error.detail, "`varnok.on_tick.a`: expected function, got nil");
  EXPECT_TRUE(vm.disabled_mods()->contains("a"));
  EXPECT_EQ(eval_ok(vm, "b", "return total"), "1");
}

TEST(TickHookRunners, AnUnreadableTickerListStopsTheRun) {
  ModVm vm = tick_vm("");
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua_pushinteger(L, 7);
                lua::set_named(L, "varnok.tickers");
              }).ok());
  auto ran = vm.run_on_tick(1);
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().kind, ScriptError::Kind::Vm);
  EXPECT_EQ(ran.error().backend, "lua54");
  EXPECT_EQ(eval_ok(vm, "b", "return total"), "0");
}

}  // namespace
}  // namespace varnok::script
