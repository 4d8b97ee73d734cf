/*
 * Checks how `run_tick_hooks` and `step_entities` report trouble: a mod's own failure comes back
 * in the returned list with no warning logged here, while a fault of the script VM is logged and
 * returns no failure. The tick hook tests load Lua snippets into a real `ModVm`. The entity step
 * tests use `StepperVm`, which is told beforehand which steps fail and records the calls it gets.
 * Tests that check logging construct the `log::Capture` before the call, then inspect its events.
 */
#include "server/world/tick_hooks.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::world {
namespace {

using script::ScriptError;

// Filters by target alone, so events of every level are kept; a test that cares about the level
// checks it itself.
std::vector<log::Event> warnings_from_here(const log::Capture& capture) {
  std::vector<log::Event> out;
  for (const auto& e : capture.events()) {
    if (e.target == "varnok_server::world") out.push_back(e);
  }
  return out;
}

TEST(TickHooks, NoVmRunsNothing) {
  log::Capture capture;
  EXPECT_TRUE(run_tick_hooks(nullptr, 1).empty());
  // The entity list is not empty, so the empty result comes from the null VM and not from a lack
  // of work.
  EXPECT_TRUE(step_entities(nullptr, {{"a", {1, 2}}}, 1).empty());
  EXPECT_TRUE(capture.events().empty());
}

TEST(TickHooks, AFailingTickerIsReturnedAndNotLoggedHere) {
  script::ModVm vm = script::testing::new_vm(200'000);
  script::testing::load(vm, "a", "game.register_on_tick(function(n) error('boom') end)");
  script::testing::load(vm, "b", "total = 0; game.register_on_tick(function(n) total = total + n end)");
  log::Capture capture;
  auto failures = run_tick_hooks(&vm, 3);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].mod_id, "a");
  EXPECT_TRUE(warnings_from_here(capture).empty());
  // `total` starts at 0 and the tick passes 3, so "3" shows that b's ticker ran once despite a's
  // failure.
  EXPECT_EQ(script::testing::eval_ok(vm, "b", "return total"), "3");
  EXPECT_TRUE(run_tick_hooks(&vm, 1).empty()) << "a disabled mod is skipped without a failure";
}

TEST(TickHooks, AVmThatCannotRunTheTickersIsLogged) {
  script::ModVm vm = script::testing::new_vm(200'000);
  script::testing::load(vm, "a", "game.register_on_tick(function(n) end)");
  // Puts the number 7 where the VM keeps its tickers, so the fault lies in the VM's own data and
  // not in the mod, whose ticker does nothing.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua_pushinteger(L, 7);
                lua::set_named(L, "varnok.tickers");
              }).ok());
  log::Capture capture;
  EXPECT_TRUE(run_tick_hooks(&vm, 1).empty());
  const auto logged = warnings_from_here(capture);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Warn);
  // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves the
  // error text after it open.
  EXPECT_EQ(logged[0].message.rfind("script VM failed during tick: ", 0), 0u) << logged[0].message;
}

// Stands in for the VM's stepper runner: records each call and answers as told.
class StepperVm : public EntityStepVm {
 public:
  std::vector<std::string> steppers;
  std::map<std::string, size_t> fail_at;  // mod → index of the entity whose step raises
  // Mods whose call is answered with a VM error; such a call leaves no entry in `stepped`.
  std::set<std::string> vm_error;
  // One entry per call that got past the `vm_error` check, in call order, with the entities
  // reached.
  std::vector<std::pair<std::string, std::vector<EntityId>>> stepped;
  bool under_way = false;

  std::vector<std::string> entity_steppers() override { return steppers; }
  bool steps_under_way() override { return under_way; }
  // Has three answers: a VM error, a failure of the mod, or an empty optional when every entity
  // was stepped.
  Result<std::optional<HookFailure>, ScriptError> step_entity(std::string_view mod_id, std::span<const EntityId> ids,
                                                              uint32_t) override {
    const std::string mod(mod_id);
    if (vm_error.count(mod) != 0) {
      return ScriptError::vm("lua54", "the stepper table cannot be read");
    }
    std::vector<EntityId> ran;
    for (size_t i = 0; i < ids.size(); ++i) {
      // Recorded before the failure check, so the entity whose step raises counts as stepped.
      ran.push_back(ids[i]);
      if (auto f = fail_at.find(mod); f != fail_at.end() && f->second == i) {
        stepped.emplace_back(mod, ran);
        return std::optional<HookFailure>(HookFailure{mod, ScriptError::runtime(mod, "on_entity_step", "boom")});
      }
    }
    stepped.emplace_back(mod, ran);
    return std::optional<HookFailure>();
  }
};

TEST(EntitySteps, EachSteppingModIsCalledOnceWithItsEntities) {
  StepperVm vm;
  vm.steppers = {"z", "idle", "a"};
  EntitiesByMod by_mod{{"a", {1, 2}}, {"z", {5}}, {"nostepper", {9}}};
  EXPECT_TRUE(step_entities(&vm, by_mod, 1).empty());
  using Call = std::pair<std::string, std::vector<EntityId>>;
  // Calls follow the order of `steppers`, not of the names. "idle" has no entities and "nostepper"
  // has no stepper, so neither is called.
  EXPECT_EQ(vm.stepped, (std::vector<Call>{{"z", {5}}, {"a", {1, 2}}}));
}

// A step paused in an earlier tick goes on though its mod has no entities
// left: every stepper is asked, those without entities with none.
TEST(EntitySteps, WhileAStepIsUnderWaySteppersWithoutEntitiesAreAskedToo) {
  StepperVm vm;
  vm.steppers = {"z", "idle", "a"};
  vm.under_way = true;
  EXPECT_TRUE(step_entities(&vm, {{"a", {1, 2}}}, 1).empty());
  using Call = std::pair<std::string, std::vector<EntityId>>;
  EXPECT_EQ(vm.stepped, (std::vector<Call>{{"z", {}}, {"idle", {}}, {"a", {1, 2}}}));
}

TEST(EntitySteps, AFailureStopsOnlyItsMod) {
  StepperVm vm;
  vm.steppers = {"first", "second"};
  // Index 2 is the third entity: 0, 1 and 2 are recorded, and 200 - 3 = 197 are left.
  vm.fail_at["first"] = 2;
  EntitiesByMod by_mod;
  for (EntityId id = 0; id < 200; ++id) by_mod["first"].push_back(id);
  by_mod["second"] = {7};
  log::Capture capture;
  const auto failures = step_entities(&vm, by_mod, 1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].mod_id, "first");
  ASSERT_EQ(vm.stepped.size(), 2u);
  EXPECT_EQ(vm.stepped[0].second.size(), 3u) << "the other 197 are not stepped";
  EXPECT_EQ(vm.stepped[1].first, "second");
  EXPECT_TRUE(warnings_from_here(capture).empty());
}

TEST(EntitySteps, AVmFailureIsLoggedAndSkipsOnlyThatMod) {
  StepperVm vm;
  vm.steppers = {"broken", "fine"};
  vm.vm_error.insert("broken");
  log::Capture capture;
  EXPECT_TRUE(step_entities(&vm, {{"broken", {1}}, {"fine", {2}}}, 1).empty());
  // The fake records nothing for "broken", so the single entry is the call for "fine", made after
  // the error.
  ASSERT_EQ(vm.stepped.size(), 1u);
  EXPECT_EQ(vm.stepped[0].first, "fine");
  const auto logged = warnings_from_here(capture);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message.rfind("script VM failed during an entity step: ", 0), 0u) << logged[0].message;
}

}  // namespace
}  // namespace varnok::world
