#include "core/ent/replicate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text.h"
#include "core/numeric.h"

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
  static EntityDiff diff(SeenEntities& seen, std::span<const EntityStore::Slot> slots, ChunkPos player_chunk,
                         uint8_t horizontal, uint8_t vertical, std::optional<EntityId> own,
                         const std::function<bool(EntityId)>& visible) {
    using Entry = SeenEntities::Entry;
    EntityDiff diff;
    std::vector<Entry>& prev = seen.entries_;
    std::vector<Entry> next = std::move(seen.spare_);
    next.clear();
    next.reserve(prev.size());
    size_t p = 0;

    for (size_t i = 0; i < slots.size(); ++i) {
      const EntityStore::Slot& slot = slots[i];
      if (!slot.entity) continue;
      const auto index = static_cast<uint32_t>(i);
      const EntityId id = entity_id(index, slot.generation);

      // Anything told for an earlier index that was not met again is gone.
      while (p < prev.size() && entity_index(prev[p].id) < index) diff.despawns.push_back(prev[p++].id);
      Entry* before = nullptr;
      if (p < prev.size() && entity_index(prev[p].id) == index) {
        before = &prev[p++];
        // The slot was reused under a new generation: the old entity is gone.
        if (before->id != id) {
          diff.despawns.push_back(before->id);
          before = nullptr;
        }
      }

      const Entity& e = *slot.entity;
      const bool listed =
          !(own && *own == id) && visible(id) && replicate::in_view(e.chunk, player_chunk, horizontal, vertical);
      if (!listed) {
        if (before) diff.despawns.push_back(before->id);
        continue;
      }

      Entry& now = next.emplace_back(Entry{id, SeenEntity{}});
      SeenEntity& s = now.seen;
      s.chunk = e.chunk;
      s.offset = e.offset;
      s.yaw = replicate::yaw_byte(e.yaw);
      s.pitch = replicate::pitch_byte(e.pitch);
      s.anim = e.anim;
      s.tint = replicate::drawn_tint(e);

      if (!before) {
        s.hands = replicate::record_hands(e.hands);
        diff.spawns.push_back(replicate::spawn_record(id, e, s.tint));
        continue;
      }
      const SeenEntity& was = before->seen;
      const bool unchanged = s.chunk == was.chunk && s.anim == was.anim && s.tint == was.tint && s.yaw == was.yaw &&
                             s.pitch == was.pitch && !replicate::moved_enough(s.offset, was.offset);
      if (!unchanged) {
        diff.states.push_back(EntityStateEntry{id, s.chunk, s.offset, e.velocity, s.yaw, s.pitch, s.anim, s.tint});
      }
      if (replicate::same_hands(e.hands, was.hands)) {
        // Same stacks as recorded: keep the recorded copies.
        s.hands = std::move(before->seen.hands);
      } else {
        s.hands = replicate::record_hands(e.hands);
        diff.armed.push_back(EntityArmedEntry{id, e.hands});
      }
    }
    while (p < prev.size()) diff.despawns.push_back(prev[p++].id);
    std::sort(diff.despawns.begin(), diff.despawns.end());

    seen.spare_ = std::move(prev);
    seen.entries_ = std::move(next);
    return diff;
  }
};

namespace replicate {

EntityDiff diff_entities(SeenEntities& seen, std::span<const EntityStore::Slot> slots, ChunkPos player_chunk,
                         uint8_t horizontal, uint8_t vertical, std::optional<EntityId> own,
                         const std::function<bool(EntityId)>& visible) {
  return ReplicateAccess::diff(seen, slots, player_chunk, horizontal, vertical, own, visible);
}

}  // namespace replicate

}  // namespace varnok
