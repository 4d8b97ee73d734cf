// The simulation's world: the world database and the chunks of every domain
// that are in memory. Owned by the simulation thread and never locked; mods
// reach it only while the world lease lends it during a tick.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/identity/uuid.h"
#include "core/inventory/stack.h"
#include "core/material.h"
#include "core/persist/players.h"
#include "core/persist/store.h"
#include "core/wire/session_records.h"
#include "server/world/domain_chunks.h"
#include "server/world/pending_writes.h"
#include "server/world/store_calls.h"
#include "server/world/store_writer.h"

namespace varnok::world {

// Logged once by a stop that finds its last writes waiting for a database
// another connection keeps locked.
inline constexpr const char* kStopWaitsForLock = "the stop waits for the database, which another connection keeps locked";

// What generation gave for one chunk. A failed generation still gives air so
// the world can go on, but that air is never saved as the chunk's terrain.
struct GeneratedTerrain {
  Chunk chunk;
  std::optional<FluidLayer> fluid;
  bool failed = false;
};

struct Tint {
  uint8_t r = 128, g = 128, b = 128;
  friend bool operator==(const Tint&, const Tint&) = default;
};

// How residency obtains a chunk the store does not hold.
class ChunkGenerator {
 public:
  virtual ~ChunkGenerator() = default;
  virtual GeneratedTerrain generate_with_fluid(std::string_view domain, uint64_t seed, ChunkPos pos) = 0;
  Chunk generate(std::string_view domain, uint64_t seed, ChunkPos pos) {
    return generate_with_fluid(domain, seed, pos).chunk;
  }
  virtual Tint chunk_tint(std::string_view domain, uint64_t seed, ChunkPos pos) = 0;
  // None unless the generator's mods give chunks a fog.
  virtual std::optional<wire::ChunkFog> chunk_fog(std::string_view, uint64_t, ChunkPos) { return std::nullopt; }
  virtual void disable_mod(std::string_view mod_id) = 0;
  // In byte order.
  virtual std::vector<std::string> disabled_mods() = 0;
};

// One queued edit of the terrain.
struct WorldEdit {
  enum Kind : uint16_t { WholeBlock = 0, Cell = 1, MaskedBlock = 2 };
  uint16_t kind = WholeBlock;
  MaterialId material = 0;
  std::array<int32_t, 3> position{};  // block coordinates, cell coordinates for Cell
  uint32_t mask = 0;                  // MaskedBlock: 0x7FFFFFF is the whole block
};

struct EditError {
  enum class Kind { Unreachable, UnknownMaterial, Outside };
  Kind kind = Kind::Outside;
  ChunkPos pos;
  std::optional<StoreError> cause;  // Unreachable
  MaterialId material = 0;          // UnknownMaterial

  std::string message() const;
  Error to_error() const;
};

struct EditResult {
  ChunkPos chunk;
  std::vector<Stack> removed;
};

// The world's containers as start-up reads them back.
struct LoadedContainers {
  std::vector<std::pair<std::string, Slots>> containers;  // in the store's row order
  uint64_t dropped = 0;  // stacks this world can no longer name
  // The mod that made each container that has one, by container name.
  std::map<std::string, std::string, std::less<>> makers;
};

// A container's slot count by its name; none keeps the count it was saved with.
using ContainerSlotCount = std::function<std::optional<uint32_t>(std::string_view name)>;

struct BatchResult {
  uint64_t written = 0;
  uint64_t left = 0;
  // Pending summaries and generated fluid still unwritten after the call.
  uint64_t pending_left = 0;
};

class ServerWorld {
 public:
  static constexpr size_t kBatchChunks = 32;
  // Pending rows of one kind and domain written in one transaction.
  static constexpr size_t kBatchPendingRows = 64;
  // Handed writes beyond which no more chunk batches are handed over.
  static constexpr size_t kMaxWritesInFlight = 64;

  ServerWorld(WorldStore store, uint64_t seed) : store_(std::move(store)), seed_(seed) {}

  WorldStore& store() { return store_; }
  uint64_t seed() const { return seed_; }
  const Fluids& fluid_table() const { return fluid_table_; }
  void set_fluid_table(Fluids table) { fluid_table_ = std::move(table); }
  const std::set<std::string, std::less<>>& sparse_domains() const { return sparse_domains_; }
  void set_sparse_domains(std::set<std::string, std::less<>> names) { sparse_domains_ = std::move(names); }
  // Writable through a read-only view of the world: reads are timed too.
  StoreCallLog& store_calls() const { return store_calls_; }

  // ---- Domain chunk caches ----
  // The domain's entry, made empty when absent.
  DomainChunks& domain_chunks(std::string_view domain);
  const DomainChunks* find_domain(std::string_view domain) const;
  // Never loads, generates or makes an entry.
  const Chunk* cached_chunk(std::string_view domain, ChunkPos pos) const;
  // Sorted by x, then y, then z.
  std::vector<ChunkPos> loaded_chunks(std::string_view domain) const;
  // Up to `limit` resident chunks in the order they became resident, from the
  // one after `after` (the first when `after` is none or no longer resident),
  // wrapping round once: successive rounds visit every chunk in turn without
  // listing or sorting them all.
  std::vector<ChunkPos> resident_round(std::string_view domain, std::optional<ChunkPos> after, size_t limit) const;
  // In byte order, domains with no resident chunk included.
  std::vector<std::string> loaded_domains() const;

  // ---- Residency ----
  // Resident, else stored, else generated (dirty from birth).
  StoreResult<Chunk*> ensure_chunk(std::string_view domain, ChunkPos pos, ChunkGenerator& generator);
  // Resident or stored; false when the store has no such chunk.
  StoreResult<bool> load_chunk(std::string_view domain, ChunkPos pos);
  // A chunk made by a generation worker. A chunk resident meanwhile stays as it is.
  StoreResult<void> adopt_generated_chunk(std::string_view domain, ChunkPos pos, GeneratedTerrain terrain);
  // Drops a clean resident chunk; a dirty one, or one whose fluid row is still
  // with the store writer, is kept (false).
  bool unload_chunk(std::string_view domain, ChunkPos pos);
  // The block's 27 cell materials.
  StoreResult<BlockCells> block_at(std::string_view domain, BlockPos pos, ChunkGenerator& generator);
  Result<EditResult, EditError> apply_edit(std::string_view domain, const WorldEdit& edit, ChunkGenerator& generator);
  // Forgets the domain's resident chunks, dirty or not, and deletes its rows.
  StoreResult<void> remove_domain(std::string_view domain);

  // ---- Fluid store calls ----
  // A generated layer not yet written is answered without a store call.
  StoreResult<std::optional<FluidLayer>> load_fluid(std::string_view domain, ChunkPos pos);

  // ---- Rows waiting for the saving phase ----
  PendingWrites& pending() { return pending_; }
  const PendingWrites& pending() const { return pending_; }

  // ---- Chunks out for generation ----
  // Watches the chunk while a worker generates it, so that its answer can be
  // told apart from a chunk the world made resident (and maybe wrote)
  // meanwhile without asking the store.
  void watch_generation(std::string_view domain, ChunkPos pos);
  // Ends the watch: whether the chunk became resident while it lasted. A chunk
  // that was not watched counts as not overtaken.
  bool take_generation_watch(std::string_view domain, ChunkPos pos);
  void drop_generation_watches() { generation_watches_.clear(); }

  // ---- Writes handed to the store writer ----
  // Runs on this thread with a write's outcome.
  using AfterWrite = std::function<void(ServerWorld&, const StoreResult<void>&)>;
  // Starts the writer thread over a twin of the store; from then on the
  // chunk batches, pending rows, fluid and mod state are written there and this
  // thread's connection leaves folding the write-ahead log back to it. A world
  // that cannot have a second connection keeps writing on this thread.
  StoreResult<void> start_writer();
  // Waits for every handed write and acts on its outcome as each one ends;
  // writes run on this thread again afterwards. Past `give_up_at` the writer
  // gives up: the write it runs fails at its next wait for the lock, the
  // queued ones fail unrun, and their outcomes mark their rows changed again.
  // False when it gave up.
  bool stop_writer(std::chrono::steady_clock::time_point give_up_at = std::chrono::steady_clock::time_point::max());
  bool writer_running() const { return writer_.running(); }
  // Hands `write` to the writer, or runs it at once, timed as `name`, when
  // there is none. `after` runs on this thread with the outcome: at once, or
  // from `collect_writes` once the writer is done with it. Gives the write's
  // id, 0 when it ran at once.
  uint64_t write(const char* name, StoreWriter::Write write, AfterWrite after);
  // Acts on the outcomes of the handed writes that ended, in order.
  void collect_writes();
  // Waits for every handed write, then collects.
  void settle_writes();
  // Handed writes whose outcome has not been acted on.
  size_t writes_in_flight() const { return after_writes_.size(); }
  // The id of the last write handed to the writer, 0 before the first.
  uint64_t last_write_id() const { return last_write_id_; }
  // Whether every write handed up to `id` has had its outcome acted on.
  bool writes_done_through(uint64_t id) const {
    return after_writes_.empty() || after_writes_.begin()->first > id;
  }
  // Writes that failed so far, counted when their outcome is acted on.
  uint64_t failed_writes() const { return failed_writes_; }
  // The writer is stuck behind another holder of the database's write lock,
  // or its last write failed for want of it, and still holds writes: the saves keep what
  // they would hand over in memory meanwhile, where a later change replaces
  // an earlier one instead of queueing behind it. Once nothing is in flight a
  // save hands its writes again, and so tries the store once more.
  bool writer_blocked() const;
  // Whether a write of the chunk's row or fluid row is still with the writer:
  // the stored summaries of such a chunk are about to go.
  bool rows_in_flight(std::string_view domain, ChunkPos pos) const;
  // The chunk as its write still with the writer holds it.
  const Chunk* chunk_in_flight(std::string_view domain, ChunkPos pos) const;
  // A fluid row with the writer: none for a dry chunk, whose row goes.
  const std::optional<FluidLayer>* fluid_in_flight(std::string_view domain, ChunkPos pos) const;
  // Hands the fluid rows of one domain to the writer (the layers in runtime
  // ids, none deleting a dry chunk's row); `after` runs with the outcome.
  void write_fluid(std::string_view domain, std::vector<std::pair<ChunkPos, std::optional<FluidLayer>>> layers,
                   const char* name, AfterWrite after);

  // ---- Saving ----
  // Writes up to 32 dirty chunks of each domain, one transaction a domain,
  // while the budget lasts (the first domain with dirty chunks always runs);
  // then, while it still lasts, the pending summaries and generated fluid in
  // transactions of at most 64 rows.
  // Never fails: a failed domain is logged and its chunks stay dirty.
  BatchResult save_chunk_batch(std::chrono::nanoseconds budget);
  // The last save: batches until nothing is dirty or a batch makes no
  // progress, the queued player records, then a checkpoint. Unwritten chunks
  // or records are an error, never a silent loss.
  Result<void> flush();
  // Every dirty chunk of every domain.
  uint64_t dirty_count() const;
  // Dirty chunks, and rows with the writer, of every domain: what a save has
  // still to put on disk.
  uint64_t unsaved_count() const;

  // ---- World records (server/records/world_records.cpp) ----
  // Each makes one timed store call. The player's stored views are laid over
  // `base`; none when the player has no row.
  // A queued record of the player is answered without a store call.
  StoreResult<std::optional<PlayerRecord::Decoded>> load_player(const PlayerUuid& uuid, Inventory base);
  // Writes at once; a record of the player still queued is older and goes.
  StoreResult<void> save_player(const PlayerUuid& uuid, const Inventory& inventory);

  // ---- Player records waiting for the saving phase ----
  // Encodes the record now and keeps it for `save_queued_players`, replacing
  // an older one of the same player, so a leave never waits on the database.
  void queue_player(const PlayerUuid& uuid, const Inventory& inventory);
  size_t queued_players() const { return queued_players_.size(); }
  // Of those, the records not yet with the store writer.
  size_t players_to_hand() const;
  // Whether a record of `uuid` waits queued and not yet with the writer: a
  // copy handed later would land before it, and it is older.
  bool player_waits_to_hand(const PlayerUuid& uuid) const {
    auto queued = queued_players_.find(uuid);
    return queued != queued_players_.end() && queued->second.handed == 0;
  }
  // The format byte and the record; warns of stacks this world cannot name.
  std::vector<uint8_t> encode_player(const PlayerUuid& uuid, const Inventory& inventory) const;
  struct PlayerBatch {
    uint64_t written = 0;
    // The players of a failed write, still queued, and why it failed.
    std::vector<PlayerUuid> failed;
    std::optional<StoreError> error;
    // Of `failed`, those whose write failed for the first time.
    std::vector<PlayerUuid> first_failures;
  };
  // Writes up to `limit` queued records, in player order, in one transaction
  // timed as "save player". A failed write keeps them queued. With the store
  // writer running the records are handed to it: the batch counts them as
  // written, and `report` later gets the outcome of a write that failed.
  using PlayerReport = std::function<void(const PlayerBatch&)>;
  PlayerBatch save_queued_players(size_t limit, PlayerReport report = {});
  // Empty and unreadable rows are skipped with a warning.
  StoreResult<LoadedContainers> load_containers(const ContainerSlotCount& slot_count);
  StoreResult<void> save_container(std::string_view name, const Slots& slots,
                                   const std::optional<std::string>& maker = std::nullopt);
  // The container's row as `save_container` writes it: the format byte, then
  // the record with the mod that made it; warns of stacks this world cannot name.
  std::vector<uint8_t> container_row(std::string_view name, const Slots& slots,
                                     const std::optional<std::string>& maker = std::nullopt) const;
  // The same with the world's material numbering given, away from the world.
  static std::vector<uint8_t> container_row(const MaterialTranslation& translation, std::string_view name,
                                            const Slots& slots, const std::optional<std::string>& maker);
  StoreResult<void> delete_container(std::string_view name);
  StoreResult<ModStorage> load_mod_storage(std::string_view mod_id);
  // All of the list or none of it: none deletes a key.
  StoreResult<void> save_mod_storage(std::string_view mod_id, std::span<const ModStorageChange> changes);
  // Ascending.
  StoreResult<std::vector<std::string>> plan_names(std::string_view mod_id);
  StoreResult<std::optional<Plan>> load_plan(std::string_view mod_id, std::string_view name);
  StoreResult<void> save_plan(std::string_view mod_id, std::string_view name, const Plan& plan);
  // Whether a plan of that name was there.
  StoreResult<bool> delete_plan(std::string_view mod_id, std::string_view name);

 private:
  // `write` handed over, with an `after` that learns the write's id.
  using AfterHanded = std::function<void(ServerWorld&, uint64_t id, const StoreResult<void>&)>;
  struct Handed {
    uint64_t id = 0;      // 0: it ran at once
    bool failed = false;  // it ran at once and failed
  };
  Handed hand(const char* name, StoreWriter::Write write, AfterHanded after);
  StoreResult<void> check_voxels(std::string_view domain) const;
  // Makes a fresh chunk resident; a wet layer is stored at once.
  void store_generated_fluid(DomainChunks& chunks, std::string_view domain, ChunkPos pos, GeneratedTerrain terrain);
  void make_resident(DomainChunks& chunks, std::string_view domain, ChunkPos pos, Chunk chunk);
  // The chunk batch's outcome: a failed batch makes its chunks dirty again
  // unless a newer write of them was handed over meanwhile.
  void after_chunk_batch(const std::string& domain, uint64_t id, const std::vector<ChunkPos>& batch,
                         const StoreResult<void>& outcome);
  // Forgets the rows with the writer that `id` wrote.
  void written_rows(const std::string& domain, uint64_t id, std::span<const ChunkPos> chunks,
                    std::span<const ChunkPos> fluid);
  // Writes pending rows while the budget lasts; gives how many are left.
  uint64_t save_pending(std::chrono::steady_clock::time_point started, std::chrono::nanoseconds budget,
                        bool wrote_any);
  bool is_numbered(MaterialId material) const;
  // The queued records a write carried (`id`, 0 when it ran at once) are
  // written, or kept queued to be tried again.
  PlayerBatch players_written(std::span<const std::pair<PlayerUuid, std::vector<uint8_t>>> rows, uint64_t id,
                              const StoreResult<void>& outcome);

  WorldStore store_;
  Fluids fluid_table_;
  uint64_t seed_ = 0;
  std::set<std::string, std::less<>> sparse_domains_;
  std::map<std::string, DomainChunks, std::less<>> domains_;
  mutable StoreCallLog store_calls_;
  PendingWrites pending_;
  struct QueuedPlayer {
    std::vector<uint8_t> data;  // the format byte, then the record
    bool failed = false;        // a write of it failed already
    uint64_t handed = 0;        // the id of the write with the writer that carries it
  };
  std::map<PlayerUuid, QueuedPlayer> queued_players_;
  // Per domain: the chunks out for generation, and whether each became
  // resident since.
  std::map<std::string, std::unordered_map<ChunkPos, bool>, std::less<>> generation_watches_;

  // Rows handed to the writer and not yet known written, by the id of the
  // write that carries them (a newer write of the same row replaces the entry).
  // Reads answer from here: the stored row is older.
  struct RowsInFlight {
    struct ChunkCopy {
      uint64_t id = 0;
      std::shared_ptr<const Chunk> chunk;
    };
    struct FluidCopy {
      uint64_t id = 0;
      std::shared_ptr<const std::optional<FluidLayer>> layer;
    };
    std::unordered_map<ChunkPos, ChunkCopy> chunks;
    std::unordered_map<ChunkPos, FluidCopy> fluid;
  };
  std::map<std::string, RowsInFlight, std::less<>> in_flight_;
  std::map<uint64_t, AfterHanded> after_writes_;
  uint64_t last_write_id_ = 0;
  uint64_t failed_writes_ = 0;
  bool last_write_locked_out_ = false;
  StoreWriter writer_;
};

}  // namespace varnok::world
