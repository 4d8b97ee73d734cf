// How a `game` function reaches a port through its slot.
//
// The usual way (`call_port`): lock the slot, call the operation while holding
// the lock, release it. The caller reads and checks every Lua argument before,
// and turns the answer into Lua values after: no Lua code, and no Lua error,
// may run while a slot is locked (a mod's metamethod could call back into the
// same slot, and an error unwinding through the lock would poison it).
//
// The clone-out way (`clone_port`), for the calls that make several
// operations or long ones: copy the port reference out under the lock and call
// it after the lock is released.
//
// A port operation that panics while the lock is held poisons the slot for
// the rest of the run; some calls then raise the text of the store behind the
// slot (below), the others answer as if there were no world.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/script/host_slots.h"

namespace varnok::script {

inline constexpr std::string_view kWorldLeasePoisoned = "the world lease is poisoned; the simulation thread panicked";
inline constexpr std::string_view kEditQueuePoisoned = "the edit queue is poisoned; the simulation thread panicked";
inline constexpr std::string_view kLightStorePoisoned = "the light store is poisoned; the simulation thread panicked";
inline constexpr std::string_view kFluidStorePoisoned = "the fluid store is poisoned; the simulation thread panicked";
inline constexpr std::string_view kEntityStorePoisoned = "the entity store is poisoned; the simulation thread panicked";
inline constexpr std::string_view kModStoragePoisoned = "the mod storage is poisoned; the simulation panicked";
inline constexpr std::string_view kPlanStorePoisoned = "the plan store is poisoned; the simulation panicked";

enum class SlotState : uint8_t {
  Ready,     // the slot held a port
  Empty,     // no port: the VM has no world (loading, or a generation worker)
  Poisoned,  // an operation panicked under the slot's lock earlier
};

// The operation's answer when the slot was ready; a void operation answers
// std::monostate.
template <typename T>
struct PortAnswer {
  SlotState state = SlotState::Empty;
  std::optional<T> value;

  bool ready() const { return state == SlotState::Ready; }
  bool poisoned() const { return state == SlotState::Poisoned; }
};

template <typename Port, typename Op>
using PortResult = std::conditional_t<std::is_void_v<std::invoke_result_t<Op, Port&>>, std::monostate,
                                      std::invoke_result_t<Op, Port&>>;

// Locks the slot and calls `op(port)` under the lock.
template <typename Port, typename Op>
PortAnswer<PortResult<Port, Op>> call_port(HostSlot<Port>& slot, Op&& op) {
  using R = PortResult<Port, Op>;
  auto locked = slot.lock();
  if (!locked.ok()) return {SlotState::Poisoned, std::nullopt};
  Port* port = locked.value()->get();
  if (port == nullptr) return {SlotState::Empty, std::nullopt};
  if constexpr (std::is_void_v<std::invoke_result_t<Op, Port&>>) {
    std::forward<Op>(op)(*port);
    return {SlotState::Ready, R{}};
  } else {
    return {SlotState::Ready, R(std::forward<Op>(op)(*port))};
  }
}

template <typename Port>
struct PortClone {
  SlotState state = SlotState::Empty;
  std::shared_ptr<Port> port;  // set when ready
};

// Copies the port reference out; the lock is released on return.
template <typename Port>
PortClone<Port> clone_port(HostSlot<Port>& slot) {
  auto locked = slot.lock();
  if (!locked.ok()) return {SlotState::Poisoned, nullptr};
  std::shared_ptr<Port> port = *locked.value();
  if (!port) return {SlotState::Empty, nullptr};
  return {SlotState::Ready, std::move(port)};
}

// Stores a port into its slot. A poisoned slot keeps what it has and the new
// port is dropped. The port the slot held goes after the lock is released.
template <typename Port>
void store_port(HostSlot<Port>& slot, std::shared_ptr<Port> port) {
  auto locked = slot.lock();
  if (!locked.ok()) return;
  locked.value()->swap(port);
}

}  // namespace varnok::script
