// An ordered set of chunk positions that answers membership near the player
// from a dense bit window: a chunk view asks hundreds of thousands of times a
// step whether a position around the player is held, sealed, hidden or in
// flight, and a tree walk per question is far too slow for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/pos.h"

namespace varnok {

class ChunkSet {
 public:
  // Windows larger than this many positions are not kept; lookups then go to the tree.
  static constexpr uint64_t kMaxWindow = uint64_t{1} << 22;

  bool contains(ChunkPos p) const;
  // True when p was not there yet.
  bool insert(ChunkPos p);
  // True when p was there.
  bool erase(ChunkPos p);
  void clear();
  template <typename Pred>
  void erase_if(Pred pred) {
    for (auto it = set_.begin(); it != set_.end();) {
      if (pred(*it)) {
        set_bit(*it, false);
        ++changes_;
        it = set_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Moves the window onto the box from `low` to `high`, both included.
  void set_window(ChunkPos low, ChunkPos high);

  bool empty() const { return set_.empty(); }
  size_t size() const { return set_.size(); }
  std::set<ChunkPos>::const_iterator begin() const { return set_.begin(); }
  std::set<ChunkPos>::const_iterator end() const { return set_.end(); }
  const std::set<ChunkPos>& positions() const { return set_; }
  // Counts the insertions and removals so far: equal counts mean the same set.
  uint64_t changes() const { return changes_; }

 private:
  // The bit of p, or SIZE_MAX when p lies outside the window.
  size_t slot(ChunkPos p) const;
  void set_bit(ChunkPos p, bool value);

  std::set<ChunkPos> set_;
  ChunkPos low_;
  uint64_t size_x_ = 0, size_y_ = 0, size_z_ = 0;
  std::vector<bool> bits_;
  uint64_t changes_ = 0;
  // Positions of the set outside the window: while there are none, a
  // question about a position out there needs no tree walk.
  size_t outside_ = 0;
};

}  // namespace varnok
