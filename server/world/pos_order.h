// A set of chunk positions that remembers the order they joined it: finding,
// adding and removing a position each cost one probe of an open-addressed
// table, and a walk goes oldest first. Dirty and resident chunks are kept this
// way, so saving writes the oldest changes first however many chunks wait.
// Positions live in one array of slots linked by index, so neither the table
// nor the order allocates per position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/pos.h"
#include "server/world/pos_index.h"

namespace varnok::world {

class PosOrder {
 public:
  bool contains(ChunkPos pos) const { return index_.find(pos) != kNone; }
  size_t size() const { return index_.size(); }
  bool empty() const { return index_.size() == 0; }
  // Appends the position unless it is there already; true when appended.
  bool insert(ChunkPos pos);
  // True when the position was there.
  bool erase(ChunkPos pos);
  void clear();

  std::optional<ChunkPos> front() const;
  // The position after `pos`, none at the end or when `pos` is not held.
  std::optional<ChunkPos> next(ChunkPos pos) const;
  // Removes up to `count` positions from the front, oldest first.
  std::vector<ChunkPos> take_front(size_t count);
  // Every position, oldest first.
  std::vector<ChunkPos> to_vector() const;

 private:
  static constexpr uint32_t kNone = PosIndex::kNone;
  struct Slot {
    ChunkPos pos;
    uint32_t prev = kNone, next = kNone;
  };

  void unlink(uint32_t s);

  PosIndex index_;  // position to slot
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  uint32_t head_ = kNone, tail_ = kNone;
};

}  // namespace varnok::world
