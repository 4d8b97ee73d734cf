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

struct ModStorageChanges {
  std::string mod_id;
  std::vector<ModStorageChange> changes;  // in key order; none: the key was removed
};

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
  // At most `keys` changed keys whose entries weigh at most `bytes` (a
  // removed key weighs its length; the first key is taken whatever it
  // weighs), starting after the key the last slice ended on and wrapping
  // round, so keys changed on every tick cannot keep the others waiting.
  // One entry per mod and pass; what is not taken stays marked.
  std::vector<ModStorageChanges> take_dirty(size_t keys, uint64_t bytes);
  size_t marked() const;
  // Marks a key changed again after its write failed; the value written next
  // time is the one the cache holds then.
  void mark_dirty(std::string_view mod_id, std::string_view key);

 private:
  void count(std::string_view mod_id, std::string_view key, const StorageValue& value, bool added);

  std::map<std::string, ModStorage, std::less<>> values_;
  std::map<std::string, Usage, std::less<>> usage_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> changed_;
  // The mod and key the last slice ended on.
  std::pair<std::string, std::string> slice_after_;
};

}  // namespace varnok
