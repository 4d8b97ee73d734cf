#include "core/script/api/plans.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

class Plans : public testing::ModFixture {
 protected:
  Plans() : ModFixture("m") {}
  RecordingPorts ports_;
};

std::shared_ptr<const Plan> two_block_plan() {
  auto plan = std::make_shared<Plan>();
  plan->size_x = plan->size_y = plan->size_z = 2;
  EXPECT_TRUE(plan->set_cell(0, 0, 0, "core:stone", 0x7FFFFFF).ok());
  EXPECT_TRUE(plan->set_cell(1, 0, 0, "core:stone", 1).ok());
  EXPECT_TRUE(plan->set_cell(1, 0, 0, "core:dirt", 6).ok());
  return plan;
}

TEST_F(Plans, CaptureSummarisesAndSavesUnderTheModsName) {
  EXPECT_EQ(run("local p, why = game.plans.capture('hut', {x = 0, y = 0, z = 0}, {x = 1, y = 1, z = 1}) return why"),
            "no world");
  EXPECT_EQ(run("return #game.plans.list()"), "0");
  EXPECT_EQ(run("return game.plans.stamp('hut', {x = 0, y = 0, z = 0})"), "false");
  ports_.install(vm_);
  ports_.plan->captured = two_block_plan();
  EXPECT_EQ(run("local p = game.plans.capture('hut', {x = 0, y = 0, z = 0, domain = 'd'}, "
                                     "{x = 1, y = 1, z = 1}) return p.size.x .. ' ' .. p.blocks .. ' ' .. "
                                     "p.materials['core:stone'] .. ' ' .. p.materials['core:dirt']"),
            "2 2 28 2");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"capture_box d (0,0,0) (1,1,1)", "save_plan m hut"}));
  ports_.plan->capture_error = PlanCaptureError{PlanCaptureError::Kind::TooBig, 'x', 65, BlockPos{}};
  EXPECT_EQ(run("local p, why = game.plans.capture('hut', {x = 0, y = 0, z = 0}, {x = 64, y = 0, z = 0}) return why"),
            "too big");
  ports_.plan->capture_error.reset();
  ports_.plan->yes = false;
  EXPECT_EQ(run("local p, why = game.plans.capture('hut', {x = 0, y = 0, z = 0}, {x = 1, y = 0, z = 0}) return why"),
            "not saved");
}

TEST_F(Plans, StampInfoListAndForgetNameTheModsPlans) {
  ports_.install(vm_);
  EXPECT_EQ(run("return game.plans.info('nope')"), "nil");
  EXPECT_EQ(run("return game.plans.stamp('nope', {x = 0, y = 0, z = 0})"), "false");
  ports_.plan->loaded = two_block_plan();
  ports_.plan->names = {"a", "b"};
  EXPECT_EQ(run("return game.plans.info('hut').blocks"), "2");
  EXPECT_EQ(run("return game.plans.stamp('hut', {x = 5, y = 6, z = 7})"), "true");
  EXPECT_EQ(run("local l = game.plans.list() return l[1] .. l[2]"), "ab");
  EXPECT_EQ(run("return game.plans.forget('hut')"), "true");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"load_plan m nope", "load_plan m nope", "load_plan m hut",
                                                      "load_plan m hut", "stamp_plan overworld (5,6,7)",
                                                      "plan_names m", "forget_plan m hut"}));
  testing::poison(*vm_.slots().plan);
  EXPECT_EQ(error_of("return game.plans.list()"), std::string(kPlanStorePoisoned));
}

// The loader builds a VM, loads the mods into it and hands it on by moving it; the plan
// functions must follow the VM's slot, not the place the VM was built at.
TEST(PlansOfAMovedVm, ReachThePortsSetAfterTheMove) {
  ModVm first = testing::new_vm();
  testing::load(first, "m", "");
  ModVm vm(std::move(first));
  RecordingPorts ports;
  ports.install(vm);
  ports.plan->captured = two_block_plan();
  ports.plan->loaded = two_block_plan();
  ports.plan->names = {"hut"};
  EXPECT_EQ(testing::eval_ok(vm, "m",
                             "local got = {} "
                             "for i = 1, 300 do "
                             "  got[#got + 1] = game.plans.capture('hut', {x = 0, y = 0, z = 0}, {x = 1, y = 1, z = 1}).blocks "
                             "  got[#got + 1] = tostring(game.plans.stamp('hut', {x = 0, y = 0, z = 0})) "
                             "  got[#got + 1] = game.plans.info('hut').blocks "
                             "  got[#got + 1] = game.plans.list()[1] "
                             "  got[#got + 1] = tostring(game.plans.forget('hut')) "
                             "end "
                             "return #got .. ' ' .. table.concat(got, ' ', 1, 5)"),
            "1500 2 true 2 hut true");
}

}  // namespace
}  // namespace varnok::script
