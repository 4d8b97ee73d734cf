// The checks a request passes before it is queued, and the chunk-request
// queue, which the tick serves a few at a time.
#include <algorithm>

#include "core/log.h"
#include "server/state/shared_state.h"

namespace varnok {

namespace {
constexpr std::string_view kTarget = "varnok_server::transport::endpoint";
}  // namespace

// An id missing from the list returns before the push, so it takes no place in the queue. False
// can thus mean an unlisted action or a push the queue turned down.
bool SharedState::push_action(const PlayerUuid& player, std::string action, bool pressed) {
  const auto& listed = tables.join.actions;
  if (std::none_of(listed.begin(), listed.end(), [&](const wire::ActionEntry& a) { return a.id == action; }))
    return false;
  return actions.push({std::move(action), player, pressed});
}

bool SharedState::push_setting_change(const PlayerUuid& player, std::string setting, uint32_t value) {
  // Every answer ends up in the simulation's mod VM, so only answers the
  // settings screen could have produced get that far.
  const auto& settings = tables.join.settings;
  auto it = std::find_if(settings.begin(), settings.end(),
                         [&](const wire::ModSettingEntry& s) { return s.id == setting; });
  if (it == settings.end()) return false;
  // A setting without options is a switch with the values 0 and 1. Otherwise the value is an
  // index: with three options 0 to 2 pass and 3 is refused.
  const uint32_t choices = it->options.empty() ? 2 : static_cast<uint32_t>(it->options.size());
  if (value >= choices) return false;
  return setting_changes.push({std::move(setting), player, value});
}

namespace {

// Keeps a maker that used up its share apart from other refusals. A poisoned queue leaves the
// switch and comes out as `Refused`.
ModEditPush pushed(ShareQueue<ModEdit>::Push push) {
  switch (push) {
    case ShareQueue<ModEdit>::Push::Queued:
      return ModEditPush::Queued;
    case ShareQueue<ModEdit>::Push::OverShare:
      return ModEditPush::OverShare;
    case ShareQueue<ModEdit>::Push::Poisoned:
      break;
  }
  return ModEditPush::Refused;
}

}  // namespace

// A whole material exists in one fixed shape, so its writes are reshaped or refused here, before
// they can use up the maker's share. Other materials go through untouched.
ModEditPush SharedState::push_mod_cell_write_for(std::string_view maker, std::string_view domain, CellWrite write) {
  if (auto whole = tables.whole_materials.find(write.material); whole != tables.whole_materials.end()) {
    const uint32_t shape = whole->second;
    switch (write.kind) {
      case CellWriteKind::Block:
        // A block of a partial shape has to become a part write, or it would fill the entire
        // block. With shape 0b111 the write turns into a part with mask 0b111; a full shape stays
        // a block write.
        if (shape != kOccupancyFull) {
          write.kind = CellWriteKind::Part;
          write.mask = shape;
        }
        break;
      case CellWriteKind::Cell:
        log::warn(kTarget,
                  "a mod asked to write one cell of a whole material; a whole material is written as its own "
                  "shape, with `set_block` (see \"Whole blocks\" in the mod guide)",
                  {{"material", static_cast<unsigned>(write.material)}});
        return ModEditPush::Refused;
      case CellWriteKind::Part:
        // The mask must equal the shape exactly: for shape 0b111, 0b011 is refused and so is
        // 0b1111.
        if (write.mask != shape) {
          log::warn(kTarget,
                    "a mod asked to write part of a whole material; a whole material is written as its own "
                    "shape, with `set_block` (see \"Whole blocks\" in the mod guide)",
                    {{"material", static_cast<unsigned>(write.material)}});
          return ModEditPush::Refused;
        }
        break;
    }
  }
  return pushed(mod_edits.push(ModEdit{std::string(domain), write, std::string(maker)}));
}

ModEditPush SharedState::push_mod_merge_for(std::string_view maker, std::string_view domain, MaterialId material,
                                            BlockPos pos, uint32_t mask) {
  // Unlike a part write, a merge is refused even when its mask equals the shape.
  if (tables.whole_materials.contains(material)) {
    log::warn(kTarget,
              "a mod asked to merge a whole material into a block; a whole material is written as its own shape, "
              "with `set_block` (see \"Whole blocks\" in the mod guide)",
              {{"material", static_cast<unsigned>(material)}});
    return ModEditPush::Refused;
  }
  return pushed(mod_edits.push(ModEdit{std::string(domain), CellMerge{material, pos, mask}, std::string(maker)}));
}

std::optional<ReplyReceiver<ChunkReply>> SharedState::request_chunks(
    std::string_view domain, ChunkPos pos, bool summary, uint8_t level,
    std::shared_ptr<std::atomic<uint64_t>> settlements) {
  std::string name(domain);
  auto q = chunk_requests.lock();
  if (!q.ok() || (*q)->size() >= kChunkRequestBound) return std::nullopt;
  // Made after the bound check, so a refused request never has a slot and adds nothing to
  // `settlements`. From here on, a request dropped unanswered closes its slot through the sender's
  // destructor.
  auto [sender, receiver] = reply_slot<ChunkReply>(std::move(settlements));
  (*q)->push_back(ChunkRequest{std::move(name), std::move(sender), pos, summary, level});
  // The receiver cannot be copied, and a structured binding is not moved implicitly on return, so
  // the move has to be spelled out.
  return std::move(receiver);
}

std::vector<ChunkRequest> SharedState::take_chunk_requests() {
  std::vector<ChunkRequest> taken;
  auto q = chunk_requests.lock();
  if (!q.ok()) return taken;
  taken.reserve(kChunkRequestsPerTake);
  // The queue is near its bound at a join storm, so only the stretch up to the
  // last request taken is walked; the summaries passed over in it close up
  // behind one another and everything after it stays where it is.
  std::deque<ChunkRequest>& queue = **q;
  auto kept_end = queue.begin();
  auto it = queue.begin();
  size_t summaries = 0;
  // Suppose the limits were 3 requests and 1 summary, with S1 S2 C1 C2 S3 queued. S1 is taken, S2
  // is passed over and moves to the front, C1 and C2 are taken, and the walk stops. The erase then
  // leaves S2 S3.
  for (; it != queue.end() && taken.size() < kChunkRequestsPerTake; ++it) {
    if (it->summary && summaries >= kSummariesPerTake) {
      // Slots from `kept_end` up to `it` have already been moved out, so overwriting one loses no
      // request.
      if (kept_end != it) *kept_end = std::move(*it);
      ++kept_end;
      continue;
    }
    summaries += it->summary ? 1 : 0;
    taken.push_back(std::move(*it));
  }
  queue.erase(kept_end, it);
  return taken;
}

// Empties the queue without the limits of a take. The senders come along, so a request the caller
// drops tells its asker that no answer will come.
std::vector<ChunkRequest> SharedState::drain_chunk_requests() {
  std::vector<ChunkRequest> out;
  auto q = chunk_requests.lock();
  if (!q.ok()) return out;
  for (auto& r : **q) out.push_back(std::move(r));
  (*q)->clear();
  return out;
}

void SharedState::requeue_chunk_requests(std::vector<ChunkRequest> requests) {
  if (requests.empty()) return;
  auto q = chunk_requests.lock();
  if (!q.ok()) return;
  // Going backwards keeps the order: A B put back before C gives A B C. The bound is not checked,
  // so the queue may exceed it, and new requests are refused until it shrinks.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) (*q)->push_front(std::move(*it));
}

size_t SharedState::pending_chunk_requests() {
  auto q = chunk_requests.lock();
  return q.ok() ? (*q)->size() : 0;
}

uint32_t SharedState::chunk_send_budget() {
  // Stays 1 when the players lock is poisoned, which gives the budget of a lone player.
  size_t n = 1;
  if (auto p = players->lock(); p.ok()) n = (*p)->size();
  return chunk_send_budget(n);
}

uint32_t SharedState::chunk_send_budget(size_t players_here) {
  const size_t n = std::max<size_t>(1, players_here);
  if (n > 11) return 2;
  // Shares 11 among the players, rounding down but never below 2: one player gets 11, two get 5,
  // three get 3, four or more get 2. From six players on the total therefore exceeds 11.
  return std::max<uint32_t>(2, static_cast<uint32_t>(11 / n));
}

}  // namespace varnok
