/*
 * Drives the adapter with a real VM and small Lua mods, once through `step_entities` and once
 * directly, to tell a mod's failure from a mod that has no stepper.
 */
#include "server/world/mod_entity_steps.h"

#include <gtest/gtest.h>

#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::world {
namespace {

using script::testing::eval_ok;
using script::testing::load;

TEST(ModEntitySteps, TheTickStepsEachStepperOverItsOwnEntitiesAndReportsTheFailure) {
  script::ModVm vm = script::testing::new_vm();
  load(vm, "a", "seen = '' game.register_on_entity_step(function(id, dt) seen = seen .. id .. '/' .. dt .. ' ' end)");
  load(vm, "quiet", "");
  // The count rises before the error is raised: ids 7 and 8 make it 2, and 9 is not stepped after
  // the failure.
  load(vm, "b", "calls = 0 game.register_on_entity_step(function(id) calls = calls + 1 if id == 8 then error('no') end end)");
  ModEntitySteps steps(vm);
  EXPECT_EQ(steps.entity_steppers(), (std::vector<std::string>{"a", "b"}));

  auto failures = step_entities(&steps, {{"a", {4, 5}}, {"b", {7, 8, 9}}, {"quiet", {1}}}, 2);
  EXPECT_EQ(eval_ok(vm, "a", "return seen"), "4/2 5/2 ");
  EXPECT_EQ(eval_ok(vm, "b", "return calls"), "2");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].mod_id, "b");
  EXPECT_EQ(failures[0].error.context, "on_entity_step");
  EXPECT_TRUE(vm.disabled_mods()->contains("b"));
}

TEST(ModEntitySteps, AModWithoutAStepperIsNoFailure) {
  script::ModVm vm = script::testing::new_vm();
  load(vm, "m", "");
  ModEntitySteps steps(vm);
  std::vector<EntityId> ids{1, 2};
  auto stepped = steps.step_entity("m", ids, 1);
  ASSERT_TRUE(stepped.ok()) << stepped.error().debug();
  // The call went through, and the optional inside it is empty: no failure to report.
  EXPECT_FALSE(*stepped);
}

}  // namespace
}  // namespace varnok::world
