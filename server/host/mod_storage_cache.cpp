/*
 * Keeps each mod's values in memory together with a running usage count and a set of changed keys.
 * A change updates value, count and mark together, and saving drains the marks either all at once
 * or as a round spread over several calls. A round begins by taking the marks over, hands them out
 * in limited batches and ends by putting back whatever was not saved. Code that is about to change
 * a value must first let the round copy the old one, or the batches would mix values from
 * different moments.
 */
#include "server/host/mod_storage_cache.h"

#include <algorithm>
#include <utility>

namespace varnok {

uint64_t ModStorageCache::entry_bytes(std::string_view key, const StorageValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  return key.size() + (text != nullptr ? text->size() : 8);
}

ModStorageCache::Usage ModStorageCache::usage(std::string_view mod_id) const {
  auto found = usage_.find(mod_id);
  return found != usage_.end() ? found->second : Usage{};
}

// Adds or removes one entry's weight. For a removal, pass the value that was counted before: the
// totals are unsigned and would wrap below zero if more were taken out than was put in.
void ModStorageCache::count(std::string_view mod_id, std::string_view key, const StorageValue& value, bool added) {
  auto found = usage_.find(mod_id);
  if (found == usage_.end()) found = usage_.emplace(std::string(mod_id), Usage{}).first;
  const uint64_t bytes = entry_bytes(key, value);
  if (added) {
    ++found->second.keys;
    found->second.bytes += bytes;
  } else {
    --found->second.keys;
    found->second.bytes -= bytes;
  }
}

void ModStorageCache::insert_loaded(std::string mod_id, ModStorage values) {
  // Copies the old values of all pending keys before the whole map is replaced below; afterwards
  // they could no longer be read.
  if (auto pending = round_.pending.find(mod_id); pending != round_.pending.end())
    for (const std::string& key : pending->second) keep_for_round(mod_id, key);
  // Usage is rebuilt from nothing, so loading a mod a second time does not count its rows twice.
  usage_.erase(mod_id);
  for (const auto& [key, value] : values) count(mod_id, key, value, true);
  values_.insert_or_assign(std::move(mod_id), std::move(values));
}

void ModStorageCache::set(std::string_view mod_id, std::string_view key, std::optional<StorageValue> value) {
  auto mod = values_.find(mod_id);
  if (mod == values_.end()) mod = values_.emplace(std::string(mod_id), ModStorage{}).first;
  ModStorage& keys = mod->second;
  auto held = keys.find(key);
  // Must come before any change below. It leaves `values_` alone, so `held` stays valid.
  keep_for_round(mod_id, key);
  if (!value) {
    // Removing an absent key leaves no mark, so no needless removal is saved.
    if (held == keys.end()) return;
    count(mod_id, key, held->second, false);
    keys.erase(held);
  } else if (held == keys.end()) {
    count(mod_id, key, *value, true);
    keys.emplace(std::string(key), std::move(*value));
  } else {
    // Floating-point equality for numbers: 0 and -0 are the same, NaN never is.
    if (held->second == *value) return;
    // The old weight goes out before the new one comes in: key "a" changing from "xyz" to a number
    // takes off 4 bytes and adds 9, and the key count ends where it was.
    count(mod_id, key, held->second, false);
    count(mod_id, key, *value, true);
    held->second = std::move(*value);
  }
  mark_dirty(mod_id, key);
}

std::optional<StorageValue> ModStorageCache::get(std::string_view mod_id, std::string_view key) const {
  auto mod = values_.find(mod_id);
  if (mod == values_.end()) return std::nullopt;
  auto it = mod->second.find(key);
  if (it == mod->second.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ModStorageCache::keys(std::string_view mod_id, std::string_view prefix) const {
  std::vector<std::string> out;
  auto mod = values_.find(mod_id);
  if (mod == values_.end()) return out;
  // Keys are sorted, so those sharing a prefix lie side by side and the walk stops at the first
  // that differs. An empty prefix lists every key.
  for (auto it = mod->second.lower_bound(prefix); it != mod->second.end() && it->first.starts_with(prefix); ++it) {
    out.push_back(it->first);
  }
  return out;
}

std::vector<ModStorageChanges> ModStorageCache::take_dirty() {
  std::vector<ModStorageChanges> out;
  for (auto& [mod_id, keys] : std::exchange(changed_, {})) {
    ModStorageChanges entry{mod_id, {}};
    // A removed key yields no value here, which is how its removal reaches the saved changes.
    for (const std::string& key : keys) entry.changes.push_back({key, get(mod_id, key)});
    out.push_back(std::move(entry));
  }
  return out;
}

size_t ModStorageCache::marked() const {
  size_t count = 0;
  for (const auto& [mod_id, keys] : changed_) count += keys.size();
  return count;
}

void ModStorageCache::mark_dirty(std::string_view mod_id, std::string_view key) {
  auto mod = changed_.find(mod_id);
  if (mod == changed_.end()) mod = changed_.emplace(std::string(mod_id), std::set<std::string, std::less<>>{}).first;
  mod->second.emplace(key);
}

}  // namespace varnok

namespace varnok {

void ModStorageCache::begin_round() {
  // End an earlier round before this call: its untaken marks are discarded here, not carried over.
  round_ = Round{};
  round_.active = true;
  ++rounds_;
  round_.pending = std::exchange(changed_, {});
  for (const auto& [mod_id, keys] : round_.pending) round_.left += keys.size();
}

void ModStorageCache::keep_for_round(std::string_view mod_id, std::string_view key) {
  if (!round_.active) return;
  auto mod = round_.pending.find(mod_id);
  if (mod == round_.pending.end() || !mod->second.contains(key)) return;
  auto kept = round_.kept.find(mod_id);
  if (kept == round_.kept.end()) kept = round_.kept.emplace(std::string(mod_id), decltype(kept->second){}).first;
  // Only the first copy counts. If a key goes from 1 to 2 to 3 during a round, the round still
  // writes 1.
  if (kept->second.contains(key)) return;
  // An absent key is kept as an empty optional, so a key created after its removal was marked is
  // still saved as removed in this round.
  kept->second.emplace(std::string(key), get(mod_id, key));
}

std::vector<ModStorageChanges> ModStorageCache::take_round(size_t keys, uint64_t bytes) {
  std::vector<ModStorageChanges> out;
  size_t taken = 0;
  uint64_t weight = 0;
  for (auto mod = round_.pending.begin(); mod != round_.pending.end();) {
    std::set<std::string, std::less<>>& marks = mod->second;
    auto mod_kept = round_.kept.find(mod->first);
    ModStorageChanges entry{mod->first, {}};
    bool full = false;
    for (auto key = marks.begin(); key != marks.end();) {
      if (taken == keys) {
        full = true;
        break;
      }
      std::optional<StorageValue> value;
      auto kept = mod_kept != round_.kept.end() ? mod_kept->second.find(*key) : decltype(mod_kept->second.end()){};
      const bool was_kept = mod_kept != round_.kept.end() && kept != mod_kept->second.end();
      // The choice rests on `was_kept`, not on whether a value is there, since a kept entry may
      // itself be empty.
      if (was_kept) value = kept->second;
      else value = get(mod->first, *key);
      const uint64_t cost = value ? entry_bytes(*key, *value) : std::max<uint64_t>(1, key->size());
      // Written as a subtraction after checking `cost > bytes`, so the unsigned arithmetic cannot
      // wrap. With a limit of 100 and 60 already taken, a cost of 50 stops the batch because 60
      // exceeds 50.
      if (taken != 0 && (cost > bytes || weight > bytes - cost)) {
        full = true;
        break;
      }
      weight += cost;
      ++taken;
      if (was_kept) mod_kept->second.erase(kept);
      // The iterator moves on before its node is extracted, which would otherwise invalidate it.
      std::string name = std::move(marks.extract(key++).value());
      // Remembered until the round ends, so that a failed write can mark the key again.
      round_.taken[mod->first].insert(name);
      entry.changes.push_back({std::move(name), std::move(value)});
    }
    if (!entry.changes.empty()) out.push_back(std::move(entry));
    if (marks.empty()) mod = round_.pending.erase(mod);
    else ++mod;
    if (full) break;
  }
  round_.left -= taken;
  round_.taken_count += taken;
  return out;
}

void ModStorageCache::end_round(bool written) {
  Round round = std::exchange(round_, Round{});
  // Keys never taken were not handed out for writing, so they are marked again even when the round
  // succeeded. They join the marks made during the round, and the sets absorb duplicates.
  for (const auto& [mod_id, keys] : round.pending)
    for (const std::string& key : keys) mark_dirty(mod_id, key);
  if (written) return;
  for (const auto& [mod_id, keys] : round.taken)
    for (const std::string& key : keys) mark_dirty(mod_id, key);
}

}  // namespace varnok
