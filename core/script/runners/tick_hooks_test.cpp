#include "core/script/runners/tick_hooks.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/runners_test_support.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;
using testing::uuid;
using testing::kDescribe;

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
  load(vm, "m", std::string(kDescribe) + "game.register_on_use(function(ev) return show(ev.held) end, {anywhere = true})");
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
      {"local s = string.rep('a', 16 * 1024 * 1024) "
       "game.register_on_tick(function() while true do s:find('b') end end)",
       ScriptError::Kind::BudgetExceeded},
      {"game.register_on_tick(function() string.find(string.rep('a', 20000), '.-.-.-.-.-.-.-b') end)",
       ScriptError::Kind::BudgetExceeded},
      {"game.register_on_tick(function() while true do pcall(error, {}) end end)", ScriptError::Kind::BudgetExceeded},
      // Single instructions and calls that copy or scan tens of mebibytes.
      {"local s = string.rep('x', 32 * 1024 * 1024) "
       "game.register_on_tick(function() while true do s = s .. 'x' end end)",
       ScriptError::Kind::BudgetExceeded},
      {"local s = string.rep(' ', 48 * 1024 * 1024) "
       "game.register_on_tick(function() while true do tonumber(s) end end)",
       ScriptError::Kind::BudgetExceeded},
      {"local a = string.rep('a', 48 * 1024 * 1024) "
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
