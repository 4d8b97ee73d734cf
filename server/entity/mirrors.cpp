// Every connected player is mirrored by an entity of its own, so that mods
// find players with the same calls as anything else. A mirror is rewritten
// from its player every tick, is never saved and never leaves with its chunk.
#include <algorithm>
#include <utility>

#include "server/entity/server_entities.h"

namespace varnok {

namespace {

void copy_motion(Entity& mirror, const MirrorState& s) {
  mirror.chunk = s.chunk;
  mirror.offset = s.offset;
  mirror.yaw = s.yaw;
  mirror.pitch = s.pitch;
  mirror.velocity = s.velocity;
  mirror.on_ground = s.on_ground;
  mirror.submerged = s.submerged;
  mirror.fall = s.fell;
  mirror.anim = s.anim;
  mirror.hands = s.held;
}

}  // namespace

EntityId ServerEntities::sync_player_entity(const PlayerUuid& player, const MirrorState& state) {
  if (auto it = player_entities_.find(player); it != player_entities_.end()) {
    if (Entity* mirror = entities_.get(it->second)) {
      // Only what the player's own movement decides; a mod's other changes stay.
      copy_motion(*mirror, state);
      return it->second;
    }
  }
  Entity mirror;
  mirror.source = kPlayerSource;
  mirror.model = "engine:humanoid";
  mirror.nametag = player;
  mirror.collider = Collider{kMirrorWidth, kMirrorHeight};
  mirror.owner = player;
  copy_motion(mirror, state);
  const EntityId id = entities_.insert(std::move(mirror));
  mirrors_.insert(id);
  player_entities_.insert_or_assign(player, id);
  return id;
}

void ServerEntities::drop_absent_player_entities(const std::vector<PlayerUuid>& present) {
  for (auto it = player_entities_.begin(); it != player_entities_.end();) {
    if (std::binary_search(present.begin(), present.end(), it->first)) {
      ++it;
      continue;
    }
    const EntityId id = it->second;
    it = player_entities_.erase(it);
    mirrors_.erase(id);
    domains_.erase(id);
    entities_.remove(id);
  }
}

}  // namespace varnok
