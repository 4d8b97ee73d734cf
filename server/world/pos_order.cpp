#include "server/world/pos_order.h"

namespace varnok::world {

bool PosOrder::insert(ChunkPos pos) {
  auto [it, added] = links_.try_emplace(pos, Links{tail_, std::nullopt});
  if (!added) return false;
  if (tail_) links_.at(*tail_).next = pos;
  else head_ = pos;
  tail_ = pos;
  return true;
}

bool PosOrder::erase(ChunkPos pos) {
  auto it = links_.find(pos);
  if (it == links_.end()) return false;
  const Links l = it->second;
  links_.erase(it);
  if (l.prev) links_.at(*l.prev).next = l.next;
  else head_ = l.next;
  if (l.next) links_.at(*l.next).prev = l.prev;
  else tail_ = l.prev;
  return true;
}

void PosOrder::clear() {
  links_.clear();
  head_.reset();
  tail_.reset();
}

std::optional<ChunkPos> PosOrder::next(ChunkPos pos) const {
  auto it = links_.find(pos);
  return it == links_.end() ? std::nullopt : it->second.next;
}

std::vector<ChunkPos> PosOrder::take_front(size_t count) {
  std::vector<ChunkPos> out;
  while (head_ && out.size() < count) {
    out.push_back(*head_);
    erase(*head_);
  }
  return out;
}

std::vector<ChunkPos> PosOrder::to_vector() const {
  std::vector<ChunkPos> out;
  out.reserve(links_.size());
  for (std::optional<ChunkPos> p = head_; p; p = links_.at(*p).next) out.push_back(*p);
  return out;
}

}  // namespace varnok::world
