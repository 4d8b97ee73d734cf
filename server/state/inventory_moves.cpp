// Stacks into and out of players' inventories for the tick and the script
// host: gifts, takes, dig yields, the cursor and the hands.
#include <algorithm>

#include "server/state/shared_state.h"

namespace varnok {

// Takes the inventory over and replaces whatever the player had. The material set and the slot
// grain are overwritten from the tables, so a restored inventory follows the current tables
// whatever it carried in. With a poisoned lock it is discarded and nothing is marked.
void SharedState::store_inventory(const PlayerUuid& player, Inventory inventory) {
  inventory.items = tables.item_materials;
  inventory.slot_grain = tables.slot_grain;
  {
    auto inv = inventories.lock();
    if (!inv.ok()) return;
    (*inv)->insert_or_assign(player, std::move(inventory));
  }
  // So a joining player's client receives the whole restored inventory.
  mark_inventory_changed(player);
}

// Returns the units that were not given: all of them for a player who isn't connected or a
// poisoned lock. With a slot it is all or nothing; without one the view takes what fits, so 5
// units into room for 2 return 3. A connected player without an inventory gets a new one.
uint32_t SharedState::give_to_player(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                                     Stack stack) {
  const uint32_t given = stack.units;
  bool connected = false;
  if (auto p = players->lock(); p.ok()) connected = (*p)->contains(player);
  if (!connected) return given;

  uint32_t left = given;
  {
    auto inv = inventories.lock();
    if (!inv.ok()) return given;
    auto it = (*inv)->find(player);
    if (it == (*inv)->end()) it = (*inv)->emplace(player, new_inventory()).first;
    if (slot) {
      left = it->second.give_to_slot(view, *slot, std::move(stack)) ? 0 : given;
    } else {
      std::optional<Stack> rest = it->second.put_stack(view, std::move(stack));
      left = rest ? rest->units : 0;
    }
  }
  if (left < given) mark_inventory_changed(player);
  return left;
}

uint32_t SharedState::take_from_player(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                                       const Stack& match, uint32_t wanted) {
  return take_from_player(player, view, slot, match.key(), wanted);
}

uint32_t SharedState::take_from_player(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                                       const StackKey& key, uint32_t wanted) {
  uint32_t taken = 0;
  {
    auto inv = inventories.lock();
    if (!inv.ok()) return 0;
    auto it = (*inv)->find(player);
    if (it == (*inv)->end()) return 0;
    taken = slot ? it->second.take_from_slot(view, *slot, key, wanted) : it->second.take(view, key, wanted);
  }
  if (taken > 0) mark_inventory_changed(player);
  return taken;
}

uint32_t SharedState::take_from_main(const PlayerUuid& player, const Stack& match, uint32_t wanted) {
  auto inv = inventories.lock();
  if (!inv.ok()) return 0;
  auto it = (*inv)->find(player);
  if (it == (*inv)->end()) return 0;
  const uint32_t taken = it->second.take(kMainView, match.key(), wanted);
  // Marked while the inventories are still locked, unlike in the other moves here, which fixes a
  // lock order: inventories first, then whatever the mark takes.
  if (taken > 0) mark_inventory_changed(player);
  return taken;
}

void SharedState::put_stack(const PlayerUuid& player, std::vector<Stack> stacks) {
  if (stacks.empty()) return;
  std::vector<Stack> homeless;
  {
    auto inv = inventories.lock();
    if (!inv.ok()) return;
    auto it = (*inv)->find(player);
    if (it == (*inv)->end()) it = (*inv)->emplace(player, new_inventory()).first;
    for (Stack& s : stacks) {
      if (auto rest = it->second.put_stack(kMainView, std::move(s)); rest && rest->units > 0)
        homeless.push_back(std::move(*rest));
    }
  }
  mark_inventory_changed(player);
  // A full bag never destroys what the player dug.
  for (Stack& s : homeless) drop_at_player(player, std::move(s));
}

namespace {

// Copies both stacks out. The selected slot comes from select_slot unchecked, so the bounds test
// here keeps a selection of 30 in a 28-slot view from reading past the end; a view too short for
// the offhand slot gives an empty second hand.
std::pair<std::optional<Stack>, std::optional<Stack>> held_in(const Inventory& inventory, uint32_t selected) {
  const Slots* main = inventory.view(kMainView);
  if (main == nullptr) return {};
  std::pair<std::optional<Stack>, std::optional<Stack>> held;
  if (selected < main->slots.size()) held.first = main->slots[selected];
  if (main->slots.size() > kOffhandSlot) held.second = main->slots[kOffhandSlot];
  return held;
}

}  // namespace

std::pair<std::optional<Stack>, std::optional<Stack>> SharedState::held_stacks(const PlayerUuid& player) {
  uint32_t selected = 0;
  if (auto s = selected_slots.lock(); s.ok()) {
    if (auto it = (*s)->find(player); it != (*s)->end()) selected = it->second;
  }
  auto inv = inventories.lock();
  if (!inv.ok()) return {};
  auto it = (*inv)->find(player);
  if (it == (*inv)->end()) return {};
  return held_in(it->second, selected);
}

// Answers in the order of players, with empty hands for anyone without an inventory. The list must
// be ascending: each walk moves forward only, so for a list {3, 1} the iterator has passed 1 by
// the time it is asked for. A repeated player is fine, since the iterator stays on a match.
std::vector<std::pair<std::optional<Stack>, std::optional<Stack>>> SharedState::held_stacks(
    std::span<const PlayerUuid> players) {
  std::vector<std::pair<std::optional<Stack>, std::optional<Stack>>> out(players.size());
  std::vector<uint32_t> selected(players.size(), 0);
  // Both tables are ordered by player like the list: one walk of each.
  if (auto s = selected_slots.lock(); s.ok()) {
    auto it = (*s)->begin();
    for (size_t i = 0; i < players.size() && it != (*s)->end(); ++i) {
      while (it != (*s)->end() && it->first < players[i]) ++it;
      if (it != (*s)->end() && it->first == players[i]) selected[i] = it->second;
    }
  }
  auto inv = inventories.lock();
  if (!inv.ok()) return out;
  // Nobody held the inventories since the last answer, and the same players
  // hold the same slots: the answer stands, and no inventory need be read.
  HeldMemo& memo = held_memo_;
  // The lock just taken counts as one hold, so memo.holds + 1 means no other hold came between. An
  // answer stored at hold 10 stands at 11, but not at 12, even if the hold between only read. The
  // selected slots are compared because they change without this lock. The memo itself must be
  // touched only while the inventories are held.
  if (inventories.holds() == memo.holds + 1 && memo.selected == selected &&
      std::equal(players.begin(), players.end(), memo.players.begin(), memo.players.end())) {
    // Moves the count on to this hold; left at the old one, the next call would be two ahead and
    // read everything again.
    memo.holds = inventories.holds();
    return memo.held;
  }
  auto it = (*inv)->begin();
  for (size_t i = 0; i < players.size() && it != (*inv)->end(); ++i) {
    while (it != (*inv)->end() && it->first < players[i]) ++it;
    if (it != (*inv)->end() && it->first == players[i]) out[i] = held_in(it->second, selected[i]);
  }
  memo.players.assign(players.begin(), players.end());
  memo.selected = std::move(selected);
  memo.held = out;
  memo.holds = inventories.holds();
  return out;
}

std::optional<Inventory> SharedState::inventory_snapshot(const PlayerUuid& player) {
  auto inv = inventories.lock();
  if (!inv.ok()) return std::nullopt;
  auto it = (*inv)->find(player);
  if (it == (*inv)->end()) return std::nullopt;
  return it->second;
}

bool SharedState::main_has_room(const PlayerUuid& player, std::span<const Stack> stacks) {
  // An unfixed main view grows to take whatever comes.
  if (!tables.main_slots) return true;
  auto inv = inventories.lock();
  // put_stack stores nothing when the lock fails, so there is no room then; a missing inventory
  // counts as room because put_stack creates one.
  if (!inv.ok()) return false;
  auto it = (*inv)->find(player);
  if (it == (*inv)->end()) return true;
  return it->second.would_fit(kMainView, stacks);
}

std::optional<Stack> SharedState::split_carried(const PlayerUuid& player, SplitMode mode) {
  std::optional<Stack> piece;
  {
    auto inv = inventories.lock();
    if (!inv.ok()) return std::nullopt;
    auto it = (*inv)->find(player);
    if (it == (*inv)->end()) return std::nullopt;
    piece = it->second.split_carried(mode);
  }
  if (piece) mark_inventory_changed(player);
  return piece;
}

// Takes any slot number without a check and marks nothing; held_in bounds it on reading.
void SharedState::select_slot(const PlayerUuid& player, uint16_t slot) {
  if (auto s = selected_slots.lock(); s.ok()) (**s)[player] = slot;
}

}  // namespace varnok
