/*
 * Gives each chunk a slot and keeps the position index, the free list and the slot count in step
 * with it. Adding and erasing go through the index first, whose answer tells which slot to fill or
 * empty.
 */
#include "server/world/chunk_table.h"
#include "core/pos_text.h"

#include "core/panic.h"

namespace varnok::world {

Chunk& ChunkTable::at(ChunkPos pos) {
  const uint32_t s = index_.find(pos);
  if (s == PosIndex::kNone) panic("no resident chunk at " + plain_text(pos));
  return slot(s)->second;
}

const Chunk& ChunkTable::at(ChunkPos pos) const {
  const uint32_t s = index_.find(pos);
  if (s == PosIndex::kNone) panic("no resident chunk at " + plain_text(pos));
  return slot(s)->second;
}

uint32_t ChunkTable::next_free() const { return free_.empty() ? slot_count_ : free_.back(); }

std::pair<ChunkTable::iterator, bool> ChunkTable::emplace(ChunkPos pos, Chunk chunk) {
  // Only looks at the next slot: the free list and the count change once the index has accepted
  // `pos`, so a refused duplicate uses up no slot.
  const uint32_t s = next_free();
  auto [held, added] = index_.insert(pos, s);
  if (!added) return {iterator(this, held), false};
  if (free_.empty()) {
    if (slot_count_ % kBlockSlots == 0) blocks_.push_back(std::make_unique<Slot[]>(kBlockSlots));
    ++slot_count_;
  } else {
    free_.pop_back();
  }
  slot(s).emplace(pos, std::move(chunk));
  return {iterator(this, s), true};
}

std::pair<ChunkTable::iterator, bool> ChunkTable::insert_or_assign(ChunkPos pos, Chunk chunk) {
  const uint32_t s = index_.find(pos);
  if (s != PosIndex::kNone) {
    slot(s)->second = std::move(chunk);
    return {iterator(this, s), false};
  }
  return emplace(pos, std::move(chunk));
}

size_t ChunkTable::erase(ChunkPos pos) {
  const uint32_t s = index_.erase(pos);
  if (s == PosIndex::kNone) return 0;
  // Destroys the chunk at once; walks skip the slot because it holds no value.
  slot(s).reset();
  if (index_.size() == 0) {
    // Nothing is held: slots fill from the start again, keeping walks short.
    free_.clear();
    // Every slot below the old count has been reset by now, so none at or past zero holds a chunk.
    slot_count_ = 0;
  } else {
    free_.push_back(s);
  }
  return 1;
}

void ChunkTable::clear() {
  index_.clear();
  blocks_.clear();
  free_.clear();
  slot_count_ = 0;
}

}  // namespace varnok::world
