// The server's side of the entity store: the arena of every domain's
// entities, plus what a world of domains and chunks needs around it — each
// entity's domain, which chunks' stored rows no longer match memory, which
// chunks' stored entities have been brought in, and the entities that mirror
// connected players. The simulation owns one for the whole world, behind the
// entity lock it shares with the script host.
//
// The save of a dirty chunk replaces all of its stored rows with what memory
// holds there, so a chunk is only ever marked dirty once its stored entities
// are in memory (adopted). A change in a chunk that has not been adopted is
// held as waiting until its stored entities come in; the save phase brings
// them in first (entity_save.h), so nothing stored is overwritten unread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain.h"
#include "core/ent/store.h"
#include "core/identity/uuid.h"
#include "core/phys/body.h"
#include "core/phys/voxel_world.h"
#include "core/pos.h"

namespace varnok {

// The save record of one chunk: every entity memory holds there, possibly
// none (which clears the chunk's stored rows).
struct ChunkEntityRows {
  std::string domain;
  ChunkPos chunk;
  std::vector<Entity> entities;
};

// What a player's mirror copies from the player every tick.
struct MirrorState {
  ChunkPos chunk;
  std::array<float, 3> offset{};  // cells
  float yaw = 0;                  // radians
  float pitch = 0;                // radians
  std::array<float, 3> velocity{};
  float submerged = 0;
  float fell = 0;
  bool on_ground = false;
  uint8_t anim = 0;
  Hands held{};
};

// The terrain and fluid one domain's bodies move through for one pass.
struct BodyWorld {
  const ChunkMap* chunks = nullptr;
  std::span<const MaterialId> passable;  // sorted
  std::span<const MaterialFriction> friction;
  const FluidLayers* fluid = nullptr;
};

struct BodyStepResult {
  enum Outcome : uint8_t { Stayed = 0, Crossed = 1, NotStepped = 2 };
  Outcome outcome = NotStepped;
  ChunkPos chunk_before;
  ChunkPos chunk_after;
  std::array<float, 3> offset{};
  std::array<float, 3> velocity{};
  uint8_t mode = 0;  // the jump cooldown the step left
  bool on_ground = false;
};

// A ridden mount after its rider moved it.
struct MountStep {
  Collider collider;
  ChunkPos chunk;
  float speed = 1;
  std::array<float, 3> offset{};
  std::array<float, 3> velocity{};
  uint8_t mode = 0;
  bool on_ground = false;
};

class ServerEntities {
 public:
  using ChunkSets = std::map<std::string, std::set<ChunkPos>, std::less<>>;

  static constexpr float kMirrorWidth = 1.8f;   // cells
  static constexpr float kMirrorHeight = 5.4f;  // cells
  // The largest collider a body may have to be ridden, in cells (16 blocks).
  static constexpr float kMaxRideCollider = 48.0f;

  const EntityStore& entities() const { return entities_; }
  const Entity* get(EntityId id) const { return entities_.get(id); }
  const ChunkSets& dirty_chunks() const { return dirty_chunks_; }
  const ChunkSets& adopted_chunks() const { return adopted_chunks_; }
  // Chunks changed while their stored entities were not in memory.
  const ChunkSets& waiting_chunks() const { return waiting_chunks_; }
  bool is_mirror(EntityId id) const {
    const uint32_t index = entity_index(id);
    return index < mirror_at_.size() && mirror_at_[index] == id;
  }
  std::optional<EntityId> player_entity(const PlayerUuid& player) const;
  const std::map<PlayerUuid, EntityId>& player_entities() const { return player_entities_; }

  // Dirty when the chunk's stored entities are in memory, else waiting.
  void mark_chunk_dirty(std::string_view domain, ChunkPos chunk);
  // The live record for change, its current chunk marked first. A caller
  // that moves it calls `mark_standing` once the new position is set.
  Entity* get_mut(EntityId id);
  // Marks the chunk the entity stands in now, in its own domain.
  void mark_standing(EntityId id);
  // A new entity from a mod, in `domain`; its chunk is marked in that domain.
  EntityId insert_spawned(std::string_view domain, Entity entity);
  std::optional<Entity> despawn(EntityId id);
  // Moves the entity's bookkeeping to another domain, marking the chunk it
  // leaves; the caller marks its arrival with `mark_standing`.
  void set_domain(EntityId id, std::string_view domain);
  // "overworld" for every entity without an entry, stale ids included.
  std::string_view domain_of(EntityId id) const;
  // Mirrors included.
  uint64_t count_in_domain(std::string_view domain) const;
  // Every domain that may hold entities, "overworld" always, in byte order.
  std::vector<std::string> entity_domains() const;

  // Brings in the stored entities of a chunk, once while it stays adopted:
  // a second list is dropped. A change that waited for the chunk becomes dirty.
  void spawn(std::string_view domain, ChunkPos chunk, std::vector<Entity> records);
  // The entities of an unloading chunk, taken out to be saved as its rows.
  // None while a player's mirror stands there, and for a chunk whose stored
  // entities were never brought in (its rows are not ours to replace).
  std::optional<std::vector<Entity>> take_chunk_entities(std::string_view domain, ChunkPos chunk);
  // Puts taken entities whose save failed back, dirty, to be saved later.
  void put_back(std::vector<ChunkEntityRows> rows);
  // One record per dirty chunk, domains and chunks in order; mirrors never.
  // The dirty map is left empty.
  std::vector<ChunkEntityRows> collect_snapshots();
  // The same for whole dirty chunks holding about `max_entities` entities in
  // all (at least one chunk): the others stay dirty, and the next call goes
  // on after the last chunk taken, so every dirty chunk comes in turn.
  std::vector<ChunkEntityRows> collect_snapshots(size_t max_entities);
  bool has_dirty_chunks() const { return !dirty_chunks_.empty(); }
  // The entities in memory a mod spawned (by their source), wherever they are.
  uint64_t live_from(std::string_view source) const;
  // Those and the ones stored in chunks whose entities are not in memory:
  // everything of the mod's the world keeps, which its quota bounds.
  uint64_t kept_from(std::string_view source) const;
  // How many stored entities of each source each domain holds, as start-up
  // counts them in the store before any chunk's entities come in.
  using StoredCounts = std::map<std::string, std::map<std::string, uint64_t, std::less<>>, std::less<>>;
  void set_stored_counts(StoredCounts counts);
  // A destroyed domain's stored rows are gone with it.
  void forget_stored(std::string_view domain);

  // ---- Player mirrors ----
  EntityId sync_player_entity(const PlayerUuid& player, const MirrorState& state);
  // `present` ascending.
  void drop_absent_player_entities(const std::vector<PlayerUuid>& present);
  // Every present player's mirror synced, in order, then every other mirror
  // dropped: the same as `sync_player_entity` for each and then
  // `drop_absent_player_entities`, in one walk of the mirrors. `present`
  // ascending, `states` beside it.
  void sync_player_entities(const std::vector<PlayerUuid>& present, std::vector<MirrorState>& states);

  // ---- Bodies ----
  // Starts a tick's bodies phase: no mount has been moved by its rider yet.
  void begin_bodies() { rider_stepped_.clear(); }
  // Counts flashes down and steps every body of the domain that is neither a
  // mirror nor a mount its rider already moved this tick.
  void step_all(std::string_view domain, const BodyWorld& world);
  // Steps a mount by its rider's drive and turns it to `heading` (radians);
  // none when it cannot be ridden here.
  std::optional<MountStep> step_one(EntityId id, std::string_view domain, const BodyWorld& world,
                                    const EntityDrive& drive, uint8_t mode, float heading);
  BodyStepResult step_body(EntityId id, VoxelWorld& world, const EntityDrive& drive, uint8_t mode);

 private:
  void mark_in(ChunkSets& sets, std::string_view domain, ChunkPos chunk);
  EntityId insert_mirror(const PlayerUuid& player, const MirrorState& state,
                         std::map<PlayerUuid, EntityId>::iterator hint);
  void drop_mirror(EntityId id);
  void record_domain(EntityId id, std::string_view domain);
  void count_live(const Entity& entity, bool added);
  void count_stored(std::string_view domain, const Entity& entity, bool added);

  EntityStore entities_;
  ChunkSets dirty_chunks_;
  ChunkSets adopted_chunks_;
  ChunkSets waiting_chunks_;
  // The mirror at each slot index, kNoMirror where none: asked of every
  // entity by every body pass, so a lookup is one read.
  static constexpr EntityId kNoMirror = ~EntityId{0};
  std::vector<EntityId> mirror_at_;
  std::map<PlayerUuid, EntityId> player_entities_;
  // The entries of `player_entities_` the last sync of every mirror met, by
  // address, to be prefetched by the next; never read.
  std::vector<uintptr_t> mirror_nodes_;
  std::map<EntityId, std::string> domains_;
  std::set<EntityId> rider_stepped_;
  // Entities in memory by source, mirrors not counted.
  std::map<std::string, uint64_t, std::less<>> live_by_source_;
  // Entities stored in chunks not adopted, by domain and source.
  StoredCounts stored_;
  std::map<std::string, uint64_t, std::less<>> stored_by_source_;
  // Where the last bounded collection stopped.
  std::optional<std::pair<std::string, ChunkPos>> collected_to_;
};

// Whether a collider can be ridden: width and height positive, finite and
// at most 48 cells.
bool rideable_collider(const std::optional<Collider>& collider);

}  // namespace varnok
