/*
 * Keeps one record per entity id, each with a short track of snapshots: spawns create or replace
 * records, armed entities and states change only those already held, and despawns erase them.
 * Memory is judged after the fact, by storing first and undoing the step if the shared total is
 * then over, so the caller must have the session's allocation scope open around these calls for
 * the total to see them.
 */
#include "client/app/entities.h"

#include "core/log.h"

namespace varnok::client {

// The total stays attached, so the emptied table goes on being counted in the same account.
void EntityTable::clear() {
  entries.clear();
  told_full = false;
}

std::size_t EntityTable::apply_spawns(std::span<const wire::EntitySnapshot> spawned, SessionTime now) {
  std::size_t refused = 0;
  std::size_t over_total = 0;
  for (const wire::EntitySnapshot& e : spawned) {
    // An id already held passes even when the table is full, since replacing it adds no entry.
    // With 16383 held and three new ids, the first goes in and two are refused.
    if (entries.size() >= kMaxEntities && !entries.contains(e.id)) {
      ++refused;
      continue;
    }
    EntityRecord record;
    Snapshot first;
    // The tick is left at its default of 0, so only states with a tick of 1 or more can follow the
    // spawn.
    first.time = now;
    first.chunk = {e.chunk.x, e.chunk.y, e.chunk.z};
    first.offset = e.offset;
    first.yaw = e.yaw;
    first.pitch = e.pitch;
    first.anim = e.anim;
    first.tint = e.tint;
    // The track never holds more than one past its last four: reserved once, it keeps
    // the size it was charged at.
    record.track.entries.reserve(kMaxSnapshots + 1);
    record.track.entries.push_back(first);
    record.model = e.model;
    record.nametag = e.nametag;
    record.collider = e.collider;
    record.item = e.item;
    record.main_hand = e.main_hand;
    record.off_hand = e.off_hand;
    auto held = entries.insert_or_assign(e.id, std::move(record)).first;
    // By now a replaced record has already been freed, so the new one is judged without it, and
    // erasing it leaves the id unknown.
    if (total && total->over()) {
      ++over_total;
      entries.erase(held);
    }
  }
  // Room again re-arms the warning, so the next filling is logged once more.
  if (entries.size() < kMaxEntities) told_full = false;
  if (refused > 0 && !told_full) {
    told_full = true;
    log::warn("client::app", "entities refused: the server shows more than a client holds at once",
              {{"refused", refused}, {"limit", kMaxEntities}});
  }
  return over_total;
}

void EntityTable::remove(std::span<const uint64_t> ids) {
  for (uint64_t id : ids) {
    auto it = entries.find(id);
    if (it == entries.end()) continue;
    entries.erase(it);
  }
  if (entries.size() < kMaxEntities) told_full = false;
}

std::size_t EntityTable::apply_armed(std::span<const wire::ArmedEntity> armed) {
  std::size_t over_total = 0;
  for (const wire::ArmedEntity& a : armed) {
    auto it = entries.find(a.id);
    if (it == entries.end()) continue;
    EntityRecord& record = it->second;
    // Copies, because the swap below leaves the old stacks in these locals, ready to be put back.
    // Both hands are taken or refused together.
    std::optional<wire::WireStack> main_hand = a.main_hand;
    std::optional<wire::WireStack> off_hand = a.off_hand;
    std::swap(record.main_hand, main_hand);
    std::swap(record.off_hand, off_hand);
    // Judged while the old ones are held too: what does not fit beside them may not fit alone.
    if (total && total->over()) {
      std::swap(record.main_hand, main_hand);
      std::swap(record.off_hand, off_hand);
      ++over_total;
    }
  }
  return over_total;
}

void EntityTable::push_snapshots(uint64_t tick, std::span<const EntityStateEntry> states, SessionTime now) {
  for (const EntityStateEntry& s : states) {
    auto it = entries.find(s.id);
    if (it == entries.end()) continue;
    std::vector<Snapshot>& track = it->second.track.entries;
    // States arrive out of order now and then; an older one is not news.
    if (!track.empty() && track.back().tick >= tick) continue;
    Snapshot next;
    next.time = now;
    next.tick = tick;
    next.chunk = {s.chunk.x, s.chunk.y, s.chunk.z};
    next.offset = s.offset;
    next.yaw = s.yaw;
    next.pitch = s.pitch;
    next.anim = s.anim;
    next.tint = s.tint;
    // Pushed before trimming, so the track briefly holds five, which the reserve at spawn allows
    // for without a reallocation. Ticks 0, 9, 10, 11 and then 12 leave 9, 10, 11, 12.
    track.push_back(next);
    while (track.size() > kMaxSnapshots) track.erase(track.begin());
  }
}

}  // namespace varnok::client
