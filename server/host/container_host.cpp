/*
 * Answers the mods' container calls by reaching a container's slots wherever they are, in the
 * store or in the holder's inventory. Opening and closing share one helper that moves slots
 * between the two places; reading, giving and taking share another that picks the place and runs a
 * small function on the slots it finds. Both keep the store locked until they return, so a
 * container cannot change hands halfway. The other calls need the store alone.
 */
#include "server/host/container_host.h"

#include "core/script/lua.h"
#include "core/script/stack_table.h"
#include "core/wire/message_size.h"

namespace varnok {

template <typename Move>
bool ContainerHost::with_player_views(const PlayerUuid& player, Move move) {
  auto store = store_->lock();
  if (!store.ok()) return false;
  bool moved = false;
  {
    auto inventories = state_->inventories.lock();
    if (!inventories.ok()) return false;
    auto inventory = (*inventories)->find(player);
    if (inventory == (*inventories)->end()) return false;
    moved = move(**store, inventory->second.views);
  }
  // Also reached when the holder opens its own container again: the store answers true with
  // nothing moved, and the inventory is marked changed all the same.
  if (moved) state_->mark_inventory_changed(player);
  return moved;
}

template <typename T, typename Act>
T ContainerHost::with_slots(std::string_view name, T empty, Act act) {
  auto store = store_->lock();
  if (!store.ok()) return empty;
  const Container* container = (*store)->find(name);
  if (container == nullptr) return empty;
  if (!container->holder) {
    Slots* slots = (*store)->get_mut(name);
    return slots != nullptr ? act(*slots) : empty;
  }
  const PlayerUuid holder = *container->holder;
  T answer = empty;
  {
    auto inventories = state_->inventories.lock();
    if (!inventories.ok()) return empty;
    auto inventory = (*inventories)->find(holder);
    if (inventory == (*inventories)->end()) return empty;
    Slots* view = inventory->second.view(name);
    if (view == nullptr) return empty;
    answer = act(*view);
  }
  // The store gets no mark here, for it does not see slots in a view; its mark_held_by marks held
  // containers for saving.
  state_->mark_inventory_changed(holder);
  return answer;
}

bool ContainerHost::make_container(std::string_view name, uint32_t slots) {
  auto store = store_->lock();
  return store.ok() && (*store)->make(std::string(name), slots);
}

Result<bool, script::QuotaRefusal> ContainerHost::make_container_for(std::string_view mod_id, std::string_view name,
                                                                    uint32_t slots) {
  auto store = store_->lock();
  if (!store.ok()) return false;
  // A container that exists already is found, not made: that costs nothing.
  if ((*store)->find(name) != nullptr) return false;
  // Counted and made under one lock, so two calls cannot both take the last place. With a quota of
  // 3, the third make sees 2 and goes ahead; the fourth sees 3 and is refused.
  if ((*store)->made_by(mod_id) >= quota_) {
    return script::QuotaRefusal{"containers", quota_,
                                "game.make_container: mod `" + std::string(mod_id) + "` already keeps " +
                                    std::to_string(quota_) +
                                    " containers, its share of the world's; break some before making more"};
  }
  return (*store)->make(std::string(name), slots, std::string(mod_id));
}

bool ContainerHost::open_container(std::string_view name, const PlayerUuid& player) {
  return with_player_views(player, [&](ContainerStore& store, std::vector<Slots>& views) {
    // The holder is sent the container as a view of its name, whatever its
    // slots come to hold: one that no frame could carry is refused here,
    // not dropped on the way to the player.
    if (const Container* container = store.find(name); container != nullptr && !container->holder) {
      // One stack with the largest unit count, a detail text of full length, and 27 cells beside
      // the 27 low bits of the shape. The message carries it once per slot and once more on its
      // own, so a container of 4 slots is measured with five.
      wire::WireStack widest;
      widest.material = ClientMaterialMap::kNone;
      widest.units = UINT32_MAX;
      widest.shape = (1u << 27) - 1;
      widest.detail = std::string(script::kStackDetailLimit, 'd');
      widest.cells.assign(27, ClientMaterialMap::kNone);
      const wire::ServerMessage bound{wire::ServerMessage::ViewSlots{
          std::string(name), std::vector<std::optional<wire::WireStack>>(container->size, widest), widest}};
      // A message of exactly the bound passes. A refusal returns before store.open, so the slots
      // stay put and no inventory is marked.
      if (const size_t size = wire::encoded_server_message_size(bound); size > kMessageByteBound) {
        (void)lua::defer_refusal(wire::oversize_text(bound, size));
        return false;
      }
    }
    // A container somebody holds arrives here unmeasured; the store then moves nothing and answers
    // whether `player` is that holder.
    return store.open(name, player, views);
  });
}

bool ContainerHost::close_container(std::string_view name, const PlayerUuid& player) {
  return with_player_views(player, [&](ContainerStore& store, std::vector<Slots>& views) {
    return store.close(name, player, views);
  });
}

std::optional<std::vector<std::optional<Stack>>> ContainerHost::container(std::string_view name) {
  using Answer = std::optional<std::vector<std::optional<Stack>>>;
  return with_slots<Answer>(name, std::nullopt, [](Slots& slots) -> Answer { return slots.slots; });
}

uint32_t ContainerHost::container_give(std::string_view name, std::optional<uint32_t> slot, const Stack& stack) {
  return with_slots<uint32_t>(name, 0, [&](Slots& slots) {
    // What give_plain hands back is not counted: 10 units with 3 back answer 7. Units are
    // unsigned, so the comparison below keeps the difference from wrapping round.
    const std::optional<Stack> back = slots.give_plain(slot, stack);
    const uint32_t returned = back ? back->units : 0;
    return stack.units > returned ? stack.units - returned : 0;
  });
}

uint32_t ContainerHost::container_take(std::string_view name, std::optional<uint32_t> slot, const StackKey& what,
                                       uint32_t units) {
  return with_slots<uint32_t>(name, 0, [&](Slots& slots) { return slots.take_plain(slot, what, units); });
}

std::optional<std::vector<Stack>> ContainerHost::break_container(std::string_view name) {
  std::optional<std::vector<Stack>> held;
  {
    auto store = store_->lock();
    if (!store.ok()) return std::nullopt;
    held = (*store)->break_container(name);
  }
  return held;
}

std::optional<PlayerUuid> ContainerHost::container_holder(std::string_view name) {
  auto store = store_->lock();
  if (!store.ok()) return std::nullopt;
  const Container* container = (*store)->find(name);
  // None stands for an unknown name as well as for a container nobody holds.
  return container != nullptr ? container->holder : std::nullopt;
}

std::vector<std::string> ContainerHost::containers(std::string_view prefix) {
  auto store = store_->lock();
  if (!store.ok()) return {};
  return (*store)->names(prefix);
}

}  // namespace varnok
