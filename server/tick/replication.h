// Telling every connected player what changed among the entities in view:
// spawns, despawns, poses and held stacks, differences only, against what
// that player was told before.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/wire/message_size.h"
#include "server/state/outboxes.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// The most records one entity message may carry.
inline constexpr size_t kEntityListLimit = 4096;

// Spawns told in one tick, shared out evenly among the viewers: a crowd
// joining at once would otherwise have every newcomer told of everyone and
// everyone of every newcomer in the same tick. What a viewer is not told
// this tick comes in the next ones.
inline constexpr size_t kSpawnsPerTick = 4096;
// The least a viewer is told in a tick, however many viewers there are.
inline constexpr size_t kSpawnsPerViewer = 16;
// The tables of players who left that one tick releases: each holds what its
// player was told of every entity in view, and a crowd leaving at once would
// free them all in one tick. The rest wait, out of the live map, for the next.
inline constexpr size_t kLeftTablesPerTick = 16;

// The spawns each of `viewers` may be told in one tick.
size_t spawns_per_viewer(size_t viewers);

// How long the message's body is; the message goes back to where it was.
template <typename Message>
size_t body_bytes(Message& m) {
  wire::ServerMessage wrapped{std::move(m)};
  const size_t size = wire::encoded_server_message_size(wrapped);
  m = std::move(std::get<Message>(wrapped.value));
  return size;
}

// At most how many bytes one record takes in its list, by arithmetic on its
// texts and stacks: a message whose records' bounds sum within the limit is
// not measured. Lengths count as ten bytes, the longest varint.
inline size_t stack_bound(const std::optional<wire::WireStack>& s) {
  if (!s) return 1;
  return 1 + 3 + 5 + 5 + 1 + (s->detail ? 10 + s->detail->size() : 0) + 10 + 3 * s->cells.size();
}
inline size_t record_bound(uint64_t) { return 10; }
inline size_t record_bound(const EntityStateEntry&) { return 10 + 15 + 24 + 3 + 3; }
inline size_t record_bound(const wire::ArmedEntity& a) { return 10 + stack_bound(a.main_hand) + stack_bound(a.off_hand); }
inline size_t record_bound(const wire::EntitySnapshot& e) {
  return 10 + 15 + 24 + 3 + (e.model ? 11 + e.model->size() : 1) + 9 + stack_bound(e.item) + stack_bound(e.main_hand) +
         stack_bound(e.off_hand) + (e.nametag ? 11 + e.nametag->size() : 1) + 3;
}
// The message's tag, a tick and the list's length, at their longest.
inline constexpr size_t kRecordListOverhead = 1 + 10 + 10;

// Halves each message whose body is over the wire's limit until every part
// fits, in order. Records of many stacks or long tags fill a frame long
// before the count limit does; a record too large alone was refused to the
// mod that made it, and is left to the outbox's check.
template <typename Message, typename Record>
std::vector<Message> fit_to_wire(std::vector<Message> messages, const Message& blank,
                                 std::vector<Record> Message::*list) {
  std::vector<Message> out;
  std::vector<Message> waiting(std::make_move_iterator(messages.rbegin()), std::make_move_iterator(messages.rend()));
  while (!waiting.empty()) {
    Message m = std::move(waiting.back());
    waiting.pop_back();
    std::vector<Record>& records = m.*list;
    size_t bound = kRecordListOverhead;
    for (const Record& r : records) bound += record_bound(r);
    if (records.size() <= 1 || bound <= kMessageByteBound || body_bytes(m) <= kMessageByteBound) {
      out.push_back(std::move(m));
      continue;
    }
    const auto half = records.begin() + static_cast<std::ptrdiff_t>(records.size() / 2);
    Message second = blank;
    (second.*list).assign(std::make_move_iterator(half), std::make_move_iterator(records.end()));
    records.erase(half, records.end());
    waiting.push_back(std::move(second));
    waiting.push_back(std::move(m));
  }
  return out;
}

// `records` as messages of at most `limit` records each and each within the
// wire's limit, in order; none for an empty list.
template <typename Message, typename Record>
std::vector<Message> split_records(std::vector<Record> records, Message blank, std::vector<Record> Message::*list,
                                   size_t limit = kEntityListLimit) {
  std::vector<Message> out;
  if (records.empty()) return out;
  if (records.size() <= limit) {
    // The usual case: one message takes the list whole, without moving each record.
    out.push_back(blank);
    out.back().*list = std::move(records);
    return fit_to_wire(std::move(out), blank, list);
  }
  for (size_t i = 0; i < records.size(); i += limit) {
    Message m = blank;
    const size_t end = std::min(records.size(), i + limit);
    (m.*list).assign(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end)));
    out.push_back(std::move(m));
  }
  return fit_to_wire(std::move(out), blank, list);
}

void replicate_entities(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
