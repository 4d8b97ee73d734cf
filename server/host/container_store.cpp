/*
 * Keeps the containers by name, lends their slots to the player who opens one, and hands the
 * marked names to a save in slices. Methods that alter a container call keep_for_round first, so a
 * round under way can still write the earlier state. begin_round takes over the marks, take_round
 * hands the names out, and end_round marks again what was not written. The holder index and the
 * maker counts repeat what the containers themselves say, so they must be updated together with
 * them.
 */
#include "server/host/container_store.h"

#include <algorithm>
#include <utility>

#include "core/log.h"

namespace varnok {

void ContainerStore::insert(std::string name, Slots slots, std::optional<std::string> maker) {
  keep_for_round(name);
  // Read before the slots are moved into the new container below.
  const uint64_t size = slots.slots.size();
  // The replaced container leaves its maker's count before the new one is added, so replacing one
  // by the same maker goes from 3 to 2 and back to 3.
  if (auto old = containers.find(name); old != containers.end()) count_maker(old->second.maker, false);
  count_maker(maker, true);
  held_.erase(name);
  containers.insert_or_assign(std::move(name), Container{std::move(slots), size, std::nullopt, std::move(maker)});
}

// A count that reaches 0 loses its entry, and taking away from a maker without one does nothing,
// so a count cannot wrap below zero.
void ContainerStore::count_maker(const std::optional<std::string>& maker, bool added) {
  if (!maker) return;
  auto found = made_counts_.find(*maker);
  if (added) {
    if (found == made_counts_.end()) found = made_counts_.emplace(*maker, 0).first;
    ++found->second;
  } else if (found != made_counts_.end() && --found->second == 0) {
    made_counts_.erase(found);
  }
}

uint64_t ContainerStore::made_by(std::string_view maker) const {
  auto found = made_counts_.find(maker);
  return found != made_counts_.end() ? found->second : 0;
}

const Container* ContainerStore::find(std::string_view name) const {
  auto it = containers.find(name);
  return it == containers.end() ? nullptr : &it->second;
}

bool ContainerStore::make(std::string name, uint64_t count, std::optional<std::string> maker) {
  if (containers.contains(name)) return false;
  keep_for_round(name);
  Slots slots{name, std::vector<std::optional<Stack>>(count)};
  count_maker(maker, true);
  containers.emplace(name, Container{std::move(slots), count, std::nullopt, std::move(maker)});
  mark_changed(std::move(name));
  return true;
}

bool ContainerStore::open(std::string_view name, const PlayerUuid& player, std::vector<Slots>& views) {
  auto it = containers.find(name);
  if (it == containers.end()) return false;
  Container& c = it->second;
  if (c.holder) return *c.holder == player;
  if (!c.slots) return false;
  // The row has to be made while the slots are still here. Opening marks nothing changed, since
  // the contents are the same until the holder's view changes.
  keep_for_round(name);
  views.push_back(std::move(*c.slots));
  // A moved-from optional still holds a value; without the reset the container would seem to have
  // its slots while a player holds it.
  c.slots.reset();
  c.holder = player;
  held_.insert_or_assign(it->first, player);
  return true;
}

bool ContainerStore::close(std::string_view name, const PlayerUuid& player, std::vector<Slots>& views) {
  auto it = containers.find(name);
  // An empty holder does not equal any player, so closing a container nobody holds ends here too.
  if (it == containers.end() || it->second.holder != player) return false;
  Container& c = it->second;
  auto view = std::find_if(views.begin(), views.end(), [&](const Slots& s) { return s.name == name; });
  if (view == views.end()) {
    // Clearing the holder here would leave a container with no slots, which
    // the next break would remove with everything in it.
    log::error("varnok_server::handle", "a held container's view is missing at close; the container is kept",
               {{"container", name}, {"player", player.to_hex()}});
    return false;
  }
  keep_for_round(name);
  // Taken from the view before the next line moves its slots away.
  c.size = view->slots.size();
  c.slots = std::move(*view);
  views.erase(view);
  c.holder.reset();
  held_.erase(it->first);
  // Marked whether or not anything changed, because the store did not see what happened in the
  // view.
  mark_changed(std::string(name));
  return true;
}

Slots* ContainerStore::get_mut(std::string_view name) {
  auto it = containers.find(name);
  if (it == containers.end() || !it->second.slots) return nullptr;
  // The caller changes the slots through the pointer, unseen by the store, so the row is kept
  // before the pointer is given out. The pointer holds until the container is opened, broken or
  // replaced.
  keep_for_round(name);
  changed_.insert(it->first);
  return &*it->second.slots;
}

std::vector<std::string> ContainerStore::names(std::string_view prefix) const {
  std::vector<std::string> out;
  // Names sharing a prefix stand together in the sorted map. With "a:1", "a:2" and "b", the prefix
  // "a" starts at "a:1" and stops at "b"; an empty prefix walks them all.
  for (auto it = containers.lower_bound(prefix); it != containers.end() && it->first.starts_with(prefix); ++it) {
    out.push_back(it->first);
  }
  return out;
}

std::optional<std::vector<Stack>> ContainerStore::break_container(std::string_view name) {
  auto it = containers.find(name);
  if (it == containers.end() || it->second.holder || !it->second.slots) return std::nullopt;
  keep_for_round(name);
  std::vector<Stack> stacks;
  for (std::optional<Stack>& slot : it->second.slots->slots) {
    if (slot) stacks.push_back(std::move(*slot));
  }
  // The key and the maker live in the map entry, so both are used before it is erased.
  std::string key = it->first;
  count_maker(it->second.maker, false);
  containers.erase(it);
  mark_removed(std::move(key));
  return stacks;
}

std::vector<std::string> ContainerStore::held_by(const PlayerUuid& player) const {
  std::vector<std::string> out;
  for (const auto& [name, c] : containers) {
    if (c.holder == player) out.push_back(name);
  }
  return out;
}

void ContainerStore::mark_all_changed() {
  for (const auto& [name, c] : containers) changed_.insert(name);
}

DirtyContainers ContainerStore::take_dirty() {
  DirtyContainers dirty{{changed_.begin(), changed_.end()}, {removed_.begin(), removed_.end()}};
  changed_.clear();
  removed_.clear();
  return dirty;
}

void ContainerStore::mark_held_by(const std::set<PlayerUuid>& players) {
  if (players.empty()) return;
  for (const auto& [name, holder] : held_)
    if (players.contains(holder)) mark_changed(name);
}

// Starting over drops whatever round was under way without marking its names again, so end_round
// must come first.
void ContainerStore::begin_round(RoundEncode encode, const HeldSlots& held) {
  round_ = Round{};
  round_.active = true;
  ++rounds_;
  round_.encode = std::move(encode);
  round_.changed = std::exchange(changed_, {});
  round_.removed = std::exchange(removed_, {});
  // The held ones now, before a slice is taken: their views change on
  // without passing through the store, so nothing could keep them later.
  for (const auto& [name, holder] : held_) {
    // A held container that was not marked is not part of the round and costs no encoding.
    if (!round_.changed.contains(name)) continue;
    auto it = containers.find(name);
    if (it == containers.end() || it->second.slots) continue;
    KeptRow kept;
    // Held without a row is the answer for a missing view; finding the view clears the flag and
    // fills the row.
    kept.held = true;
    kept.size = it->second.size;
    if (const Slots* view = held ? held(name, holder) : nullptr; view != nullptr) {
      kept.held = false;
      kept.size = view->slots.size();
      kept.row = round_.encode(it->first, *view, it->second.maker);
    }
    round_.kept.emplace(name, std::move(kept));
  }
}

void ContainerStore::keep_for_round(std::string_view name) {
  // The first state kept wins: a stack going from 2 to 5 to 9 during the round is written as 2.
  // Removed names need no keeping, for take_round hands them over without a row whatever has been
  // made under them since.
  if (!round_.active || !round_.changed.contains(name) || round_.kept.contains(name)) return;
  KeptRow kept;
  if (auto it = containers.find(name); it != containers.end()) {
    kept.size = it->second.size;
    kept.held = !it->second.slots;
    if (it->second.slots) kept.row = round_.encode(it->first, *it->second.slots, it->second.maker);
  }
  round_.kept.emplace(std::string(name), std::move(kept));
}

void ContainerStore::take_round(size_t names, uint64_t slots, const RoundTake& take) {
  size_t taken = 0;
  uint64_t weight = 0;
  auto changed = round_.changed.begin();
  auto removed = round_.removed.begin();
  while (changed != round_.changed.end() || removed != round_.removed.end()) {
    if (taken == names) return;
    // Merges two sorted sets by taking the smaller name next: changed "a" and "c" with removed "b"
    // come out as a, b, c.
    const bool is_changed = removed == round_.removed.end() || (changed != round_.changed.end() && *changed < *removed);
    auto kept = is_changed ? round_.kept.find(*changed) : round_.kept.end();
    // Nothing kept means the container has not changed since the round began, so its present state
    // is the one to write.
    const Container* now = is_changed && kept == round_.kept.end() ? find(*changed) : nullptr;
    const bool held = kept != round_.kept.end() ? kept->second.held : now != nullptr && !now->slots;
    const bool there = kept != round_.kept.end() ? kept->second.row.has_value() : now != nullptr && now->slots;
    const uint64_t size = kept != round_.kept.end() ? kept->second.size : now != nullptr ? now->size : 0;
    const uint64_t cost = there ? std::max<uint64_t>(1, size) : 1;
    // With a limit of 30, a container of 27 slots is taken and one of 9 then waits, as 27 is more
    // than 30 - 9. Checking the cost first keeps the subtraction from wrapping, and subtracting
    // avoids a sum that could overflow.
    if (taken != 0 && (cost > slots || weight > slots - cost)) return;
    weight += cost;
    ++taken;
    // Held then with no view found: closing it marks it again.
    if (!held) {
      std::optional<std::vector<uint8_t>> row;
      if (kept != round_.kept.end()) row = std::move(kept->second.row);
      else if (there) row = round_.encode(*changed, *now->slots, now->maker);
      take(is_changed ? *changed : *removed, std::move(row));
      ++round_.given;
    }
    if (kept != round_.kept.end()) round_.kept.erase(kept);
    auto& marks = is_changed ? round_.changed : round_.removed;
    auto& at = is_changed ? changed : removed;
    // The iterator steps on before its old element is extracted, which would invalidate it. The
    // name is remembered so that a failed write can mark it again.
    round_.taken.push_back(std::move(marks.extract(at++).value()));
  }
}

void ContainerStore::end_round(bool written) {
  Round round = std::exchange(round_, Round{});
  if (written && round.changed.empty() && round.removed.empty()) return;
  // Goes by what exists now: a name the round held as changed is marked removed if the container
  // has since been broken.
  auto again = [this](const std::string& name) {
    if (find(name) != nullptr) mark_changed(name);
    else mark_removed(name);
  };
  for (const std::string& name : round.taken)
    if (!written) again(name);
  // Names never taken are marked again even when the slices that were taken got written.
  for (const std::string& name : round.changed) again(name);
  for (const std::string& name : round.removed) again(name);
}

// Clearing the other set keeps a name from being both changed and removed. The erase comes first
// because the insert moves the name away.
void ContainerStore::mark_changed(std::string name) {
  removed_.erase(name);
  changed_.insert(std::move(name));
}

void ContainerStore::mark_removed(std::string name) {
  changed_.erase(name);
  removed_.insert(std::move(name));
}

}  // namespace varnok
