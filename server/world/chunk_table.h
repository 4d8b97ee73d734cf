// One domain's resident chunks by position. The chunks sit in blocks of slots
// that never move, so a chunk's address holds until it is erased, and a
// position index finds its slot with one probe: looking up a chunk touches a
// place of the index and then the chunk itself, however many are resident.
// Iteration goes in slot order, which is not a stable or meaningful order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/chunk.h"
#include "core/pos.h"
#include "server/world/pos_index.h"

namespace varnok::world {

class ChunkTable {
 public:
  using value_type = std::pair<const ChunkPos, Chunk>;

  template <bool kConst>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ChunkTable::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<kConst, const value_type&, value_type&>;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;
    using Table = std::conditional_t<kConst, const ChunkTable, ChunkTable>;

    Iter() = default;
    Iter(Table* table, uint32_t slot) : table_(table), slot_(slot) { skip_free(); }
    // A mutable iterator converts to a const one.
    operator Iter<true>() const { return Iter<true>(table_, slot_); }

    reference operator*() const { return *table_->slot(slot_); }
    pointer operator->() const { return &*table_->slot(slot_); }
    Iter& operator++() {
      ++slot_;
      skip_free();
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.slot_ == b.slot_; }

   private:
    void skip_free() {
      while (slot_ < table_->slot_count_ && !table_->slot(slot_).has_value()) ++slot_;
    }
    Table* table_ = nullptr;
    uint32_t slot_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ChunkTable() = default;
  ChunkTable(ChunkTable&&) noexcept = default;
  ChunkTable& operator=(ChunkTable&&) noexcept = default;

  size_t size() const { return index_.size(); }
  bool empty() const { return index_.size() == 0; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, slot_count_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, slot_count_); }

  iterator find(ChunkPos pos) { return at_slot(index_.find(pos)); }
  const_iterator find(ChunkPos pos) const {
    const uint32_t s = index_.find(pos);
    return s == PosIndex::kNone ? end() : const_iterator(this, s);
  }
  // See PosIndex::prefetch: for a run of lookups about to be made.
  void prefetch(ChunkPos pos) const { index_.prefetch(pos); }
  size_t count(ChunkPos pos) const { return index_.find(pos) == PosIndex::kNone ? 0 : 1; }
  bool contains(ChunkPos pos) const { return count(pos) != 0; }
  // The chunk at `pos`, which must be resident.
  Chunk& at(ChunkPos pos);
  const Chunk& at(ChunkPos pos) const;

  // Adds the chunk unless `pos` holds one already; the answer points at the
  // chunk then held and says whether it was added.
  std::pair<iterator, bool> emplace(ChunkPos pos, Chunk chunk);
  // Adds the chunk, or replaces the one at `pos` in place.
  std::pair<iterator, bool> insert_or_assign(ChunkPos pos, Chunk chunk);
  size_t erase(ChunkPos pos);
  void clear();

 private:
  static constexpr uint32_t kBlockSlots = 64;
  using Slot = std::optional<value_type>;

  Slot& slot(uint32_t s) { return blocks_[s / kBlockSlots][s % kBlockSlots]; }
  const Slot& slot(uint32_t s) const { return blocks_[s / kBlockSlots][s % kBlockSlots]; }
  iterator at_slot(uint32_t s) { return s == PosIndex::kNone ? end() : iterator(this, s); }
  // A free slot, taken from the free list or added at the end.
  uint32_t next_free() const;

  PosIndex index_;  // position to slot
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  std::vector<uint32_t> free_;  // emptied slots below slot_count_
  uint32_t slot_count_ = 0;     // slots ever used; every one at or past it is empty
};

}  // namespace varnok::world
