// Every connected player is mirrored by an entity of its own, so that mods
// find players with the same calls as anything else. A mirror is rewritten
// from its player every tick, is never saved and never leaves with its chunk.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/prefetch.h"
#include "server/entity/server_entities.h"

namespace varnok {

namespace {

// All but the hands.
void copy_pose(Entity& mirror, const MirrorState& s) {
  mirror.chunk = s.chunk;
  mirror.offset = s.offset;
  mirror.yaw = s.yaw;
  mirror.pitch = s.pitch;
  mirror.velocity = s.velocity;
  mirror.on_ground = s.on_ground;
  mirror.submerged = s.submerged;
  mirror.fall = s.fell;
  mirror.anim = s.anim;
}

void copy_motion(Entity& mirror, const MirrorState& s) {
  copy_pose(mirror, s);
  mirror.hands = s.held;
}

}  // namespace

EntityId ServerEntities::sync_player_entity(const PlayerUuid& player, const MirrorState& state) {
  const auto it = player_entities_.lower_bound(player);
  if (it != player_entities_.end() && it->first == player) {
    if (Entity* mirror = entities_.get(it->second)) {
      // Only what the player's own movement decides; a mod's other changes stay.
      copy_motion(*mirror, state);
      return it->second;
    }
  }
  return insert_mirror(player, state, it);
}

EntityId ServerEntities::insert_mirror(const PlayerUuid& player, const MirrorState& state,
                                       std::map<PlayerUuid, EntityId>::iterator hint) {
  Entity mirror;
  mirror.source = kPlayerSource;
  mirror.model = "engine:humanoid";
  mirror.nametag = player;
  mirror.collider = Collider{kMirrorWidth, kMirrorHeight};
  mirror.owner = player;
  copy_motion(mirror, state);
  const EntityId id = entities_.insert(std::move(mirror));
  const uint32_t index = entity_index(id);
  if (mirror_at_.size() <= index) mirror_at_.resize(index + 1, kNoMirror);
  mirror_at_[index] = id;
  if (hint != player_entities_.end() && hint->first == player) {
    hint->second = id;
  } else {
    player_entities_.emplace_hint(hint, player, id);
  }
  return id;
}

void ServerEntities::drop_mirror(EntityId id) {
  if (is_mirror(id)) mirror_at_[entity_index(id)] = kNoMirror;
  domains_.erase(id);
  entities_.remove(id);
}

void ServerEntities::drop_absent_player_entities(const std::vector<PlayerUuid>& present) {
  for (auto it = player_entities_.begin(); it != player_entities_.end();) {
    if (std::binary_search(present.begin(), present.end(), it->first)) {
      ++it;
      continue;
    }
    const EntityId id = it->second;
    it = player_entities_.erase(it);
    drop_mirror(id);
  }
}

void ServerEntities::sync_player_entities(const std::vector<PlayerUuid>& present, std::vector<MirrorState>& states) {
  // The table's nodes and the mirrors' records lie wherever their inserts
  // left them, and the walk below would wait for each in turn: all are asked
  // for at once first, the nodes as the last pass met them.
  for (const uintptr_t at : mirror_nodes_) prefetch_node(at, sizeof(decltype(player_entities_)::value_type));
  const auto slots = entities_.slots();
  for (size_t index = 0; index < mirror_at_.size() && index < slots.size(); ++index)
    if (mirror_at_[index] != kNoMirror) prefetch_lines(&slots[index], sizeof slots[index]);
  mirror_nodes_.clear();

  // The drops wait for every sync: a new mirror must not take the slot of
  // one dropped in the same pass.
  std::vector<std::map<PlayerUuid, EntityId>::iterator> absent;
  auto it = player_entities_.begin();
  for (size_t i = 0; i < present.size(); ++i) {
    const PlayerUuid& player = present[i];
    while (it != player_entities_.end() && it->first < player) absent.push_back(it++);
    Entity* mirror = nullptr;
    if (it != player_entities_.end() && it->first == player) {
      mirror_nodes_.push_back(reinterpret_cast<uintptr_t>(&*it));
      mirror = entities_.get(it->second);
    }
    if (mirror != nullptr) {
      copy_pose(*mirror, states[i]);
      mirror->hands = std::move(states[i].held);
    } else {
      insert_mirror(player, states[i], it);
    }
    if (it != player_entities_.end() && it->first == player) ++it;
  }
  for (; it != player_entities_.end(); ++it) absent.push_back(it);
  for (auto gone : absent) {
    const EntityId id = gone->second;
    player_entities_.erase(gone);
    drop_mirror(id);
  }
}

}  // namespace varnok
