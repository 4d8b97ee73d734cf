#include "core/transport/cid_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace varnok::transport::detail {

CidKey cid_key(const std::uint8_t* data, std::size_t size) {
  CidKey key;
  key.size = static_cast<std::uint8_t>(std::min(size, key.bytes.size()));
  std::memcpy(key.bytes.data(), data, key.size);
  return key;
}

std::size_t CidTable::hash_of(const CidKey& key) {
  // Peers choose some of the ids (a client's first), so the whole id is hashed.
  return std::hash<std::string_view>{}(key.view());
}

std::size_t CidTable::slot_of(const CidKey& key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.owner == nullptr || (slot.hash == hash && slot.key == key)) return at;
  }
}

void* CidTable::find(const CidKey& key) const {
  if (used_ == 0) return nullptr;
  return slots_[slot_of(key, hash_of(key))].owner;
}

void CidTable::insert(const CidKey& key, void* owner) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t hash = hash_of(key);
  Slot& slot = slots_[slot_of(key, hash)];
  if (slot.owner == nullptr) ++used_;
  slot = Slot{hash, key, owner};
}

void CidTable::erase(const CidKey& key) {
  if (used_ == 0) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t gap = slot_of(key, hash_of(key));
  if (slots_[gap].owner == nullptr) return;
  --used_;
  // Later slots of the run move back into the gap when their hash names a
  // slot at or before it, so that every lookup still finds its key before a
  // free slot.
  for (std::size_t at = (gap + 1) & mask; slots_[at].owner != nullptr; at = (at + 1) & mask) {
    const std::size_t home = slots_[at].hash & mask;
    const bool home_after_gap = gap <= at ? (gap < home && home <= at) : (gap < home || home <= at);
    if (home_after_gap) continue;
    slots_[gap] = slots_[at];
    gap = at;
  }
  slots_[gap] = Slot{};
}

void CidTable::clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  used_ = 0;
}

void CidTable::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.owner == nullptr) continue;
    slots_[slot_of(slot.key, slot.hash)] = slot;
    ++used_;
  }
}

}  // namespace varnok::transport::detail
