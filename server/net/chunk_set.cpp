/*
 * Keeps a tree of positions and a dense bit window over part of them in step. A real change to the
 * tree goes through set_bit, which updates either a bit or the count of positions outside the
 * window. Lookups read a bit inside the window and fall back to the tree outside it.
 */
#include "server/net/chunk_set.h"

#include <algorithm>

namespace varnok {

// Bits run along x, then z, then y. With a window from (-3, -2, -3) to (3, 2, 3), position (1, 1,
// 1) gives (3 * 7 + 4) * 7 + 4 = 179.
size_t ChunkSet::slot(ChunkPos p) const {
  const int64_t dx = int64_t{p.x} - low_.x, dy = int64_t{p.y} - low_.y, dz = int64_t{p.z} - low_.z;
  if (dx < 0 || dy < 0 || dz < 0) return SIZE_MAX;
  const auto ux = static_cast<uint64_t>(dx), uy = static_cast<uint64_t>(dy), uz = static_cast<uint64_t>(dz);
  if (ux >= size_x_ || uy >= size_y_ || uz >= size_z_) return SIZE_MAX;
  return static_cast<size_t>((uy * size_z_ + uz) * size_x_ + ux);
}

// Call once per real change: a repeated insert would count p twice in outside_.
void ChunkSet::set_bit(ChunkPos p, bool value) {
  if (const size_t s = slot(p); s != SIZE_MAX) {
    bits_[s] = value;
  } else if (value) {
    ++outside_;
  } else {
    --outside_;
  }
}

bool ChunkSet::contains(ChunkPos p) const {
  if (const size_t s = slot(p); s != SIZE_MAX) return bits_[s];
  return outside_ > 0 && set_.contains(p);
}

bool ChunkSet::insert(ChunkPos p) {
  if (!set_.insert(p).second) return false;
  set_bit(p, true);
  ++changes_;
  return true;
}

bool ChunkSet::erase(ChunkPos p) {
  if (set_.erase(p) == 0) return false;
  set_bit(p, false);
  ++changes_;
  return true;
}

void ChunkSet::clear() {
  if (!set_.empty()) ++changes_;
  set_.clear();
  outside_ = 0;
  std::fill(bits_.begin(), bits_.end(), false);
}

void ChunkSet::set_window(ChunkPos low, ChunkPos high) {
  const auto extent = [](int32_t lo, int32_t hi) {
    return hi < lo ? uint64_t{0} : static_cast<uint64_t>(int64_t{hi} - lo) + 1;
  };
  low_ = low;
  size_x_ = extent(low.x, high.x);
  size_y_ = extent(low.y, high.y);
  size_z_ = extent(low.z, high.z);
  // Each extent is at most 2^32, so a product that passes the cap cannot have wrapped first.
  if (size_x_ == 0 || size_y_ == 0 || size_z_ == 0 || size_x_ > kMaxWindow || size_y_ > kMaxWindow ||
      size_x_ * size_y_ > kMaxWindow || size_x_ * size_y_ * size_z_ > kMaxWindow) {
    size_x_ = size_y_ = size_z_ = 0;
    bits_.clear();
    // With no window, the whole set counts as outside.
    outside_ = set_.size();
    return;
  }
  bits_.assign(static_cast<size_t>(size_x_ * size_y_ * size_z_), false);
  outside_ = 0;
  for (const ChunkPos& p : set_) set_bit(p, true);
}

}  // namespace varnok
