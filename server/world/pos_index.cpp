#include "server/world/pos_index.h"

namespace varnok::world {

size_t PosIndex::home(ChunkPos pos) const {
  // The high bits of a second multiply, so a power-of-two table sees every bit of the hash.
  return static_cast<size_t>((static_cast<uint64_t>(hash_xyz(pos.x, pos.y, pos.z)) * 0x9E3779B97F4A7C15ull) >> shift_);
}

size_t PosIndex::probe(ChunkPos pos) const {
  const size_t mask = table_.size() - 1;
  size_t i = home(pos);
  while (table_[i].value != kNone && table_[i].pos != pos) i = (i + 1) & mask;
  return i;
}

uint32_t PosIndex::find(ChunkPos pos) const {
  if (count_ == 0) return kNone;
  return table_[probe(pos)].value;
}

void PosIndex::grow() {
  std::vector<Entry> old = std::move(table_);
  const size_t size = old.empty() ? 16 : old.size() * 2;
  table_.assign(size, Entry{});
  shift_ = 64;
  for (size_t s = size; s > 1; s >>= 1) --shift_;
  for (const Entry& e : old)
    if (e.value != kNone) table_[probe(e.pos)] = e;
}

std::pair<uint32_t, bool> PosIndex::insert(ChunkPos pos, uint32_t value) {
  if ((count_ + 1) * 2 > table_.size()) grow();
  const size_t i = probe(pos);
  if (table_[i].value != kNone) return {table_[i].value, false};
  table_[i] = Entry{pos, value};
  ++count_;
  return {value, true};
}

// Empties place `index` and shifts later members of its run back, so that
// every member stays reachable from its home without markers.
void PosIndex::remove_at(size_t index) {
  const size_t mask = table_.size() - 1;
  size_t hole = index;
  for (size_t i = (hole + 1) & mask; table_[i].value != kNone; i = (i + 1) & mask) {
    const size_t want = home(table_[i].pos);
    // Move it into the hole unless its home lies cyclically in (hole, i].
    if (((i - want) & mask) >= ((i - hole) & mask)) {
      table_[hole] = table_[i];
      hole = i;
    }
  }
  table_[hole] = Entry{};
}

uint32_t PosIndex::erase(ChunkPos pos) {
  if (count_ == 0) return kNone;
  const size_t i = probe(pos);
  const uint32_t value = table_[i].value;
  if (value == kNone) return kNone;
  remove_at(i);
  --count_;
  return value;
}

void PosIndex::clear() {
  table_ = {};
  shift_ = 64;
  count_ = 0;
}

}  // namespace varnok::world
