/*
 * Runs small Lua mods through the dispatch functions and checks the folded answer, the log and the
 * set of disabled mods. Handlers usually leave marks on a shared event table, which the tests read
 * back to learn who was asked and in what order. Mods load in the order their handlers should be
 * asked, and the event is built on the same VM before the dispatch. Disabling lasts as long as the
 * VM, so table-driven tests build a fresh VM for each case. The last test covers the event tables
 * themselves, as handlers read them.
 */
#include "core/script/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/log.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::load;
using testing::new_vm;

// The list that ask_all and notify_all walk here; registering for on_dig_complete is what puts a
// mod on it.
constexpr const char* kDiggers = "varnok.diggers";

// Mods a, b and c registered for on_dig_complete in that order; each marks the
// shared event, and b answers with `b_body`.
ModVm veto_vm(std::string_view b_body, uint32_t budget = ModVm::kServerBudget) {
  ModVm vm = new_vm(budget);
  load(vm, "a", "game.register_on_dig_complete(function(ev) ev.called = (ev.called or '') .. 'a' end)");
  // The mark comes before `b_body`, so b is recorded even when its body fails or never returns. A
  // final "ab" then means the asking stopped at b, and "abc" that it went on to c.
  load(vm, "b", "game.register_on_dig_complete(function(ev) ev.called = (ev.called or '') .. 'b' " +
                    std::string(b_body) + " end)");
  load(vm, "c", "game.register_on_dig_complete(function(ev) ev.called = (ev.called or '') .. 'c' end)");
  return vm;
}

// The table is built under lua::protect, so a Lua error turns into a failed expectation. The
// returned Ref keeps the table reachable after the stack is popped.
lua::Ref new_event(ModVm& vm) {
  lua::Ref event;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua_newtable(L);
                event = lua::Ref::pop(L);
              }).ok());
  return event;
}

// A field of a Lua table held by the engine, as text.
std::string field(ModVm& vm, const lua::Ref& table, const char* name) {
  std::string out;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                table.push(L);
                lua_getfield(L, -1, name);
                // An absent field reads as "nil", so a handler that was never asked shows up as a
                // plain mismatch.
                out = lua_isnil(L, -1) ? "nil" : lua::error_text(L, -1);
              }).ok());
  return out;
}

TEST(VetoDispatch, FoldsTheAnswersOfEachHandlerInTurn) {
  struct Case {
    std::string_view b_body;
    bool allowed;
    std::optional<std::string> refusal;
    std::string_view called;
  };
  const std::string x600(600, 'x');
  // A plain false leaves `refusal` absent while an empty text leaves it present and empty, and the
  // two must stay distinct. The 600-byte text is cut to 512 bytes. Byte 255 is not valid UTF-8 and
  // becomes U+FFFD, three bytes long. Numbers, functions and empty tables are not refusals, so c
  // is still asked.
  const Case cases[] = {
      {"return false", false, std::nullopt, "ab"},
      {"return ''", false, "", "ab"},
      {"return string.rep('x', 600)", false, x600.substr(0, 512), "ab"},
      // Byte 512 falls inside the two bytes of é: the cut comes before it.
      {"return string.rep('x', 511) .. 'é'", false, std::string(511, 'x'), "ab"},
      {"return 'bad\\255'", false, "bad\xEF\xBF\xBD", "ab"},
      {"return true", true, std::nullopt, "abc"},
      {"return nil", true, std::nullopt, "abc"},
      {"return 42", true, std::nullopt, "abc"},
      {"return print", true, std::nullopt, "abc"},
      {"return {}", true, std::nullopt, "abc"},
  };
  for (const Case& c : cases) {
    ModVm vm = veto_vm(c.b_body);
    lua::Ref event = new_event(vm);
    HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, event);
    EXPECT_EQ(answer.allowed, c.allowed) << c.b_body;
    EXPECT_EQ(answer.refusal, c.refusal) << c.b_body;
    EXPECT_TRUE(answer.failures.empty()) << c.b_body;
    EXPECT_FALSE(answer.drops.has_value()) << c.b_body;
    EXPECT_EQ(field(vm, event, "called"), c.called) << c.b_body;
  }
}

TEST(VetoDispatch, AFailingHandlerIsDisabledLoggedAndTheActionGoesAhead) {
  struct Case {
    std::string_view b_body;
    ScriptError::Kind kind;
  };
  // The pcall case shows that a handler cannot swallow its own overrun and loop on. In the memory
  // case s is 1 MiB, t joins many copies of s and u many copies of t, so the size multiplies at
  // each step and the allocation fails long before the instruction count matters.
  const Case cases[] = {
      {"error('boom')", ScriptError::Kind::Runtime},
      {"while true do end", ScriptError::Kind::BudgetExceeded},
      {"while true do pcall(function() while true do end end) end", ScriptError::Kind::BudgetExceeded},
      {"local s = string.rep('x', 2^20) local t = s..s..s..s..s..s..s..s..s..s..s..s..s..s..s..s"
       " local u = t..t..t..t..t..t..t..t..t..t..t..t..t..t..t..t..t", ScriptError::Kind::OutOfMemory},
  };
  for (const Case& c : cases) {
    ModVm vm = veto_vm(c.b_body);
    lua::Ref event = new_event(vm);
    // Opened after the mods load and anew for each case, so the count below covers this dispatch
    // alone.
    log::Capture capture;
    HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, event);
    EXPECT_TRUE(answer.allowed) << c.b_body;
    // c still runs after b fails, which also shows that b's spent budget was not carried over to
    // it.
    EXPECT_EQ(field(vm, event, "called"), "abc") << c.b_body;
    ASSERT_EQ(answer.failures.size(), 1u) << c.b_body;
    EXPECT_EQ(answer.failures[0].first, "b");
    EXPECT_EQ(answer.failures[0].second.kind, c.kind) << c.b_body;
    EXPECT_EQ(answer.failures[0].second.context, "on_dig_complete");
    EXPECT_TRUE(vm.disabled_mods()->contains("b"));
    auto logged = capture.with_message("disabling mod after a on_dig_complete failure; the action is allowed to proceed");
    ASSERT_EQ(logged.size(), 1u) << c.b_body;
    EXPECT_EQ(logged[0].level, log::Level::Error);
    EXPECT_EQ(logged[0].target, "varnok_core::script::mod_vm");
    EXPECT_EQ(logged[0].field("mod_id"), "b");
    EXPECT_EQ(logged[0].field("error"), answer.failures[0].second.message());
    // No debug hook may stay on the state once the dispatch ends, however the handler ended.
    EXPECT_EQ(lua_gethook(vm.lua()), nullptr);

    // Every later asking, of any hook, skips the disabled mod.
    lua::Ref again = new_event(vm);
    HookAnswer next = ask_all(vm, "on_dig_complete", kDiggers, again);
    EXPECT_TRUE(next.failures.empty());
    EXPECT_EQ(field(vm, again, "called"), "ac");
  }
  // The display form names only the mod and the hook; the words the mod raised are kept in
  // `detail`.
  ModVm vm = veto_vm("error('boom')");
  HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, new_event(vm));
  ASSERT_EQ(answer.failures.size(), 1u);
  EXPECT_EQ(answer.failures[0].second.message(), "mod `b` errored in on_dig_complete");
  EXPECT_NE(answer.failures[0].second.detail.find("boom"), std::string::npos);
}

// A handler stopped by its deadline is not blamed for one stop (a collection
// cycle may have taken the time) and the action goes ahead; its third stop
// within a minute disables it with a reason that says so.
TEST(VetoDispatch, AHandlerTheDeadlineKeepsStoppingIsDisabled) {
  // Declared before the VM so that it is destroyed after it. Time moves only when a test advances
  // it, so no real waiting is needed.
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State*) {
                  testing::TestBudgetClock::advance(std::chrono::seconds(3));
                  return 0;
                });
                lua_setglobal(L, "time_passes");
              }).ok());
  // The loop after time_passes gives the VM instructions to run once the clock has jumped, so the
  // passed deadline can be noticed inside the handler.
  load(vm, "a", "game.register_on_dig_complete(function(ev) time_passes() for i = 1, 100000 do end end)");
  load(vm, "c", "game.register_on_dig_complete(function(ev) ev.called = (ev.called or 0) + 1 end)");
  // Each dig moves the clock 3 seconds, so all three stops fall well within a minute. Digs 1 and 2
  // report no failure; dig 3 reports one and disables a. The event is new each time, so c's
  // counter reads 1 on every dig instead of adding up.
  for (int dig = 1; dig <= 3; ++dig) {
    lua::Ref event = new_event(vm);
    HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, event);
    EXPECT_TRUE(answer.allowed);
    EXPECT_EQ(field(vm, event, "called"), "1") << dig;
    EXPECT_EQ(answer.failures.size(), dig == 3 ? 1u : 0u) << dig;
    EXPECT_EQ(vm.disabled_mods()->contains("a"), dig == 3) << dig;
  }
  auto reasons = vm.disabled_mods()->entries();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].reason.find("ran into their deadline 3 times"), std::string::npos) << reasons[0].reason;
}

TEST(VetoDispatch, DropsAreQualifiedSortedAndTheLastListWins) {
  struct Case {
    std::string_view b_body;
    std::vector<std::pair<std::string, uint32_t>> drops;
  };
  // A bare name gets the answering mod's prefix, while 'other:ore' keeps its own. 27.0 passes as a
  // whole number, and the integer key 7 becomes "b:7". 'rubble' and 'b:rubble' end as the same id
  // and are both kept, ordered by units: 2, then 5. An empty table gives a present but empty list,
  // which differs from no `drops` at all. The last case shows that the field is read through
  // `__index`.
  const Case cases[] = {
      {"return {drops = {rubble = 27}}", {{"b:rubble", 27}}},
      {"return {drops = {['other:ore'] = 3, rubble = 27.0}}", {{"b:rubble", 27}, {"other:ore", 3}}},
      {"return {drops = {rubble = 5, ['b:rubble'] = 2}}", {{"b:rubble", 2}, {"b:rubble", 5}}},
      {"return {drops = {[7] = 1}}", {{"b:7", 1}}},
      {"return {drops = {}}", {}},
      {"return setmetatable({}, {__index = function() return {gravel = 4} end})", {{"b:gravel", 4}}},
  };
  for (const Case& c : cases) {
    ModVm vm = veto_vm(c.b_body);
    HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, new_event(vm));
    EXPECT_TRUE(answer.allowed);
    ASSERT_TRUE(answer.drops.has_value()) << c.b_body;
    EXPECT_EQ(*answer.drops, c.drops) << c.b_body;
  }
  // b's table has no `drops`, so a's list survives it; c's list then replaces a's whole, without
  // merging.
  ModVm vm = new_vm();
  load(vm, "a", "game.register_on_dig_complete(function() return {drops = {first = 1}} end)");
  load(vm, "b", "game.register_on_dig_complete(function() return {} end)");
  load(vm, "c", "game.register_on_dig_complete(function() return {drops = {last = 2}} end)");
  HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, new_event(vm));
  ASSERT_TRUE(answer.drops.has_value());
  EXPECT_EQ(*answer.drops, (std::vector<std::pair<std::string, uint32_t>>{{"c:last", 2}}));
}

TEST(VetoDispatch, AnUnreadableAnswerDisablesTheModAndKeepsEarlierDrops) {
  struct Case {
    std::string_view b_body;
    std::string_view detail;  // the start of the failure's detail
  };
  // One bad entry makes the whole answer unreadable: a negative count, a boolean key, a fraction,
  // or a numeric string, which is not converted. Level 0 in the last error call keeps Lua from
  // putting a position before the text, so the detail starts with the words themselves.
  const Case cases[] = {
      {"return {drops = {rubble = -1}}", "`drops` is a table of block id to units per block: "},
      {"return {drops = {[true] = 27}}", "`drops` is a table of block id to units per block: "},
      {"return {drops = {rubble = 1.5}}", "`drops` is a table of block id to units per block: "},
      {"return {drops = {rubble = '3'}}", "`drops` is a table of block id to units per block: "},
      {"return {drops = 5}", "expected table, got integer"},
      {"return setmetatable({}, {__index = function() error('no drops here', 0) end})", "no drops here"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    // a answers first, so its drops are already folded in when b's answer fails to read.
    load(vm, "a", "game.register_on_dig_complete(function() return {drops = {stone = 27}} end)");
    load(vm, "b", "game.register_on_dig_complete(function() " + std::string(c.b_body) + " end)");
    log::Capture capture;
    HookAnswer answer = ask_all(vm, "on_dig_complete", kDiggers, new_event(vm));
    EXPECT_TRUE(answer.allowed);
    ASSERT_EQ(answer.failures.size(), 1u) << c.b_body;
    EXPECT_EQ(answer.failures[0].second.kind, ScriptError::Kind::Runtime);
    // rfind from position 0 answers 0 only when the detail starts with the expected text; what
    // follows it is left open.
    EXPECT_EQ(answer.failures[0].second.detail.rfind(c.detail, 0), 0u) << answer.failures[0].second.detail;
    EXPECT_TRUE(vm.disabled_mods()->contains("b"));
    ASSERT_TRUE(answer.drops.has_value());
    EXPECT_EQ(*answer.drops, (std::vector<std::pair<std::string, uint32_t>>{{"a:stone", 27}}));
    // An unreadable answer has its own log message, apart from the one for a handler that raised
    // an error.
    EXPECT_EQ(capture
                  .with_message("disabling mod after a on_dig_complete answer the engine could not read; the action is "
                                "allowed to proceed")
                  .size(),
              1u);
  }
}

TEST(NotifyDispatch, AsksEveryHandlerAndIgnoresRefusals) {
  // The same body stops the asking at "ab" in veto mode; here c must be reached.
  ModVm vm = veto_vm("return false");
  lua::Ref event = new_event(vm);
  HookAnswer answer = notify_all(vm, "on_dig_complete", kDiggers, event);
  EXPECT_TRUE(answer.allowed);
  EXPECT_FALSE(answer.refusal.has_value());
  EXPECT_EQ(field(vm, event, "called"), "abc");

  // The table is the first result and the text only the second. Drops are still folded when
  // refusals are ignored.
  ModVm texts = veto_vm("return {drops = {ore = 1}}, 'ignored'");
  HookAnswer noted = notify_all(texts, "on_dig_complete", kDiggers, new_event(texts));
  ASSERT_TRUE(noted.drops.has_value());
  EXPECT_EQ(noted.drops->front().first, "b:ore");
}

TEST(VetoDispatch, AMissingOrOddListAllows) {
  ModVm vm = new_vm();
  load(vm, "m", "game.register_on_chat(function() return false end)");
  // m would refuse, but nothing is stored under this key, so m is never asked.
  HookAnswer missing = ask_all(vm, "on_chat", "varnok.nobody", new_event(vm));
  EXPECT_TRUE(missing.allowed);
  EXPECT_TRUE(missing.failures.empty());
  // Entries that are not mod ids are skipped, and a mod without a handler too.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                // Builds the list {true, "ghost", "m"}: a value that is no mod id, a mod that was
                // never loaded, then a real handler.
                lua_newtable(L);
                lua_pushboolean(L, true);
                lua_rawseti(L, -2, 1);
                lua_pushliteral(L, "ghost");
                lua_rawseti(L, -2, 2);
                lua_pushliteral(L, "m");
                lua_rawseti(L, -2, 3);
                lua::set_named(L, "varnok.odd");
              }).ok());
  HookAnswer odd = ask_all(vm, "on_chat", "varnok.odd", new_event(vm));
  // Only m refuses, so a refusal proves the walk passed entries 1 and 2 without stopping or
  // recording a failure.
  EXPECT_FALSE(odd.allowed);
  EXPECT_TRUE(odd.failures.empty());
}

TEST(VetoDispatch, ScopedEntriesAskTheListedHandler) {
  ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_on_use(function() return 'plain' end)
    game.register_on_use(function() return 'listed' end, {materials = {'lamp'}})
  )");
  // One mod holds both handlers of the hook and `scoped` alone picks between them. The event
  // carries no material, so matching materials is not part of this call.
  HookAnswer plain = call_handler(vm, "on_use", {{"m", false}}, new_event(vm), false);
  HookAnswer listed = call_handler(vm, "on_use", {{"m", true}}, new_event(vm), false);
  EXPECT_EQ(plain.refusal, "plain");
  EXPECT_EQ(listed.refusal, "listed");
}

TEST(VetoDispatch, ANestedDispatchDoesNotBlameTheHandlerForTheRunningEntrysBudget) {
  ModVm vm = new_vm(200'000);
  load(vm, "a", "game.register_on_chat(function() ask_b() end)");
  load(vm, "b", "game.register_on_chat(function() while true do end end)");
  // A host function that asks b's handler while a's handler runs.
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                // ask_b goes into a's environment only. The function captures `vm` by reference,
                // so it must not be called after this test's VM is gone.
                vm.environments().at("a").push(L);
                lua::push_function(L, [&vm](lua_State*) {
                  lua::Ref event = new_event(vm);
                  HookAnswer inner = call_handler(vm, "on_chat", {{"b", false}}, event, false);
                  // b's endless loop uses up the budget of a's entry, so the inner answer must not
                  // list b as failed.
                  EXPECT_TRUE(inner.failures.empty());
                  return 0;
                });
                lua_setfield(L, -2, "ask_b");
              }).ok());
  HookAnswer answer = call_handler(vm, "on_chat", {{"a", false}}, new_event(vm), false);
  EXPECT_FALSE(vm.disabled_mods()->contains("b"));
  EXPECT_TRUE(answer.allowed);
  EXPECT_EQ(lua_gethook(vm.lua()), nullptr);
}

TEST(EventTables, CarryTheirFieldsAsHandlersReadThem) {
  ModVm vm = new_vm();
  PlayerUuidBytes player{};
  // Gives bytes 0, 8, 16 up to 31 * 8 = 248, which still fits a byte. The first two check that
  // small values keep their leading zero: "00", "08".
  for (size_t i = 0; i < player.size(); ++i) player[i] = static_cast<uint8_t>(i * 8);
  // The values sit where a narrower conversion would show: a negative x, the largest int32 for z,
  // and material 513, which would read as 1 if cut to one byte.
  auto dig = dig_event(vm, DigEvent{player, "overworld", -7, 0, 2147483647, 513, 1});
  ASSERT_TRUE(dig.ok());
  EXPECT_EQ(field(vm, *dig, "player"), "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
  EXPECT_EQ(field(vm, *dig, "domain"), "overworld");
  EXPECT_EQ(field(vm, *dig, "x"), "-7");
  EXPECT_EQ(field(vm, *dig, "z"), "2147483647");
  EXPECT_EQ(field(vm, *dig, "material"), "513");
  EXPECT_EQ(field(vm, *dig, "brush"), "subnode");
  auto joined = player_event(vm, player);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(field(vm, *joined, "player").size(), 64u);

  // The handler refuses only if all three fields match, so the refusal proves each arrived under
  // its name. In Lua the text "9" does not equal 9, so `entity` must be a number.
  load(vm, "gate", R"(
    game.register_on_domain_exit(function(ev)
      if ev.entity == 9 and ev.from == 'overworld' and ev.to == 'moon' then return 'no moon trips' end
    end)
  )");
  HookAnswer crossing = run_domain_crossing(vm, "on_domain_exit", "varnok.domain_exiters",
                                            DomainCrossing{9, "overworld", "moon"});
  EXPECT_EQ(crossing.refusal, "no moon trips");
}

}  // namespace
}  // namespace varnok::script
