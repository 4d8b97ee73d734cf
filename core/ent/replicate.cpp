#include "core/ent/replicate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/numeric.h"
#include "core/panic.h"
#include "core/text.h"

namespace varnok {

const SeenEntity* SeenEntities::find(EntityId id) const {
  const uint32_t index = entity_index(id);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), index,
                             [](const Entry& e, uint32_t i) { return entity_index(e.id) < i; });
  if (it == entries_.end() || it->id != id) return nullptr;
  return &it->seen;
}

std::vector<EntityId> SeenEntities::ids() const {
  std::vector<EntityId> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.id);
  std::sort(out.begin(), out.end());
  return out;
}

namespace replicate {

uint8_t yaw_byte(float yaw) {
  float turns = std::fmod(yaw / kFullTurn, 1.0f);
  if (turns < 0) turns += 1.0f;
  // -0.0 turns and a tiny negative that rounds up to a whole turn both land
  // inside 0..255 through the clamp.
  return static_cast<uint8_t>(std::clamp<int32_t>(saturating_cast<int32_t>(turns * 256.0f), 0, 255));
}

int8_t pitch_byte(float pitch) {
  constexpr float kRightAngle = 1.5707964f;
  const float held = std::clamp(pitch, -kRightAngle, kRightAngle);
  return static_cast<int8_t>(std::clamp<int32_t>(saturating_cast<int32_t>(held / kRightAngle * 127.0f), -128, 127));
}

Rgb drawn_tint(const Entity& entity) {
  const Flash& flash = entity.flash;
  if (!flash.active || flash.total == 0) return entity.tint;
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    const int32_t base = entity.tint[c];
    const int32_t toward = flash.colour[c];
    const int32_t value = base + (toward - base) * int32_t{flash.remaining} / int32_t{flash.total};
    out[c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
  return out;
}

bool moved_enough(const std::array<float, 3>& now, const std::array<float, 3>& previous) {
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(now[a] - previous[a]) >= kMoveThreshold) return true;
  }
  return false;
}

namespace {

bool same_hand(const std::optional<Stack>& a, const std::optional<Stack>& b) {
  if (!a || !b) return !a && !b;
  return a->units == b->units && a->same_kind(b->key());
}

bool same_hands(const Hands& now, const std::unique_ptr<const Hands>& was) {
  if (!was) return !now[0] && !now[1];
  return same_hand(now[0], (*was)[0]) && same_hand(now[1], (*was)[1]);
}

std::unique_ptr<const Hands> record_hands(const Hands& hands) {
  if (!hands[0] && !hands[1]) return nullptr;
  return std::make_unique<const Hands>(hands);
}

// Three bytes compared in place: the array's own comparison calls memcmp,
// which costs more than the rest of a client's look at an entity.
bool same_tint(const Rgb& a, const Rgb& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool in_view(ChunkPos chunk, ChunkPos player, uint8_t horizontal, uint8_t vertical) {
  const int64_t dy = int64_t{chunk.y} - player.y;
  if (std::llabs(dy) > vertical) return false;
  const int64_t dx = int64_t{chunk.x} - player.x;
  const int64_t dz = int64_t{chunk.z} - player.z;
  // Either difference beyond the distance already settles it, and keeps the
  // squares far from overflowing.
  if (std::llabs(dx) > horizontal || std::llabs(dz) > horizontal) return false;
  return dx * dx + dz * dz <= int64_t{horizontal} * horizontal;
}

EntitySpawnRecord spawn_record(EntityId id, const Entity& e, const Rgb& tint) {
  EntitySpawnRecord r;
  r.id = id;
  r.model = e.model;
  r.item = e.item;
  r.hands = e.hands;
  r.nametag = e.nametag;
  r.chunk = e.chunk;
  r.offset = e.offset;
  r.yaw = e.yaw;
  r.pitch = e.pitch;
  r.collider = e.collider;
  r.velocity = e.velocity;
  r.anim = e.anim;
  r.tint = tint;
  return r;
}

}  // namespace

}  // namespace replicate

struct ReplicateAccess {
  // `listed_domain(i)` says whether the live entity of slot i is in the client's domain.
  template <typename InDomain>
  // `synced`: `seen` holds what the frame's previous capture read.
  static EntityDiff diff(SeenEntities& seen, const ReplicaFrame& frame, ChunkPos player_chunk, uint8_t horizontal,
                         uint8_t vertical, std::optional<EntityId> own, const InDomain& in_domain, bool synced,
                         size_t max_spawns = SIZE_MAX, bool by_slot = false) {
    using Entry = SeenEntities::Entry;
    EntityDiff diff;
    seen.spawns_left_ = false;
    // The records are brought up to date where they lie: a crowd's tables are
    // cold by the time their client's turn comes, and a walk that read one
    // table and wrote another would wait on memory twice. `w` trails the
    // read position `p`, as entries only leave in the walk; the spawns are
    // kept aside and merged in after it.
    std::vector<Entry>& entries = seen.entries_;
    std::vector<Entry>& added = seen.spawned_;
    added.clear();
    const size_t held = entries.size();
    size_t p = 0;
    size_t w = 0;
    size_t spawned = 0;

    const std::vector<ReplicaFrame::Slot>& slots = frame.slots_;
    for (size_t i = 0; i < slots.size(); ++i) {
      const ReplicaFrame::Slot& slot = slots[i];
      if (slot.entity == nullptr) continue;
      const auto index = static_cast<uint32_t>(i);
      const EntityId id = slot.id;

      // Anything told for an earlier index that was not met again is gone.
      while (p < held && entity_index(entries[p].id) < index) diff.despawns.push_back(entries[p++].id);
      Entry* before = nullptr;
      if (p < held && entity_index(entries[p].id) == index) {
        before = &entries[p++];
        // The slot was reused under a new generation: the old entity is gone.
        if (before->id != id) {
          diff.despawns.push_back(before->id);
          before = nullptr;
        }
      }

      const bool listed = !(own && *own == id) && in_domain(i, id) &&
                          replicate::in_view(slot.chunk, player_chunk, horizontal, vertical);
      if (!listed) {
        if (before) diff.despawns.push_back(before->id);
        continue;
      }

      if (!before && spawned >= max_spawns) {
        // Not told, so not recorded: a later diff spawns it.
        seen.spawns_left_ = true;
        continue;
      }
      const Entity& e = *slot.entity;
      if (!before) {
        Entry& now = added.emplace_back(Entry{id, SeenEntity{}});
        record_pose(now.seen, slot);
        now.seen.hands = replicate::record_hands(e.hands);
        ++spawned;
        if (by_slot)
          diff.spawn_slots.push_back(index);
        else
          diff.spawns.push_back(replicate::spawn_record(id, e, slot.tint));
        continue;
      }
      const SeenEntity& was = before->seen;
      // A client that saw the capture before holds exactly what it read, so
      // the frame's own comparison with it stands for this one.
      const bool unchanged =
          synced ? !slot.posed
                 : slot.chunk == was.chunk && slot.anim == was.anim && replicate::same_tint(slot.tint, was.tint) &&
                       slot.yaw == was.yaw && slot.pitch == was.pitch && !replicate::moved_enough(slot.offset, was.offset);
      if (!unchanged) {
        diff.states.push_back(
            EntityStateEntry{id, slot.chunk, slot.offset, e.velocity, slot.yaw, slot.pitch, slot.anim, slot.tint});
      }
      const bool hands_kept = synced ? !slot.armed : replicate::same_hands(e.hands, was.hands);
      Entry& now = entries[w++];
      // Over a record that left: its held stacks go with it.
      if (&now != before) now = std::move(*before);
      record_pose(now.seen, slot);
      if (!hands_kept) {
        now.seen.hands = replicate::record_hands(e.hands);
        diff.armed.push_back(EntityArmedEntry{id, e.hands});
      }
    }
    while (p < held) diff.despawns.push_back(entries[p++].id);
    std::sort(diff.despawns.begin(), diff.despawns.end());
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(w), entries.end());
    merge_spawned(entries, added);
    seen.frame_serial_ = 0;
    return diff;
  }

  static void record_pose(SeenEntity& s, const ReplicaFrame::Slot& slot) {
    s.chunk = slot.chunk;
    s.offset = slot.offset;
    s.yaw = slot.yaw;
    s.pitch = slot.pitch;
    s.anim = slot.anim;
    s.tint = slot.tint;
  }

  // Both ascending by slot, with no slot in both: merged from the back, so
  // only the records past the first spawn move.
  static void merge_spawned(std::vector<SeenEntities::Entry>& entries, std::vector<SeenEntities::Entry>& added) {
    if (added.empty()) return;
    if (entries.empty()) {
      entries.swap(added);
      added.clear();
      return;
    }
    size_t from = entries.size();
    size_t take = added.size();
    entries.resize(from + take);
    size_t to = entries.size();
    while (take > 0) {
      if (from > 0 && entity_index(entries[from - 1].id) > entity_index(added[take - 1].id))
        entries[--to] = std::move(entries[--from]);
      else
        entries[--to] = std::move(added[--take]);
    }
    added.clear();
  }

  static EntityDiff diff_kept(SeenEntities& seen, const ReplicaFrame& frame, ChunkPos player_chunk,
                              uint8_t horizontal, uint8_t vertical, std::optional<EntityId> own,
                              std::string_view domain, size_t max_spawns, bool by_slot) {
    const uint32_t number = frame.domain_number(domain);
    const bool same_ground = seen.frame_chunk_ == player_chunk && seen.frame_domain_ == number &&
                             seen.frame_horizontal_ == horizontal && seen.frame_vertical_ == vertical &&
                             seen.frame_own_ == own && !seen.spawns_left_;
    if (frame.unchanged() && seen.frame_serial_ != 0 && seen.frame_serial_ + 1 == frame.serial() && same_ground) {
      // The walk would list nothing and write back the records it read.
      seen.frame_serial_ = frame.serial();
      return {};
    }
    const auto in_domain = [&frame, number](size_t i, EntityId) {
      return number != ReplicaFrame::kNoDomain && frame.slots_[i].domain == number;
    };
    const bool synced = seen.frame_serial_ != 0 && seen.frame_serial_ + 1 == frame.serial();
    EntityDiff out =
        diff(seen, frame, player_chunk, horizontal, vertical, own, in_domain, synced, max_spawns, by_slot);
    seen.frame_serial_ = frame.serial();
    seen.frame_chunk_ = player_chunk;
    seen.frame_domain_ = number;
    seen.frame_horizontal_ = horizontal;
    seen.frame_vertical_ = vertical;
    seen.frame_own_ = own;
    return out;
  }

  static void capture(ReplicaFrame& frame, std::span<const EntityStore::Slot> slots,
                      std::span<const std::string_view> slot_domains) {
    bool same = frame.serial_ > 0 && frame.slots_.size() == slots.size();
    frame.slots_.resize(slots.size());
    frame.hands_.resize(slots.size());
    // Numbered in the order of first appearance, so that the same domains in
    // the same slots give the same numbers.
    size_t domains = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
      ReplicaFrame::Slot& out = frame.slots_[i];
      const EntityStore::Slot& slot = slots[i];
      if (!slot.entity) {
        same = same && out.entity == nullptr && out.id == 0;
        out = ReplicaFrame::Slot{};
        frame.hands_[i] = Hands{};
        continue;
      }
      const Entity& e = *slot.entity;
      const EntityId id = entity_id(static_cast<uint32_t>(i), slot.generation);
      const std::string_view domain = i < slot_domains.size() ? slot_domains[i] : std::string_view{};
      uint32_t number = 0;
      while (number < domains && frame.domains_[number] != domain) ++number;
      if (number == domains) {
        if (domains < frame.domains_.size()) {
          same = same && frame.domains_[domains] == domain;
          frame.domains_[domains].assign(domain);
        } else {
          same = false;
          frame.domains_.emplace_back(domain);
        }
        ++domains;
      }
      const uint8_t yaw = replicate::yaw_byte(e.yaw);
      const int8_t pitch = replicate::pitch_byte(e.pitch);
      const Rgb tint = replicate::drawn_tint(e);
      const bool same_entity = out.entity != nullptr && out.id == id;
      // Offsets compare by bits: the records keep exactly what was read.
      same = same && same_entity && out.domain == number && out.chunk == e.chunk &&
             std::memcmp(out.offset.data(), e.offset.data(), sizeof out.offset) == 0 && out.yaw == yaw &&
             out.pitch == pitch && out.anim == e.anim && replicate::same_tint(out.tint, tint);
      out.posed = !same_entity || !(out.chunk == e.chunk && out.anim == e.anim && replicate::same_tint(out.tint, tint) &&
                                    out.yaw == yaw && out.pitch == pitch && !replicate::moved_enough(e.offset, out.offset));
      out.entity = &e;
      out.id = id;
      out.domain = number;
      out.chunk = e.chunk;
      out.offset = e.offset;
      out.yaw = yaw;
      out.pitch = pitch;
      out.anim = e.anim;
      out.tint = tint;
      Hands& held = frame.hands_[i];
      out.armed = !(replicate::same_hand(e.hands[0], held[0]) && replicate::same_hand(e.hands[1], held[1]));
      if (out.armed) {
        same = false;
        held = e.hands;
      }
      out.armed = out.armed || !same_entity;
    }
    same = same && domains == frame.domains_.size();
    frame.domains_.resize(domains);
    ++frame.serial_;
    frame.unchanged_ = same;
  }
};

void ReplicaFrame::capture(std::span<const EntityStore::Slot> slots, std::span<const std::string_view> slot_domains) {
  ReplicateAccess::capture(*this, slots, slot_domains);
}

EntitySpawnRecord ReplicaFrame::spawn_record(uint32_t slot) const {
  if (slot >= slots_.size() || slots_[slot].entity == nullptr) panic("spawn record of an empty slot");
  const Slot& s = slots_[slot];
  return replicate::spawn_record(s.id, *s.entity, s.tint);
}

uint32_t ReplicaFrame::domain_number(std::string_view domain) const {
  for (size_t i = 0; i < domains_.size(); ++i) {
    if (domains_[i] == domain) return static_cast<uint32_t>(i);
  }
  return kNoDomain;
}

namespace replicate {

EntityDiff diff_entities(SeenEntities& seen, std::span<const EntityStore::Slot> slots, ChunkPos player_chunk,
                         uint8_t horizontal, uint8_t vertical, std::optional<EntityId> own,
                         const std::function<bool(EntityId)>& visible) {
  ReplicaFrame frame;
  frame.capture(slots, {});
  return ReplicateAccess::diff(seen, frame, player_chunk, horizontal, vertical, own,
                               [&visible](size_t, EntityId id) { return visible(id); }, false);
}

EntityDiff diff_entities(SeenEntities& seen, const ReplicaFrame& frame, ChunkPos player_chunk, uint8_t horizontal,
                         uint8_t vertical, std::optional<EntityId> own, std::string_view domain, size_t max_spawns,
                         bool by_slot) {
  return ReplicateAccess::diff_kept(seen, frame, player_chunk, horizontal, vertical, own, domain, max_spawns, by_slot);
}

}  // namespace replicate

}  // namespace varnok
