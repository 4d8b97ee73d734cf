/*
 * Keeps each domain's chunks in memory and moves them between the generator, the store and a store
 * writer. A chunk is looked for in the cache, then among the copies still with the writer, then in
 * the store, and is generated last; edits change the cached chunk and mark it dirty. Saving hands
 * copies of dirty chunks and pending rows to the writer, or writes them at once when none is
 * running. Handed chunk and fluid copies stay in `in_flight_` under their write's id until
 * `collect_writes` runs the callback that drops them and, for chunks that failed, marks them dirty
 * again.
 */
#include "server/world/server_world.h"
#include "core/pos_text.h"

#include <algorithm>

#include "core/block.h"
#include "core/cells.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/persist/error_line.h"

namespace varnok::world {
namespace {

constexpr const char* kTarget = "varnok_server::world";
// How often a stop that waits for the writer looks whether it waits on a lock.
constexpr std::chrono::milliseconds kLockLook{50};


}  // namespace

std::string EditError::message() const {
  switch (kind) {
    case Kind::Unreachable:
      return "could not reach the chunk holding " + debug_string(pos);
    case Kind::UnknownMaterial:
      return "material id " + std::to_string(material) + " is not registered on this server";
    case Kind::Outside:
      return "position is outside the world";
  }
  return {};
}

Error EditError::to_error() const {
  // The store's own reason is nested under the message; of the errors made here only `Unreachable`
  // carries one.
  if (cause) return Error(message(), cause->to_error());
  return Error(message());
}

// ---- Domain chunk caches ----

DomainChunks& ServerWorld::domain_chunks(std::string_view domain) {
  // Creates the domain's entry on first use, so even a load that finds nothing makes the domain
  // show up in `loaded_domains`. Const readers go through `find_domain`, which adds nothing.
  auto it = domains_.find(domain);
  if (it == domains_.end()) it = domains_.emplace(std::string(domain), DomainChunks{}).first;
  return it->second;
}

const DomainChunks* ServerWorld::find_domain(std::string_view domain) const {
  auto it = domains_.find(domain);
  return it == domains_.end() ? nullptr : &it->second;
}

const Chunk* ServerWorld::cached_chunk(std::string_view domain, ChunkPos pos) const {
  const DomainChunks* d = find_domain(domain);
  return d == nullptr ? nullptr : d->find(pos);
}

std::vector<ChunkPos> ServerWorld::loaded_chunks(std::string_view domain) const {
  std::vector<ChunkPos> out;
  const DomainChunks* d = find_domain(domain);
  if (d == nullptr) return out;
  out.reserve(d->chunks.size());
  for (const auto& [pos, chunk] : d->chunks) out.push_back(pos);
  // Sorted so that the answer does not depend on how the chunk table is walked.
  std::sort(out.begin(), out.end());
  return out;
}

// Treats the resident order as a ring and starts behind `after`. With A, B, C resident, `after` B
// and a limit of 5, the count is cut to 3 and the answer is C, A, B; without the cut a chunk would
// come up twice. When `after` has been unloaded since, the round starts at the front.
std::vector<ChunkPos> ServerWorld::resident_round(std::string_view domain, std::optional<ChunkPos> after,
                                                  size_t limit) const {
  std::vector<ChunkPos> out;
  const DomainChunks* d = find_domain(domain);
  if (d == nullptr || d->resident.empty()) return out;
  const size_t count = std::min(limit, d->resident.size());
  out.reserve(count);
  std::optional<ChunkPos> next = after ? d->resident.next(*after) : std::nullopt;
  while (out.size() < count) {
    if (!next) next = d->resident.front();
    out.push_back(*next);
    next = d->resident.next(*next);
  }
  return out;
}

std::vector<std::string> ServerWorld::loaded_domains() const {
  std::vector<std::string> out;
  for (const auto& [name, d] : domains_) out.push_back(name);
  return out;
}

// ---- Residency ----

StoreResult<void> ServerWorld::check_voxels(std::string_view domain) const {
  if (sparse_domains_.count(domain) != 0) return StoreError::no_voxels(std::string(domain));
  return {};
}

StoreResult<Chunk*> ServerWorld::ensure_chunk(std::string_view domain, ChunkPos pos, ChunkGenerator& generator) {
  VARNOK_TRY(check_voxels(domain));
  DomainChunks& d = domain_chunks(domain);
  if (auto it = d.chunks.find(pos); it != d.chunks.end()) return &it->second;
  // The chunk was unloaded while its write was under way. The store may still hold the older row
  // or none, so the handed copy has to be asked first. It becomes resident without a dirty mark:
  // its write is still running, and `after_chunk_batch` sets the mark if that fails.
  if (const Chunk* handed = chunk_in_flight(domain, pos)) {
    make_resident(d, domain, pos, Chunk(*handed));
    return &d.chunks.find(pos)->second;
  }
  auto stored = VARNOK_TRY(store_calls_.timed("load chunk", [&] { return store_.load_chunk(domain, pos); }));
  if (stored) {
    make_resident(d, domain, pos, std::move(*stored));
  } else {
    // Makes the chunk resident as well as queueing its fluid, so the lookup below finds it on both
    // paths.
    store_generated_fluid(d, domain, pos, generator.generate_with_fluid(domain, seed_, pos));
  }
  auto it = d.chunks.find(pos);
  if (it == d.chunks.end()) panic("just inserted if it was absent");
  // Points into the chunk cache, so it must not be used after this chunk is unloaded or its domain
  // removed.
  return &it->second;
}

// Takes the same path as `ensure_chunk` but stops short of generating: false means that neither
// the cache, the writer nor the store has the chunk.
StoreResult<bool> ServerWorld::load_chunk(std::string_view domain, ChunkPos pos) {
  VARNOK_TRY(check_voxels(domain));
  DomainChunks& d = domain_chunks(domain);
  if (d.chunks.count(pos) != 0) return true;
  if (const Chunk* handed = chunk_in_flight(domain, pos)) {
    make_resident(d, domain, pos, Chunk(*handed));
    return true;
  }
  auto stored = VARNOK_TRY(store_calls_.timed("load chunk", [&] { return store_.load_chunk(domain, pos); }));
  if (!stored) return false;
  make_resident(d, domain, pos, std::move(*stored));
  return true;
}

StoreResult<void> ServerWorld::adopt_generated_chunk(std::string_view domain, ChunkPos pos, GeneratedTerrain terrain) {
  VARNOK_TRY(check_voxels(domain));
  DomainChunks& d = domain_chunks(domain);
  // A chunk that became resident in the meantime wins, since it may hold edits; the generated
  // terrain is dropped together with its fluid.
  if (d.chunks.count(pos) != 0) return {};
  store_generated_fluid(d, domain, pos, std::move(terrain));
  return {};
}

void ServerWorld::store_generated_fluid(DomainChunks& d, std::string_view domain, ChunkPos pos,
                                        GeneratedTerrain terrain) {
  // Air standing in for a failed generation stays resident so play goes on,
  // but it is not the chunk's terrain: it is not written unless edited.
  if (!terrain.failed) d.mark_dirty(pos);
  // Written by the next save; reads are answered from memory until then.
  if (terrain.fluid && !terrain.fluid->is_dry()) pending_.put_fluid(domain, pos, std::move(*terrain.fluid));
  make_resident(d, domain, pos, std::move(terrain.chunk));
}

void ServerWorld::make_resident(DomainChunks& d, std::string_view domain, ChunkPos pos, Chunk chunk) {
  // A blob kept for this position was made from an earlier chunk and must not be served for the
  // new one.
  d.wire_blobs.erase(pos);
  d.chunks.insert_or_assign(pos, std::move(chunk));
  // Does nothing when the position is already held, so a replaced chunk keeps its place in the
  // round, while `arrived` gets an entry each time.
  d.resident.insert(pos);
  d.arrived.push_back(pos);
  if (generation_watches_.empty()) return;
  if (auto w = generation_watches_.find(domain); w != generation_watches_.end()) {
    if (auto it = w->second.find(pos); it != w->second.end()) it->second = true;
  }
}

// Begins a watch on a chunk position: the flag starts false, `make_resident` turns it true, and
// `take_generation_watch` reads it and ends the watch. The flag outlasts an unload, so it also
// tells of a chunk that came and went in between, which a look at the cache would miss. Watching
// again resets it.
void ServerWorld::watch_generation(std::string_view domain, ChunkPos pos) {
  auto w = generation_watches_.find(domain);
  if (w == generation_watches_.end()) w = generation_watches_.emplace(std::string(domain), std::unordered_map<ChunkPos, bool>{}).first;
  w->second.insert_or_assign(pos, false);
}

bool ServerWorld::take_generation_watch(std::string_view domain, ChunkPos pos) {
  auto w = generation_watches_.find(domain);
  if (w == generation_watches_.end()) return false;
  auto it = w->second.find(pos);
  if (it == w->second.end()) return false;
  const bool overtaken = it->second;
  w->second.erase(it);
  // Dropping emptied maps lets `make_resident` leave early when nothing is watched.
  if (w->second.empty()) generation_watches_.erase(w);
  return overtaken;
}

bool ServerWorld::unload_chunk(std::string_view domain, ChunkPos pos) {
  auto it = domains_.find(domain);
  if (it == domains_.end()) return false;
  DomainChunks& d = it->second;
  // The cached chunk is the only place its changes exist until a save takes a copy. A chunk write
  // under way does not prevent unloading, because the handed copy answers `ensure_chunk` and comes
  // back if the write fails.
  if (d.is_dirty(pos)) return false;
  // A failed fluid write is marked again in the fluid store, which keeps the
  // layer only while the chunk stays.
  if (fluid_in_flight(domain, pos) != nullptr) return false;
  if (d.chunks.erase(pos) == 0) return false;
  d.wire_blobs.erase(pos);
  d.resident.erase(pos);
  return true;
}

// Reading a block can load or even generate its chunk, so a read may leave a new dirty chunk
// behind.
StoreResult<BlockCells> ServerWorld::block_at(std::string_view domain, BlockPos pos, ChunkGenerator& generator) {
  Chunk* chunk = VARNOK_TRY(ensure_chunk(domain, chunk_of(pos), generator));
  return chunk->block_state(local_block_of(pos)).expand();
}

// With an identity translation every id passes. Otherwise the id needs an entry in `to_world`
// other than 0xFFFF, which counts as having no number: a table of 3 entries refuses material 3.
bool ServerWorld::is_numbered(MaterialId material) const {
  const MaterialTranslation& t = store_.translation();
  if (t.is_identity) return true;
  return material < t.to_world.size() && t.to_world[material].has_value() && *t.to_world[material] != 0xFFFF;
}

Result<EditResult, EditError> ServerWorld::apply_edit(std::string_view domain, const WorldEdit& edit,
                                                      ChunkGenerator& generator) {
  const auto& p = edit.position;
  // The shift divides by 16 and rounds down for negative positions too: block 17 lies in chunk 1
  // and block -1 in chunk -1, where a division would give 0.
  ChunkPos cpos = edit.kind == WorldEdit::Cell
                      ? chunk_of(CellPos{p[0], p[1], p[2]})
                      : ChunkPos{p[0] >> 4, p[1] >> 4, p[2] >> 4};
  // Checked before the chunk is reached, so an edit with an unknown material neither loads nor
  // generates anything.
  if (!is_numbered(edit.material)) {
    EditError e;
    e.kind = EditError::Kind::UnknownMaterial;
    e.material = edit.material;
    return e;
  }
  auto reached = ensure_chunk(domain, cpos, generator);
  if (!reached) {
    EditError e;
    e.kind = EditError::Kind::Unreachable;
    e.pos = cpos;
    e.cause = std::move(reached).error();
    return e;
  }
  Chunk& chunk = *reached.value();
  BlockPos block = edit.kind == WorldEdit::Cell ? block_of(CellPos{p[0], p[1], p[2]})
                                                : BlockPos{p[0], p[1], p[2]};
  // The chunk and the block are derived separately from the position; if they disagree, `local`
  // would name a block of another chunk, so the edit is refused before anything changes.
  if (chunk_of(block) != cpos) return EditError{EditError::Kind::Outside, cpos, std::nullopt, 0};
  LocalBlockPos local = local_block_of(block);
  // An owned copy, because the edit below overwrites the state it is compared with.
  BlockState before = chunk.block_state(local).to_owned();
  switch (edit.kind) {
    case WorldEdit::WholeBlock:
      chunk.set_block(local, BlockState::uniform(edit.material));
      break;
    case WorldEdit::MaskedBlock:
      // 0x7FFFFFF has 27 bits set. With all of them set the block is stored as uniform, so it ends
      // in the same state as after a `WholeBlock` edit.
      chunk.set_block(local, edit.mask == 0x7FFFFFFu ? BlockState::uniform(edit.material)
                                                     : BlockState::partial(edit.material, edit.mask));
      break;
    case WorldEdit::Cell:
      if (!chunk.set_cell(CellPos{p[0], p[1], p[2]}, edit.material).ok())
        return EditError{EditError::Kind::Outside, cpos, std::nullopt, 0};
      break;
    default:
      return EditError{EditError::Kind::Outside, cpos, std::nullopt, 0};
  }
  BlockState after = chunk.block_state(local).to_owned();
  EditResult out{cpos, block::removed_materials(before.ref(), after.ref())};
  // Reached only when the edit went in, as each refusal returns earlier. An edit that leaves the
  // block as it was marks the chunk as well.
  domain_chunks(domain).mark_dirty(cpos);
  return out;
}

StoreResult<void> ServerWorld::remove_domain(std::string_view domain) {
  // Rows of the domain still with the writer would come back after the delete.
  settle_writes();
  // Must follow the settling: a write that failed there may have made its chunks resident and
  // dirty again, and those have to go with the domain.
  if (auto it = in_flight_.find(domain); it != in_flight_.end()) in_flight_.erase(it);
  if (auto it = domains_.find(domain); it != domains_.end()) domains_.erase(it);
  pending_.forget_domain(domain);
  if (auto w = generation_watches_.find(domain); w != generation_watches_.end()) {
    // Watches are reset rather than removed, so a generation still under way is judged only by
    // chunks that arrive after the removal.
    for (auto& [pos, overtaken] : w->second) overtaken = false;
  }
  return store_calls_.timed("remove domain", [&] { return store_.delete_domain(domain); });
}

StoreResult<std::optional<FluidLayer>> ServerWorld::load_fluid(std::string_view domain, ChunkPos pos) {
  // Memory is asked before the store, whose row may be missing or out of date until the write has
  // ended.
  if (const FluidLayer* generated = pending_.fluid(domain, pos)) return std::optional<FluidLayer>(*generated);
  if (const std::optional<FluidLayer>* handed = fluid_in_flight(domain, pos)) return *handed;
  return store_calls_.timed("load fluid", [&] { return store_.load_fluid(domain, pos); });
}

// ---- Writes handed to the store writer ----

StoreResult<void> ServerWorld::start_writer() {
  if (writer_.running()) return {};
  // Opened before the store's own folding is switched off, so a failure here leaves the store
  // working as before.
  WorldStore twin = VARNOK_TRY(store_.open_twin());
  // A commit here must never stop to fold the log back: the writer does that.
  VARNOK_TRY(store_.set_auto_checkpoint(false));
  writer_.start(std::move(twin));
  return {};
}

// Waits for the handed writes until `give_up_at`, then has the writer give up on the rest. False
// means the time ran out; true also covers a writer that was not running. Either way the writer is
// stopped afterwards and later writes run directly on `store_`.
bool ServerWorld::stop_writer(std::chrono::steady_clock::time_point give_up_at) {
  if (!writer_.running()) return true;
  // Each outcome is acted on (and a failure logged) as its write ends, not
  // all at once when the last one has.
  bool in_time = true;
  bool said_locked = false;
  collect_writes();
  while (!after_writes_.empty()) {
    // Said once, as the wait turns out to be for another connection's lock:
    // the operator learns why the stop takes its seconds.
    if (!said_locked && writer_.waiting_for_lock()) {
      said_locked = true;
      log::info(kTarget, kStopWaitsForLock, {{"writes", uint64_t{after_writes_.size()}}});
    }
    // Until a lock has been noticed, the wait ends every 50 ms so that the loop can look for one.
    // After that nothing is left to look for, and only progress or the deadline ends it.
    const auto look = said_locked ? give_up_at : std::min(give_up_at, std::chrono::steady_clock::now() + kLockLook);
    if (!writer_.wait_progress(look)) {
      // Without progress and before the deadline, only the 50 ms look has ended, so the loop waits
      // on.
      if (std::chrono::steady_clock::now() < give_up_at) continue;
      in_time = false;
      log::warn(kTarget, "gave up waiting for the database; the writes still queued fail unwritten",
                {{"writes", uint64_t{after_writes_.size()}}});
      writer_.give_up();
      break;
    }
    collect_writes();
  }
  writer_.stop();
  // Picks up what ended after the last round, including the writes that were given up, so that
  // their chunks are dirty again before the caller goes on.
  collect_writes();
  if (auto on = store_.set_auto_checkpoint(true); !on.ok())
    log::warn(kTarget, "could not let the world fold its log back again: " + store_error_line(on.error()));
  return in_time;
}

namespace {

// Another connection held the database's write lock (SQLite's busy and
// locked codes, whatever their extended part).
bool locked_out(const StoreError& error) {
  if (error.kind != StoreError::Kind::Sql || !error.sql || error.sql->kind != sqlite::SqlError::Kind::Sqlite)
    return false;
  // Extended codes keep the primary one in their low byte: 261 is 5 + 256 and gives 5, busy; 6 is
  // locked.
  const int primary = error.sql->code & 0xFF;
  return primary == 5 || primary == 6;
}

}  // namespace

bool ServerWorld::writer_blocked() const {
  // The flag tells of the last collected outcome and changes only with the next one. Requiring a
  // write under way keeps an old lockout from blocking saves for good: once nothing is
  // outstanding, a new write may try.
  return !after_writes_.empty() && (last_write_locked_out_ || writer_.waiting_for_lock());
}

// Runs `write` in one of two ways. Without a writer it runs here on `store_`, and `after` has
// already been called with id 0 when this returns. With one it is queued and `after` waits for
// `collect_writes`. So `write` must own what it captures, and callers record copies in flight only
// for an id other than 0.
ServerWorld::Handed ServerWorld::hand(const char* name, StoreWriter::Write write, AfterHanded after) {
  if (!writer_.running()) {
    StoreResult<void> outcome = store_calls_.timed(name, [&] { return write(store_); });
    const bool failed = !outcome.ok();
    if (failed) ++failed_writes_;
    after(*this, 0, outcome);
    return {0, failed};
  }
  const uint64_t id = writer_.submit(std::move(write));
  last_write_id_ = id;
  after_writes_.emplace(id, std::move(after));
  return {id, false};
}

uint64_t ServerWorld::write(const char* name, StoreWriter::Write write, AfterWrite after) {
  return hand(name, std::move(write), [after = std::move(after)](ServerWorld& world, uint64_t,
                                                                 const StoreResult<void>& outcome) {
                if (after) after(world, outcome);
              }).id;
}

void ServerWorld::collect_writes() {
  if (after_writes_.empty()) return;
  for (StoreWriter::Finished& done : writer_.take_finished()) {
    // The write went through the twin store, so this store's figure for summary rows is brought up
    // to date here.
    store_.adjust_summary_rows(done.summary_rows);
    if (!done.outcome.ok()) ++failed_writes_;
    last_write_locked_out_ = !done.outcome.ok() && locked_out(done.outcome.error());
    auto it = after_writes_.find(done.id);
    if (it == after_writes_.end()) continue;
    AfterHanded after = std::move(it->second);
    // Removed before it is called, so a callback may hand over another write without disturbing
    // the entry in use.
    after_writes_.erase(it);
    after(*this, done.id, done.outcome);
  }
}

// Waits with no deadline, unlike `stop_writer`, and returns once the outcomes have been acted on,
// not merely written.
void ServerWorld::settle_writes() {
  if (after_writes_.empty()) return;
  writer_.wait_idle();
  collect_writes();
}

bool ServerWorld::rows_in_flight(std::string_view domain, ChunkPos pos) const {
  auto it = in_flight_.find(domain);
  return it != in_flight_.end() && (it->second.chunks.count(pos) != 0 || it->second.fluid.count(pos) != 0);
}

const Chunk* ServerWorld::chunk_in_flight(std::string_view domain, ChunkPos pos) const {
  if (in_flight_.empty()) return nullptr;
  auto it = in_flight_.find(domain);
  if (it == in_flight_.end()) return nullptr;
  auto found = it->second.chunks.find(pos);
  return found == it->second.chunks.end() ? nullptr : found->second.chunk.get();
}

// Gives one of three answers: null when no fluid write of this chunk is under way, a layer, or a
// pointer to an empty optional when the write under way clears the fluid. The last is not the same
// as null: `load_fluid` must then answer "none" instead of reading the old row.
const std::optional<FluidLayer>* ServerWorld::fluid_in_flight(std::string_view domain, ChunkPos pos) const {
  if (in_flight_.empty()) return nullptr;
  auto it = in_flight_.find(domain);
  if (it == in_flight_.end()) return nullptr;
  auto found = it->second.fluid.find(pos);
  return found == it->second.fluid.end() ? nullptr : found->second.layer.get();
}

void ServerWorld::written_rows(const std::string& domain, uint64_t id, std::span<const ChunkPos> chunks,
                               std::span<const ChunkPos> fluid) {
  // Id 0 was written on the spot and never had entries. Otherwise ids are compared: if a chunk
  // went out in write 7 and again in write 9, its entry holds 9, so the end of write 7 leaves it
  // alone and readers keep getting the newer copy.
  if (id == 0) return;
  auto it = in_flight_.find(domain);
  if (it == in_flight_.end()) return;
  // A newer write of the same row keeps its own entry.
  for (ChunkPos pos : chunks)
    if (auto c = it->second.chunks.find(pos); c != it->second.chunks.end() && c->second.id == id)
      it->second.chunks.erase(c);
  for (ChunkPos pos : fluid)
    if (auto f = it->second.fluid.find(pos); f != it->second.fluid.end() && f->second.id == id)
      it->second.fluid.erase(f);
  if (it->second.chunks.empty() && it->second.fluid.empty()) in_flight_.erase(it);
}

void ServerWorld::write_fluid(std::string_view domain,
                              std::vector<std::pair<ChunkPos, std::optional<FluidLayer>>> layers, const char* name,
                              AfterWrite after) {
  using Copies = std::vector<std::pair<ChunkPos, std::shared_ptr<const std::optional<FluidLayer>>>>;
  Copies copies;
  copies.reserve(layers.size());
  std::vector<ChunkPos> positions;
  positions.reserve(layers.size());
  for (auto& [pos, layer] : layers) {
    // A dry layer is treated as no layer, so the store is given an empty row for it.
    if (layer && layer->is_dry()) layer.reset();
    // Shared and const: the queued write and `in_flight_` hold the same layer, so neither needs a
    // copy of its own and neither can change it.
    copies.emplace_back(pos, std::make_shared<const std::optional<FluidLayer>>(std::move(layer)));
    positions.push_back(pos);
  }
  std::string owner(domain);
  const Handed handed = hand(
      name,
      [owner, copies](WorldStore& store) -> StoreResult<void> {
        std::vector<WorldStore::FluidRow> rows;
        rows.reserve(copies.size());
        for (const auto& [pos, layer] : copies) {
          if (!*layer) {
            rows.push_back({pos, std::nullopt});
            continue;
          }
          FluidLayer stored = VARNOK_TRY(to_world_ids(store, pos, **layer));
          rows.push_back({pos, stored.encode()});
        }
        VARNOK_TRY(store.save_fluid_rows(owner, rows));
        return {};
      },
      [owner, positions, after = std::move(after)](ServerWorld& world, uint64_t id, const StoreResult<void>& outcome) {
        world.written_rows(owner, id, {}, positions);
        if (after) after(world, outcome);
      });
  // For id 0 the callback has already run, so an entry made now would never be removed. For a
  // queued write the callback comes from `collect_writes` at the earliest, which makes recording
  // after the hand-over early enough.
  if (handed.id == 0) return;
  RowsInFlight& rows = in_flight_[owner];
  for (auto& [pos, layer] : copies)
    rows.fluid.insert_or_assign(pos, RowsInFlight::FluidCopy{handed.id, std::move(layer)});
}

// ---- Saving ----

BatchResult ServerWorld::save_chunk_batch(std::chrono::nanoseconds budget) {
  auto started = std::chrono::steady_clock::now();
  BatchResult result;
  for (auto& [name, d] : domains_) {
    if (d.dirty.empty()) continue;
    // The budget counts only once something has been written, so even a spent budget lets one
    // batch through and saving cannot stall. Each domain gives at most one batch per call.
    if (result.written != 0 && std::chrono::steady_clock::now() - started >= budget) {
      result.left += d.dirty.size();
      continue;
    }
    // A writer that falls behind, or waits on the lock, is not handed more
    // copies to hold: the chunks wait here, dirty, where they are anyway.
    if (after_writes_.size() >= kMaxWritesInFlight || writer_blocked()) {
      result.left += d.dirty.size();
      continue;
    }
    // Leaves the dirty set at once. An edit made while the copy is with the writer marks the chunk
    // anew, and a later batch carries it.
    std::vector<ChunkPos> batch = d.dirty.take_front(kBatchChunks);
    result.left += d.dirty.size();
    for (ChunkPos pos : batch) d.chunks.prefetch(pos);
    // Copies: the tick goes on changing its chunks while the writer encodes.
    std::vector<std::pair<ChunkPos, std::shared_ptr<const Chunk>>> copies;
    copies.reserve(batch.size());
    for (ChunkPos pos : batch) {
      const Chunk* chunk = d.find(pos);
      if (chunk == nullptr) {
        log::warn(kTarget, "a dirty chunk was evicted before it could be saved",
                  {{"domain", name}, {"pos", plain_text(pos)}});
        continue;
      }
      copies.emplace_back(pos, std::make_shared<const Chunk>(*chunk));
    }
    // The write deletes the chunks' stored summaries; pending ones describe
    // the chunks as they were.
    for (const auto& [pos, copy] : copies) pending_.chunk_written(name, pos);
    const Handed handed = hand(
        "save chunk batch",
        [domain = name, copies](WorldStore& store) -> StoreResult<void> {
          std::vector<WorldStore::ChunkRow> rows;
          rows.reserve(copies.size());
          for (const auto& [pos, chunk] : copies)
            rows.push_back({pos, VARNOK_TRY(store.encode_chunk(domain, pos, *chunk))});
          VARNOK_TRY(store.save_chunk_rows(domain, rows));
          return {};
        },
        [domain = name, batch](ServerWorld& world, uint64_t id, const StoreResult<void>& outcome) {
          world.after_chunk_batch(domain, id, batch, outcome);
        });
    // Set only when the write ran on the spot; `after_chunk_batch` has by then put the positions
    // back among the dirty ones.
    if (handed.failed) {
      result.left += batch.size();
      continue;
    }
    // Counts chunks handed over, which with a writer running are not on disk yet; a failure shows
    // up later in `collect_writes`.
    result.written += copies.size();
    if (handed.id == 0) continue;
    RowsInFlight& rows = in_flight_[name];
    for (auto& [pos, copy] : copies)
      rows.chunks.insert_or_assign(pos, RowsInFlight::ChunkCopy{handed.id, std::move(copy)});
  }
  result.pending_left = save_pending(started, budget, result.written != 0);
  return result;
}

void ServerWorld::after_chunk_batch(const std::string& domain, uint64_t id, const std::vector<ChunkPos>& batch,
                                    const StoreResult<void>& outcome) {
  if (outcome.ok()) {
    written_rows(domain, id, batch, {});
    return;
  }
  log::warn(kTarget, "could not save " + std::to_string(batch.size()) + " chunks: " + store_error_line(outcome.error()),
            {{"domain", domain}});
  DomainChunks& d = domain_chunks(domain);
  for (ChunkPos pos : batch) {
    if (id != 0) {
      auto rows = in_flight_.find(domain);
      const RowsInFlight::ChunkCopy* handed = nullptr;
      if (rows != in_flight_.end()) {
        auto it = rows->second.chunks.find(pos);
        if (it != rows->second.chunks.end()) handed = &it->second;
      }
      // A newer write carries the chunk now.
      if (handed != nullptr && handed->id != id) continue;
      // Unloaded since it was handed over: the copy is the only one left.
      if (handed != nullptr && d.chunks.count(pos) == 0) make_resident(d, domain, pos, Chunk(*handed->chunk));
    }
    // Joins the end of the dirty order, so chunks that keep failing do not hold up the others. If
    // an edit has marked it since, it keeps its place.
    d.dirty.insert(pos);
  }
  // Comes last because the loop above still reads the entries, and for an unloaded chunk restores
  // it from there.
  written_rows(domain, id, batch, {});
}

uint64_t ServerWorld::save_pending(std::chrono::steady_clock::time_point started, std::chrono::nanoseconds budget,
                                   bool wrote_any) {
  if (pending_.empty()) return 0;
  if (writer_blocked()) return pending_.size();
  // `started` is the caller's, so chunks and pending rows share one budget. While nothing has been
  // written yet, time is not checked and one batch goes out.
  auto out_of_time = [&] { return wrote_any && std::chrono::steady_clock::now() - started >= budget; };
  for (auto& [name, d] : pending_.domains()) {
    // Generated fluid first: writing it drops the chunk's summaries.
    while (!d.fluid.empty() && !out_of_time()) {
      std::vector<std::pair<ChunkPos, std::optional<FluidLayer>>> layers;
      while (!d.fluid.empty() && layers.size() < kBatchPendingRows) {
        auto node = d.fluid.extract(d.fluid.begin());
        // Does what `fluid_written` does for the chunk, but leaves the size to `recount` below.
        d.summaries.erase(node.key());
        pending_.written_summaries().forget(name, node.key());
        layers.emplace_back(node.key(), std::move(node.mapped()));
      }
      const uint64_t count = layers.size();
      write_fluid(name, std::move(layers), "store generated fluid",
                  [domain = name, count](ServerWorld&, const StoreResult<void>& outcome) {
                    if (outcome.ok()) return;
                    log::error(kTarget, "could not store generated fluid: " + store_error_line(outcome.error()),
                               {{"domain", domain}, {"chunks", count}});
                  });
      wrote_any = true;
    }
    while (!d.summaries.empty() && !out_of_time()) {
      // Shared, so that the queued write still has the pyramids after this loop has moved on.
      auto taken = std::make_shared<std::vector<std::pair<ChunkPos, SummaryPyramid>>>();
      const DomainChunks* chunks = find_domain(name);
      while (!d.summaries.empty() && taken->size() < kBatchPendingRows) {
        auto node = d.summaries.extract(d.summaries.begin());
        // A chunk changed since its summaries were built: they are stale.
        if (chunks != nullptr && chunks->is_dirty(node.key())) continue;
        taken->emplace_back(node.key(), std::move(node.mapped()));
      }
      std::vector<ChunkPos> positions;
      positions.reserve(taken->size());
      for (const auto& [pos, pyramid] : *taken) {
        positions.push_back(pos);
        // Entered before the rows are written, since the pending entry is already gone and reads
        // need an answer meanwhile. The callback takes it back if the write fails.
        pending_.written_summaries().put_pyramid(name, pos, pyramid);
      }
      hand(
          "save summaries",
          [domain = name, taken](WorldStore& store) -> StoreResult<void> {
            std::vector<std::vector<WorldStore::EncodedSummary>> levels(taken->size());
            std::vector<WorldStore::SummaryRow> rows;
            rows.reserve(taken->size());
            for (size_t i = 0; i < taken->size(); ++i) {
              for (const SummaryLevel& l : (*taken)[i].second) levels[i].push_back({l.level, l.bytes});
              rows.push_back({(*taken)[i].first, levels[i]});
            }
            return store.put_summary_rows(domain, rows);
          },
          [domain = name, positions](ServerWorld& world, uint64_t, const StoreResult<void>& outcome) {
            if (outcome.ok()) return;
            // Summaries are built again on the next request; nothing is lost.
            for (ChunkPos pos : positions) world.pending().written_summaries().forget(domain, pos);
            log::warn(kTarget,
                      "could not store chunk summaries; they are built again when next asked for, and nothing "
                      "else was held back: " + store_error_line(outcome.error()),
                      {{"domain", domain}, {"chunks", uint64_t{positions.size()}}});
          });
      wrote_any = true;
    }
  }
  // Entries were taken out directly, so the size is stale until here. This also erases emptied
  // domains, which has to wait until the loop over them is done.
  pending_.recount();
  return pending_.size();
}

uint64_t ServerWorld::dirty_count() const {
  uint64_t n = 0;
  for (const auto& [name, d] : domains_) n += d.dirty.size();
  return n;
}

uint64_t ServerWorld::unsaved_count() const {
  uint64_t n = dirty_count();
  // A chunk edited again while its copy is with the writer counts twice, as dirty and as in
  // flight. Rows still in `pending_` are not counted.
  for (const auto& [name, rows] : in_flight_) n += rows.chunks.size() + rows.fluid.size();
  return n;
}

Result<void> ServerWorld::flush() {
  constexpr auto kUnlimited = std::chrono::nanoseconds::max();
  // What the writer holds goes to disk first, then the rest is written here.
  stop_writer();
  // With the writer stopped, each outcome is known when the batch returns, and failed chunks are
  // dirty again. The loop goes on only while the count falls: if 10 chunks are dirty and all fail,
  // `written` is 0 and it ends instead of retrying forever.
  for (;;) {
    uint64_t before = dirty_count();
    if (before == 0) break;
    BatchResult r = save_chunk_batch(kUnlimited);
    if (r.written == 0 || dirty_count() >= before) break;
  }
  // Needed when no chunk was dirty, as the loop then ends before any batch could save the pending
  // rows.
  save_pending(std::chrono::steady_clock::now(), kUnlimited, false);
  save_queued_players(queued_players_.size());
  // Runs before the checks, so what did get written is folded into the database even when an error
  // is returned. Unwritten chunks are reported ahead of players, and both ahead of a failed
  // checkpoint.
  auto checkpoint = store_.checkpoint();
  uint64_t unwritten = dirty_count();
  if (unwritten != 0) return Error(std::to_string(unwritten) + " changed chunks could not be written");
  if (!queued_players_.empty())
    return Error(std::to_string(queued_players_.size()) + " player records could not be written");
  if (!checkpoint) return checkpoint.error().to_error();
  return {};
}

}  // namespace varnok::world
