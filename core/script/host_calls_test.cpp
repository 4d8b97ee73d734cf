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

}  // namespace
}  // namespace varnok::script
