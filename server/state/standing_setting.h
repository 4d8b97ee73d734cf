// Latest-state values for one player (a sky modifier, rain, a rainbow, the
// clouds): a mod may set the same value every tick, and exactly one message
// goes out per change. The comparison happens when the value is set; the
// message is built only when the connection task takes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/identity/uuid.h"
#include "core/panic.h"

namespace varnok {

template <typename V>
struct StandingSetting {
  std::optional<V> value;  // none: the plain state (no rain, clear sky, ...)
  bool sent = false;       // the current value was taken for sending
};

template <typename V>
class StandingStore {
 public:
  explicit StandingStore(std::string name) : map_(std::move(name)) {}

  // A value equal to the one already sent changes nothing; anything else is
  // stored and sent once. The first set always sends, even of none. False
  // only when the store is poisoned and nothing could be kept.
  bool set(const PlayerUuid& player, std::optional<V> value) {
    auto m = map_.lock();
    if (!m.ok()) return false;
    auto [it, fresh] = (*m)->try_emplace(player);
    StandingSetting<V>& entry = it->second;
    if (!fresh && entry.sent && entry.value == value) return true;
    if (fresh || entry.sent) unsent_.fetch_add(1, std::memory_order_release);
    entry.value = std::move(value);
    entry.sent = false;
    return true;
  }

  // The value to send (itself possibly none), once per change; nothing when
  // there is no entry or it was already sent. The value stays stored.
  std::optional<std::optional<V>> take(const PlayerUuid& player) {
    // Most players' values were sent long ago: no lock for them.
    if (unsent_.load(std::memory_order_acquire) == 0) return std::nullopt;
    auto m = map_.lock();
    if (!m.ok()) return std::nullopt;
    auto it = (*m)->find(player);
    if (it == (*m)->end() || it->second.sent) return std::nullopt;
    it->second.sent = true;
    unsent_.fetch_sub(1, std::memory_order_relaxed);
    return it->second.value;
  }

  void forget(const PlayerUuid& player) {
    auto m = map_.lock();
    if (!m.ok()) return;
    auto it = (*m)->find(player);
    if (it == (*m)->end()) return;
    if (!it->second.sent) unsent_.fetch_sub(1, std::memory_order_relaxed);
    (*m)->erase(it);
  }

  // For tests that poison the store.
  Guarded<std::map<PlayerUuid, StandingSetting<V>>>& guarded() { return map_; }

 private:
  Guarded<std::map<PlayerUuid, StandingSetting<V>>> map_;
  // Entries not yet taken, changed under the lock.
  std::atomic<size_t> unsent_{0};
};

}  // namespace varnok
