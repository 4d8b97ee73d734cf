// The entities the server shows this client, by id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/app/snapshot.h"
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

  std::map<uint64_t, EntityRecord> entries;
  // Whether the table's filling has been logged since it last had room.
  bool told_full = false;

  // New entities, or the same ids spawned again, start a fresh track with
  // their spawn state. New ones past kMaxEntities are refused: one log line
  // each time the table fills, with how many that spawn brought.
  void apply_spawns(std::span<const wire::EntitySnapshot> spawned, SessionTime now);
  void remove(std::span<const uint64_t> ids);
  // What the entities hold now; unknown ids are ignored.
  void apply_armed(std::span<const wire::ArmedEntity> armed);
  // Appends each state newer than its track's last, keeping the last four.
  void push_snapshots(uint64_t tick, std::span<const EntityStateEntry> states, SessionTime now);
};

}  // namespace varnok::client
