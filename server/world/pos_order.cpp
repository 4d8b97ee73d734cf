/*
 * Keeps positions in a doubly linked list threaded through `slots_`, with `index_` leading from a
 * position to its slot. Every position in the index has one linked slot; slots given up wait in
 * `free_` for reuse.
 */
#include "server/world/pos_order.h"

namespace varnok::world {

bool PosOrder::insert(ChunkPos pos) {
  const uint32_t s = free_.empty() ? static_cast<uint32_t>(slots_.size()) : free_.back();
  // The slot is only chosen so far, not taken, so refusing a duplicate leaves `free_` and the list
  // untouched.
  if (!index_.insert(pos, s).second) return false;
  if (free_.empty()) {
    slots_.push_back(Slot{pos, tail_, kNone});
  } else {
    free_.pop_back();
    slots_[s] = Slot{pos, tail_, kNone};
  }
  if (tail_ != kNone) slots_[tail_].next = s;
  else head_ = s;
  tail_ = s;
  return true;
}

// The position must have left `index_` already, because the size test below decides from it
// whether the list is now empty.
void PosOrder::unlink(uint32_t s) {
  const Slot l = slots_[s];
  if (l.prev != kNone) slots_[l.prev].next = l.next;
  else head_ = l.next;
  if (l.next != kNone) slots_[l.next].prev = l.prev;
  else tail_ = l.prev;
  if (index_.size() == 0) {
    // Nothing is held: start the slots afresh so they stay dense.
    slots_.clear();
    free_.clear();
  } else {
    free_.push_back(s);
  }
}

bool PosOrder::erase(ChunkPos pos) {
  const uint32_t s = index_.erase(pos);
  if (s == kNone) return false;
  unlink(s);
  return true;
}

void PosOrder::clear() {
  index_.clear();
  slots_ = {};
  free_ = {};
  head_ = tail_ = kNone;
}

std::optional<ChunkPos> PosOrder::front() const {
  if (head_ == kNone) return std::nullopt;
  return slots_[head_].pos;
}

std::optional<ChunkPos> PosOrder::next(ChunkPos pos) const {
  const uint32_t s = index_.find(pos);
  if (s == kNone || slots_[s].next == kNone) return std::nullopt;
  return slots_[slots_[s].next].pos;
}

std::vector<ChunkPos> PosOrder::take_front(size_t count) {
  std::vector<ChunkPos> out;
  out.reserve(count < size() ? count : size());
  // Gathered first, so that their index places are fetched together.
  for (uint32_t s = head_; s != kNone && out.size() < count; s = slots_[s].next) {
    out.push_back(slots_[s].pos);
    index_.prefetch(slots_[s].pos);
  }
  // Erasing waits until the walk is over, since it rewrites the links the walk follows. Asking for
  // 100 of 40 positions takes 40.
  for (ChunkPos pos : out) erase(pos);
  return out;
}

std::vector<ChunkPos> PosOrder::to_vector() const {
  std::vector<ChunkPos> out;
  out.reserve(size());
  for (uint32_t s = head_; s != kNone; s = slots_[s].next) out.push_back(slots_[s].pos);
  return out;
}

}  // namespace varnok::world
