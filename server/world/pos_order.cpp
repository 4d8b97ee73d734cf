#include "server/world/pos_order.h"

namespace varnok::world {

size_t PosOrder::home(ChunkPos pos) const {
  // The high bits of a second multiply, so a power-of-two table sees every bit of the hash.
  return static_cast<size_t>((static_cast<uint64_t>(hash_xyz(pos.x, pos.y, pos.z)) * 0x9E3779B97F4A7C15ull) >> shift_);
}

size_t PosOrder::probe(ChunkPos pos) const {
  const size_t mask = table_.size() - 1;
  size_t i = home(pos);
  while (table_[i] != kNone && slots_[table_[i]].pos != pos) i = (i + 1) & mask;
  return i;
}

uint32_t PosOrder::find_slot(ChunkPos pos) const {
  if (count_ == 0) return kNone;
  return table_[probe(pos)];
}

void PosOrder::grow() {
  const size_t size = table_.empty() ? 16 : table_.size() * 2;
  table_.assign(size, kNone);
  shift_ = 64;
  for (size_t s = size; s > 1; s >>= 1) --shift_;
  for (uint32_t s = head_; s != kNone; s = slots_[s].next) table_[probe(slots_[s].pos)] = s;
}

bool PosOrder::insert(ChunkPos pos) {
  if ((count_ + 1) * 2 > table_.size()) grow();
  const size_t i = probe(pos);
  if (table_[i] != kNone) return false;
  uint32_t s;
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
    slots_[s] = Slot{pos, tail_, kNone};
  } else {
    s = static_cast<uint32_t>(slots_.size());
    slots_.push_back(Slot{pos, tail_, kNone});
  }
  if (tail_ != kNone) slots_[tail_].next = s;
  else head_ = s;
  tail_ = s;
  table_[i] = s;
  ++count_;
  return true;
}

// Empties table place `index` and shifts later members of its run back, so
// that every member stays reachable from its home without markers.
void PosOrder::remove_at(size_t index) {
  const size_t mask = table_.size() - 1;
  size_t hole = index;
  for (size_t i = (hole + 1) & mask; table_[i] != kNone; i = (i + 1) & mask) {
    const size_t want = home(slots_[table_[i]].pos);
    // Move it into the hole unless its home lies cyclically in (hole, i].
    if (((i - want) & mask) >= ((i - hole) & mask)) {
      table_[hole] = table_[i];
      hole = i;
    }
  }
  table_[hole] = kNone;
}

bool PosOrder::erase(ChunkPos pos) {
  if (count_ == 0) return false;
  const size_t i = probe(pos);
  const uint32_t s = table_[i];
  if (s == kNone) return false;
  remove_at(i);
  const Slot l = slots_[s];
  if (l.prev != kNone) slots_[l.prev].next = l.next;
  else head_ = l.next;
  if (l.next != kNone) slots_[l.next].prev = l.prev;
  else tail_ = l.prev;
  if (--count_ == 0) {
    // Nothing is held: start the slots afresh so they stay dense.
    slots_.clear();
    free_.clear();
  } else {
    free_.push_back(s);
  }
  return true;
}

void PosOrder::clear() {
  slots_ = {};
  free_ = {};
  table_ = {};
  shift_ = 64;
  count_ = 0;
  head_ = tail_ = kNone;
}

std::optional<ChunkPos> PosOrder::front() const {
  if (head_ == kNone) return std::nullopt;
  return slots_[head_].pos;
}

std::optional<ChunkPos> PosOrder::next(ChunkPos pos) const {
  const uint32_t s = find_slot(pos);
  if (s == kNone || slots_[s].next == kNone) return std::nullopt;
  return slots_[slots_[s].next].pos;
}

std::vector<ChunkPos> PosOrder::take_front(size_t count) {
  std::vector<ChunkPos> out;
  out.reserve(count < count_ ? count : count_);
  while (head_ != kNone && out.size() < count) {
    const ChunkPos pos = slots_[head_].pos;
    out.push_back(pos);
    erase(pos);
  }
  return out;
}

std::vector<ChunkPos> PosOrder::to_vector() const {
  std::vector<ChunkPos> out;
  out.reserve(count_);
  for (uint32_t s = head_; s != kNone; s = slots_[s].next) out.push_back(slots_[s].pos);
  return out;
}

}  // namespace varnok::world
