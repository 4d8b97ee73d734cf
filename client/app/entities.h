// The entities the server shows this client, by id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/app/snapshot.h"
#include "client/net/content_total.h"
#include "core/ent/replicate.h"
#include "core/wire/entity_records.h"

namespace varnok::client {

struct EntityRecord {
  SnapshotTrack track;
  // The model it is drawn with, when it has one.
  std::optional<std::string> model;
  // The name shown over it (another player's, a named mob's).
  std::optional<std::string> nametag;
  std::optional<Collider> collider;
  // The stack it is, for an item lying on the ground.
  std::optional<wire::WireStack> item;
  std::optional<wire::WireStack> main_hand;
  std::optional<wire::WireStack> off_hand;
};

struct EntityTable {
  static constexpr std::size_t kMaxSnapshots = 4;
  // Every entity held is sampled every frame and kept for the session, so a server showing
  // more than this many at once has its spawns of further ones refused.
  static constexpr std::size_t kMaxEntities = 16384;

  EntityTable() = default;
  EntityTable(const EntityTable&) = delete;
  EntityTable& operator=(const EntityTable&) = delete;

  std::map<uint64_t, EntityRecord> entries;
  // Whether the table's filling has been logged since it last had room.
  bool told_full = false;
  // What every record kept is counted in (as the game keeps it inside the session's
  // account): the server names, sizes and spawns them, so a count alone does not bound
  // what they hold. Unset, nothing is refused for it.
  std::shared_ptr<net::ContentTotal> total;

  // New entities, or the same ids spawned again, start a fresh track with
  // their spawn state. New ones past kMaxEntities are refused: one log line
  // each time the table fills, with how many that spawn brought. A record
  // the total has no room for is refused too (an id it replaced goes with
  // it, being out of date): the count of those is returned.
  std::size_t apply_spawns(std::span<const wire::EntitySnapshot> spawned, SessionTime now);
  void remove(std::span<const uint64_t> ids);
  // Every record goes.
  void clear();
  // What the entities hold now; unknown ids are ignored. Hands the total has
  // no room for leave the old ones held: the count of those is returned.
  std::size_t apply_armed(std::span<const wire::ArmedEntity> armed);
  // Appends each state newer than its track's last, keeping the last four.
  void push_snapshots(uint64_t tick, std::span<const EntityStateEntry> states, SessionTime now);
};

}  // namespace varnok::client
