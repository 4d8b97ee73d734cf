// An open-addressed table from chunk positions to 32-bit numbers (slot indices
// of whatever holds the positions). Each place keeps the position beside its
// number, so finding, probing past and shifting entries read only the table:
// with many thousands of positions an operation touches one place of it, not
// one stored object per entry it passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/pos.h"

namespace varnok::world {

class PosIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t size() const { return count_; }
  // The number held for `pos`, or kNone.
  uint32_t find(ChunkPos pos) const;
  // Starts loading the place where `pos` is looked for, so that several
  // lookups about to be made wait for memory together rather than in turn.
  void prefetch(ChunkPos pos) const {
    if (count_ != 0) __builtin_prefetch(&table_[home(pos)]);
  }
  // Holds `value` for `pos` unless `pos` is there already; answers the number
  // then held and whether it was added. `value` must not be kNone.
  std::pair<uint32_t, bool> insert(ChunkPos pos, uint32_t value);
  // The number `pos` held, or kNone when it was absent.
  uint32_t erase(ChunkPos pos);
  void clear();

 private:
  struct Entry {
    ChunkPos pos;
    uint32_t value = kNone;  // kNone for an empty place
  };

  size_t home(ChunkPos pos) const;
  // The place holding `pos`, or the empty one where it would go.
  size_t probe(ChunkPos pos) const;
  void grow();
  void remove_at(size_t index);

  // Its size is a power of two kept at least twice the count.
  std::vector<Entry> table_;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

}  // namespace varnok::world
