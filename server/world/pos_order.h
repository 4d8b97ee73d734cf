// A set of chunk positions that remembers the order they joined it: finding,
// adding and removing a position each cost one hash probe or two, and a walk
// goes oldest first. Dirty and resident chunks are kept this way, so saving
// writes the oldest changes first however many chunks wait.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/pos.h"

namespace varnok::world {

class PosOrder {
 public:
  bool contains(ChunkPos pos) const { return links_.count(pos) != 0; }
  size_t size() const { return links_.size(); }
  bool empty() const { return links_.empty(); }
  // Appends the position unless it is there already; true when appended.
  bool insert(ChunkPos pos);
  // True when the position was there.
  bool erase(ChunkPos pos);
  void clear();

  std::optional<ChunkPos> front() const { return head_; }
  // The position after `pos`, none at the end or when `pos` is not held.
  std::optional<ChunkPos> next(ChunkPos pos) const;
  // Removes up to `count` positions from the front, oldest first.
  std::vector<ChunkPos> take_front(size_t count);
  // Every position, oldest first.
  std::vector<ChunkPos> to_vector() const;

 private:
  struct Links {
    std::optional<ChunkPos> prev, next;
  };
  std::unordered_map<ChunkPos, Links> links_;
  std::optional<ChunkPos> head_, tail_;
};

}  // namespace varnok::world
