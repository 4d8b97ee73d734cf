// Every mod's key/value storage, held in memory for the whole run: calls read
// and write the cache at once, and only the keys changed since the last save
// are written back.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/persist/mod_data.h"

namespace varnok {

// Not locked: the server keeps it behind a reader-writer lock.
class ModStorageCache {
 public:
  // What one mod stores: its keys, and the bytes of its keys and values (a
  // text by its length, a number or a flag as 8).
  struct Usage {
    uint64_t keys = 0;
    uint64_t bytes = 0;
  };
  static uint64_t entry_bytes(std::string_view key, const StorageValue& value);
  Usage usage(std::string_view mod_id) const;

  // A mod's rows as the store gave them; marks nothing changed.
  void insert_loaded(std::string mod_id, ModStorage values);
  // None removes the key. Setting a key to the value it holds changes nothing.
  void set(std::string_view mod_id, std::string_view key, std::optional<StorageValue> value);
  std::optional<StorageValue> get(std::string_view mod_id, std::string_view key) const;
  // The mod's keys that start with `prefix`, in byte order.
  std::vector<std::string> keys(std::string_view mod_id, std::string_view prefix) const;

  // Every changed key with its current value, one entry per mod in mod-id
  // order; nothing is marked changed afterwards.
  std::vector<ModStorageChanges> take_dirty();
  size_t marked() const;
  // Marks a key changed again after its write failed; the value written next
  // time is the one the cache holds then.
  void mark_dirty(std::string_view mod_id, std::string_view key);

  // ---- A save round: the changed keys as they stood at one tick ----
  // As for containers: a save that takes several ticks writes every key
  // marked when its round began, with its value then; a key set meanwhile
  // keeps its old value for the round, copied the first time it changes.
  // The marks start afresh.
  void begin_round();
  bool in_round() const { return round_.active; }
  // Counts the rounds begun, so that the outcome of one write can tell
  // whether the round it belonged to is still the one under way.
  uint64_t round_number() const { return rounds_; }
  size_t round_left() const { return round_.left; }
  uint64_t round_taken() const { return round_.taken_count; }
  // At most `keys` of the round's keys whose entries weigh at most `bytes`
  // (a removed key weighs its length; the first key is taken whatever it
  // weighs), with their values when the round began: one entry per mod, in
  // mod and key order.
  std::vector<ModStorageChanges> take_round(size_t keys, uint64_t bytes);
  // Ends the round; unwritten, every key of the round is marked again.
  void end_round(bool written);

 private:
  void count(std::string_view mod_id, std::string_view key, const StorageValue& value, bool added);

  std::map<std::string, ModStorage, std::less<>> values_;
  std::map<std::string, Usage, std::less<>> usage_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> changed_;

  // Copies the key's value as it stands, once, when it is among the round's
  // keys not yet taken: called before anything changes it.
  void keep_for_round(std::string_view mod_id, std::string_view key);
  using Marks = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;
  struct Round {
    bool active = false;
    Marks pending;  // not yet taken
    Marks taken;
    size_t left = 0;
    uint64_t taken_count = 0;
    // Keys not yet taken that changed since the round began, as they were
    // then (none: not there), by mod.
    std::map<std::string, std::map<std::string, std::optional<StorageValue>, std::less<>>, std::less<>> kept;
  };
  Round round_;
  uint64_t rounds_ = 0;
};

}  // namespace varnok
