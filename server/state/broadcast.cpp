/*
 * Notes which chunks each broadcast item touched, encodes an item's messages once for its
 * subscribers, and turns receive results into events. A Resync event carries the position and
 * number of the lost items, which are the two arguments ChangeJournal::touched takes to name the
 * chunks to send again.
 */
#include "server/state/broadcast.h"

#include <algorithm>
#include <set>

#include "core/cells.h"

namespace varnok {

ChunkPos chunk_of_change(const wire::BlockChange& change) {
  return std::visit([](const auto& c) { return chunk_of(c.pos); }, change.value);
}

// The set is filled before the lock is taken and lists a chunk once per item, however many of its
// messages touch it.
void ChangeJournal::record(uint64_t position, const BroadcastItem& item) {
  std::set<ChunkPos> chunks;
  for (const wire::ServerMessage& message : item.messages()) {
    if (const auto* changed = std::get_if<wire::ServerMessage::BlockChanged>(&message.value)) {
      chunks.insert(chunk_of_change(changed->change));
    } else if (const auto* fluid = std::get_if<wire::ServerMessage::ChunkFluid>(&message.value)) {
      chunks.insert(fluid->chunk);
    } else if (const auto* light = std::get_if<wire::ServerMessage::ChunkLight>(&message.value)) {
      chunks.insert(light->chunk);
    }
  }
  std::lock_guard lock(mutex_);
  if (!chunks.empty()) {
    chunks_ += chunks.size();
    entries_.push_back(Entry{position, Touched{item.domain, std::vector<ChunkPos>(chunks.begin(), chunks.end())}});
  }
  // With a span of 4, position 9 gives 9 + 1 - 4 = 6, so positions 6 to 9 are kept. The comparison
  // stops the unsigned subtraction from wrapping early on.
  const uint64_t oldest_kept = position + 1 > span_ ? position + 1 - span_ : 0;
  floor_ = std::max(floor_, oldest_kept);
  while (!entries_.empty() && (entries_.front().position < floor_ || chunks_ > max_chunks_)) {
    // An entry dropped for the chunk limit moves the floor past itself, so touched() answers none
    // for it instead of leaving its chunks out unnoticed.
    floor_ = std::max(floor_, entries_.front().position + 1);
    chunks_ -= entries_.front().touched.chunks.size();
    entries_.pop_front();
  }
}

std::optional<std::vector<ChangeJournal::Touched>> ChangeJournal::touched(uint64_t first, uint64_t count) const {
  std::lock_guard lock(mutex_);
  if (first < floor_) return std::nullopt;
  std::vector<Touched> out;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), first,
                             [](const Entry& e, uint64_t at) { return e.position < at; });
  // Subtracting `first` avoids the overflow that first + count could give; the lower bound ensures
  // that no position here is smaller than `first`.
  for (; it != entries_.end() && it->position - first < count; ++it) out.push_back(it->touched);
  return out;
}

const std::vector<uint8_t>& BroadcastItem::encoded(size_t index) const {
  if (!encoded_) panic("an empty broadcast item was encoded");
  // Encodes the whole batch on the first call for any index; concurrent callers wait here until
  // the bodies are complete.
  std::call_once(encoded_->once, [&] {
    for (const wire::ServerMessage& message : messages()) encoded_->bodies.push_back(wire::encode_server_message(message));
  });
  return encoded_->bodies.at(index);
}

BroadcastEvent BroadcastSubscriber::convert(Result<BroadcastItem, broadcast::RecvError> r) {
  BroadcastEvent e;
  if (r.ok()) {
    e.kind = BroadcastEvent::Kind::Item;
    e.item = std::move(r).value();
    return e;
  }
  switch (r.error().kind) {
    case broadcast::RecvError::Kind::Lagged:
      e.kind = BroadcastEvent::Kind::Resync;
      e.missed = r.error().missed;
      e.first_missed = r.error().first_missed;
      total_missed_ += e.missed;
      break;
    case broadcast::RecvError::Kind::Closed: e.kind = BroadcastEvent::Kind::Closed; break;
    case broadcast::RecvError::Kind::Empty:
    case broadcast::RecvError::Kind::Timeout: e.kind = BroadcastEvent::Kind::Empty; break;
  }
  return e;
}

}  // namespace varnok
