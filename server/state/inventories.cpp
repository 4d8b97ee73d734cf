// Players' inventories in the shared state: which inventory an operation runs
// on, under which lock, and when the connection task is told to resend it.
// The slot rules themselves are the inventory's own.
#include "core/log.h"
#include "server/state/shared_state.h"

namespace varnok {

namespace {

constexpr std::string_view kTarget = "varnok_server::transport::endpoint";

// Runs `f` on the player's inventory under the inventories lock; `fallback`
// when the player has none or the lock is poisoned.
template <typename R, typename F>
R with_inventory(CountedGuarded<std::map<PlayerUuid, Inventory>>& inventories, const PlayerUuid& player, R fallback, F&& f) {
  // The guard lives until `f` has returned, so `f` must not take the inventories lock again, and
  // its result has to be a value rather than a reference into the inventory.
  auto inv = inventories.lock();
  if (!inv.ok()) return fallback;
  auto it = (*inv)->find(player);
  if (it == (*inv)->end()) return fallback;
  return f(it->second);
}

}  // namespace

// An id past the end of the table and one marked kNone both become kUnknown, so a client is never
// sent a number the table does not hold.
uint16_t ClientMaterialMap::client_id(MaterialId id) const {
  if (pass_through) return id;
  if (id >= table.size() || table[id] == kNone) return kUnknown;
  return table[id];
}

// Searches the table backwards from client number to id. Several ids may share a number, and the
// lowest wins: if 3 and 7 both map to 3, client number 3 answers 3. Air is settled before the
// search.
std::optional<MaterialId> ClientMaterialMap::runtime_id(uint16_t client) const {
  if (pass_through) return client;
  if (client == kAir) return kAir;
  for (size_t id = 0; id < table.size(); ++id) {
    if (table[id] == client) return static_cast<MaterialId>(id);
  }
  return std::nullopt;
}

Inventory SharedState::new_inventory() const {
  Inventory inv(tables.main_slots, tables.inventory_views);
  inv.items = tables.item_materials;
  inv.slot_grain = tables.slot_grain;
  return inv;
}

void SharedState::ensure_player_views(const PlayerUuid& player) {
  auto inv = inventories.lock();
  // An inventory that already exists is left as it is, so calling this again loses nothing.
  if (inv.ok() && !(*inv)->contains(player)) (*inv)->emplace(player, new_inventory());
}

void SharedState::remove_inventory(const PlayerUuid& player) {
  if (auto inv = inventories.lock(); inv.ok()) (*inv)->erase(player);
}

// Copies everything under the lock, so the caller can take its time over the copies. A poisoned
// lock gives an empty list.
std::vector<std::pair<PlayerUuid, Inventory>> SharedState::inventories_to_save() {
  std::vector<std::pair<PlayerUuid, Inventory>> out;
  auto inv = inventories.lock();
  if (!inv.ok()) return out;
  for (const auto& [uuid, inventory] : **inv) out.emplace_back(uuid, inventory);
  return out;
}

// Notes the change in three separate sets, each under its own lock, so that one reader clearing
// its mark does not hide the change from the others. One poisoned lock does not stop the remaining
// marks.
void SharedState::mark_inventory_changed(const PlayerUuid& player) {
  if (auto c = inventory_changes.lock(); c.ok()) {
    (*c)->insert(player);
    // Stored while the set is still locked, so the count cannot fall out of step with it.
    waiting_.inventory_changes.store((*c)->size(), std::memory_order_release);
  }
  if (auto c = view_changes.lock(); c.ok()) (*c)->insert(player);
  if (auto c = inventory_saves.lock(); c.ok()) (*c)->marked.insert(player);
}

// Answers whether the player was marked and clears the mark; several changes before one call give
// a single true.
bool SharedState::take_inventory_changed(const PlayerUuid& player) {
  // A cheap way out without the lock when nobody is marked. A mark set just after this load is
  // found by the next call.
  if (waiting_.inventory_changes.load(std::memory_order_acquire) == 0) return false;
  auto c = inventory_changes.lock();
  if (!c.ok()) return false;
  const bool changed = (*c)->erase(player) > 0;
  waiting_.inventory_changes.store((*c)->size(), std::memory_order_release);
  return changed;
}

// Here the marking happens inside the inventories lock, which fixes an order: inventories first,
// then the change sets. Code that holds one of those sets must not go on to lock the inventories.
bool SharedState::apply_inventory_click(const PlayerUuid& player, std::string_view view, uint32_t slot, uint8_t kind,
                                        std::optional<std::string_view> target) {
  auto inv = inventories.lock();
  if (!inv.ok()) return false;
  auto it = (*inv)->find(player);
  if (it == (*inv)->end()) return false;
  // Kinds above 3 are handled as kind 0.
  const bool moved = it->second.apply_click(kind <= 3 ? kind : 0, view, slot, target);
  // Marked before the inventory is released, so the resend cannot miss it.
  if (moved) mark_inventory_changed(player);
  return moved;
}

bool SharedState::swap_offhand(const PlayerUuid& player, uint32_t slot) {
  const bool swapped = with_inventory(inventories, player, false,
                                      [&](Inventory& inv) { return inv.swap_offhand(kMainView, slot); });
  // The lock is already released here, and a refused swap marks nothing, so no resend follows.
  if (swapped) mark_inventory_changed(player);
  return swapped;
}

bool SharedState::put_back_carried(const PlayerUuid& player) {
  const bool moved =
      with_inventory(inventories, player, false, [&](Inventory& inv) { return inv.put_back_carried(kMainView); });
  if (moved) mark_inventory_changed(player);
  return moved;
}

// Offers the stack to the player's inventory and puts whatever is left into the world. If there is
// no inventory or the lock is poisoned, the whole stack counts as left over, so it is not lost.
void SharedState::give_unclaimed_drops(const PlayerUuid& player, Stack stack) {
  std::optional<Stack> left;
  {
    auto inv = inventories.lock();
    if (inv.ok()) {
      if (auto it = (*inv)->find(player); it != (*inv)->end()) {
        left = it->second.give_to_carried(kMainView, std::move(stack));
      } else {
        left = std::move(stack);
      }
    } else {
      left = std::move(stack);
    }
  }
  // The block above has ended, so the inventories lock is not held while the drop looks up the
  // player.
  if (left && left->units > 0) {
    log::warn(kTarget, "an unclaimed drop fitted nowhere and is dropped at the player",
              {{"player", player.to_hex()}, {"units", left->units}});
    drop_at_player(player, std::move(*left));
  }
  mark_inventory_changed(player);
}

void SharedState::drop_at_player(const PlayerUuid& player, Stack stack) {
  // The overworld is the starting value and stays in force when the player has no domain to
  // report.
  StackToDrop drop{player, std::string(kOverworld), {}, {}, std::move(stack)};
  if (auto at = player_domain(player)) {
    drop.domain = std::move(at->first);
    drop.chunk = at->second;
    // Domain and body come from separate calls, so the player may leave in between; the offset
    // then stays at zero within the chunk already found.
    if (auto body = player_body(player)) drop.offset = body->body;
  } else {
    // A player who already left gets it at the spawn, where they come back.
    ConnectedPlayer spawn = ConnectedPlayer::at_block(tables.spawn, 0);
    drop.chunk = spawn.chunk;
    drop.offset = spawn.body;
  }
  stacks_to_drop.push(std::move(drop));
}

std::vector<Stack> SharedState::inventory_of(const PlayerUuid& player, std::string_view view) {
  // A player without an inventory gets an empty list.
  return with_inventory(inventories, player, std::vector<Stack>{},
                        [&](Inventory& inv) { return inv.consolidate(view); });
}

std::vector<Stack> SharedState::main_inventory(const PlayerUuid& player) { return inventory_of(player, kMainView); }

wire::WireStack SharedState::stack_for_client(const Stack& stack) const {
  const ClientMaterialMap& map = tables.material_mapping;
  wire::WireStack w;
  w.material = map.client_id(stack.material);
  w.units = stack.units;
  // A stack without a shape is sent with shape 0.
  w.shape = stack.shape.value_or(0);
  w.detail = stack.detail;
  if (stack.cells) {
    w.cells.reserve(stack.cells->cells.size());
    // Cell 0 means empty and skips the table, as in dialogs.
    for (MaterialId m : stack.cells->cells) w.cells.push_back(m == 0 ? 0 : map.client_id(m));
  }
  return w;
}

namespace {

wire::ServerMessage::ViewSlots view_slots(const SharedState& state, const Slots& view,
                                          const std::optional<wire::WireStack>& carried) {
  wire::ServerMessage::ViewSlots m;
  m.view = view.name;
  // Empty slots are sent as empty entries, not skipped, so a slot's place in the list remains its
  // number.
  m.slots.reserve(view.slots.size());
  for (const auto& slot : view.slots)
    m.slots.push_back(slot ? std::optional(state.stack_for_client(*slot)) : std::nullopt);
  m.carried = carried;
  return m;
}

}  // namespace

// One message per view, each repeating the carried stack, which belongs to the player and not to a
// view. All come from one snapshot, so they agree with each other.
std::vector<wire::ServerMessage> SharedState::view_slots_message(const PlayerUuid& player) {
  std::vector<wire::ServerMessage> out;
  // Converted after the copy, with the inventories lock already released.
  std::optional<Inventory> inv = inventory_snapshot(player);
  if (!inv) return out;
  std::optional<wire::WireStack> carried;
  if (inv->carried) carried = stack_for_client(*inv->carried);
  for (const Slots& view : inv->views) out.emplace_back(view_slots(*this, view, carried));
  return out;
}

// Answers nothing both when the player has no inventory and when it has no view of that name.
std::optional<wire::ServerMessage> SharedState::view_slots_message(const PlayerUuid& player, std::string_view name) {
  std::optional<Inventory> inv = inventory_snapshot(player);
  if (!inv) return std::nullopt;
  const Slots* view = inv->view(name);
  if (view == nullptr) return std::nullopt;
  std::optional<wire::WireStack> carried;
  if (inv->carried) carried = stack_for_client(*inv->carried);
  return wire::ServerMessage(view_slots(*this, *view, carried));
}

}  // namespace varnok
