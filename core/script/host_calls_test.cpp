#include "core/script/host_calls.h"

#include <gtest/gtest.h>

#include "core/script/test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

TEST(HostCalls, EmptyReadyAndPoisonedSlots) {
  RecordingPorts ports;
  HostSlot<LightPort> slot("the light port slot");
  auto light = [](LightPort& p) { return p.light_at("overworld", BlockPos{1, 2, 3}); };

  auto empty = call_port(slot, light);
  EXPECT_EQ(empty.state, SlotState::Empty);
  EXPECT_FALSE(empty.value);

  store_port<LightPort>(slot, ports.light);
  ports.light->light = 0xF123;
  auto ready = call_port(slot, light);
  ASSERT_TRUE(ready.ready());
  EXPECT_EQ(*ready.value, 0xF123);
  EXPECT_EQ(ports.calls(), std::vector<std::string>{"light_at overworld (1,2,3)"});

  testing::poison(slot);
  EXPECT_TRUE(call_port(slot, light).poisoned());
  EXPECT_EQ(clone_port(slot).state, SlotState::Poisoned);
  EXPECT_EQ(ports.calls().size(), 1u);
}

TEST(HostCalls, PanicInsideAnOperationPoisonsOnlyItsSlot) {
  auto vm = testing::new_vm();
  RecordingPorts ports;
  ports.install(vm);
  ports.log->panic_on = "mount";

  auto panicked = catch_panic([&] {
    (void)call_port(*vm.slots().entity, [](EntityPort& p) { return p.mount(PlayerUuid{}, 7, MountOptions{}); });
  });
  ASSERT_TRUE(panicked);
  EXPECT_EQ(*panicked, "a test port panicked in mount");
  EXPECT_TRUE(vm.slots().entity->is_poisoned());
  EXPECT_FALSE(vm.slots().world_read->is_poisoned());
}

TEST(HostCalls, SetterOnAPoisonedSlotDropsThePort) {
  auto vm = testing::new_vm();
  testing::poison(*vm.slots().world_read);
  RecordingPorts ports;
  ports.install(vm);
  EXPECT_EQ(ports.world_read.use_count(), 1);  // the slot kept nothing
  EXPECT_TRUE(vm.slots().world_read->is_poisoned());
  EXPECT_EQ(vm.slots().world_read->lock_ignoring_poison()->get(), nullptr);
  // The other slots took their ports.
  EXPECT_EQ(clone_port(*vm.slots().path).port, ports.path);
}

TEST(HostCalls, SecondPortReplacesTheFirstAndClonesOutliveTheSlotLock) {
  auto vm = testing::new_vm();
  RecordingPorts first;
  RecordingPorts second;
  vm.set_storage_port(first.storage);
  auto clone = clone_port(*vm.slots().storage);
  vm.set_storage_port(second.storage);
  ASSERT_EQ(clone.state, SlotState::Ready);
  // The clone keeps the first port alive and usable while the slot holds the second.
  clone.port->set("m", "k", StoredValue{5.0});
  EXPECT_EQ(first.calls(), std::vector<std::string>{"set m k value"});
  EXPECT_EQ(clone_port(*vm.slots().storage).port, second.storage);
  // The slot is not locked while a clone is used.
  auto again = call_port(*vm.slots().storage, [](StoragePort& p) { p.set("m", "k", std::nullopt); });
  EXPECT_TRUE(again.ready());
}

// Host calls whose work grows with what they find or scan are charged by
// it, so that a loop of them is refused within the budget however little the
// calls count as instructions; one ordinary call of each fits with room.
TEST(HostCalls, CallsThatScanAreChargedByTheirWork) {
  testing::TestBudgetClock clock;
  struct Case {
    std::string_view what;
    std::string code;  // a loop of calls that a 2,000,000 budget cannot pay for
    std::string once;  // one ordinary call
  };
  const std::string entries = "local e = {0, 0, 0, 1, 1} local list = {} for i = 1, 20000 do list[i] = e end ";
  const std::vector<Case> cases = {
      {"storage keys", "for i = 1, 100 do game.storage.keys('') end", "return #game.storage.keys('k1')"},
      {"entities in a radius", "for i = 1, 100 do game.entities_in_radius({x = 0, y = 0, z = 0}, 8) end",
       "return #game.entities_in_radius({x = 0, y = 0, z = 0}, 8)"},
      {"paths", "for i = 1, 100 do game.find_path({x = 0, y = 0, z = 0}, {x = 9, y = 0, z = 9}, {budget = 10000}) end",
       "return #game.find_path({x = 0, y = 0, z = 0}, {x = 9, y = 0, z = 9})"},
      {"schematics", entries + "for i = 1, 100 do game.schematic(list) end", entries + "return type(game.schematic(list))"},
      {"stack overflows caught",
       "local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end "
       "for i = 1, 500 do pcall(function() return t.x end) end",
       "local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end "
       "return tostring(pcall(function() return t.x end))"},
  };
  for (const Case& c : cases) {
    ModVm vm = testing::new_vm(2'000'000);
    testing::load(vm, "m", "");
    RecordingPorts ports;
    for (int i = 0; i < 20000; ++i) ports.storage->values[{"m", std::string("k").append(std::to_string(i)).append("-a-longer-key-name")}] = StoredValue{};
    ports.entity->searched = 1'000'000;
    ports.path->route = {BlockPos{0, 0, 0}};
    ports.install(vm);
    auto refused = testing::eval(vm, "m", c.code);
    if (refused.ok()) {
      ADD_FAILURE() << c.what << " went through";
      continue;
    }
    EXPECT_EQ(refused.error().message, kBudgetExceededText) << c.what;
    auto once = testing::eval(vm, "m", c.once);
    EXPECT_TRUE(once.ok()) << c.what << ": " << (once.ok() ? "" : once.error().message);
  }
}

}  // namespace
}  // namespace varnok::script
