#include "server/world/server_world.h"

#include <algorithm>

#include "core/block.h"
#include "core/cells.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/persist/error_line.h"

namespace varnok::world {
namespace {

constexpr const char* kTarget = "varnok_server::world";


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
  if (cause) return Error(message(), cause->to_error());
  return Error(message());
}

// ---- Domain chunk caches ----

DomainChunks& ServerWorld::domain_chunks(std::string_view domain) {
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
  std::sort(out.begin(), out.end());
  return out;
}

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
  auto stored = VARNOK_TRY(store_calls_.timed("load chunk", [&] { return store_.load_chunk(domain, pos); }));
  if (stored) {
    make_resident(d, domain, pos, std::move(*stored));
  } else {
    store_generated_fluid(d, domain, pos, generator.generate_with_fluid(domain, seed_, pos));
  }
  auto it = d.chunks.find(pos);
  if (it == d.chunks.end()) panic("just inserted if it was absent");
  return &it->second;
}

StoreResult<bool> ServerWorld::load_chunk(std::string_view domain, ChunkPos pos) {
  VARNOK_TRY(check_voxels(domain));
  DomainChunks& d = domain_chunks(domain);
  if (d.chunks.count(pos) != 0) return true;
  auto stored = VARNOK_TRY(store_calls_.timed("load chunk", [&] { return store_.load_chunk(domain, pos); }));
  if (!stored) return false;
  make_resident(d, domain, pos, std::move(*stored));
  return true;
}

StoreResult<void> ServerWorld::adopt_generated_chunk(std::string_view domain, ChunkPos pos, GeneratedTerrain terrain) {
  VARNOK_TRY(check_voxels(domain));
  DomainChunks& d = domain_chunks(domain);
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
  d.wire_blobs.erase(pos);
  d.chunks.insert_or_assign(pos, std::move(chunk));
  d.resident.insert(pos);
  d.arrived.push_back(pos);
  if (generation_watches_.empty()) return;
  if (auto w = generation_watches_.find(domain); w != generation_watches_.end()) {
    if (auto it = w->second.find(pos); it != w->second.end()) it->second = true;
  }
}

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
  if (w->second.empty()) generation_watches_.erase(w);
  return overtaken;
}

bool ServerWorld::unload_chunk(std::string_view domain, ChunkPos pos) {
  auto it = domains_.find(domain);
  if (it == domains_.end()) return false;
  DomainChunks& d = it->second;
  if (d.is_dirty(pos)) return false;
  if (d.chunks.erase(pos) == 0) return false;
  d.wire_blobs.erase(pos);
  d.resident.erase(pos);
  return true;
}

StoreResult<BlockCells> ServerWorld::block_at(std::string_view domain, BlockPos pos, ChunkGenerator& generator) {
  Chunk* chunk = VARNOK_TRY(ensure_chunk(domain, chunk_of(pos), generator));
  return chunk->block_state(local_block_of(pos)).expand();
}

bool ServerWorld::is_numbered(MaterialId material) const {
  const MaterialTranslation& t = store_.translation();
  if (t.is_identity) return true;
  return material < t.to_world.size() && t.to_world[material].has_value() && *t.to_world[material] != 0xFFFF;
}

Result<EditResult, EditError> ServerWorld::apply_edit(std::string_view domain, const WorldEdit& edit,
                                                      ChunkGenerator& generator) {
  const auto& p = edit.position;
  ChunkPos cpos = edit.kind == WorldEdit::Cell
                      ? chunk_of(CellPos{p[0], p[1], p[2]})
                      : ChunkPos{p[0] >> 4, p[1] >> 4, p[2] >> 4};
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
  if (chunk_of(block) != cpos) return EditError{EditError::Kind::Outside, cpos, std::nullopt, 0};
  LocalBlockPos local = local_block_of(block);
  BlockState before = chunk.block_state(local).to_owned();
  switch (edit.kind) {
    case WorldEdit::WholeBlock:
      chunk.set_block(local, BlockState::uniform(edit.material));
      break;
    case WorldEdit::MaskedBlock:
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
  domain_chunks(domain).mark_dirty(cpos);
  return out;
}

StoreResult<void> ServerWorld::remove_domain(std::string_view domain) {
  if (auto it = domains_.find(domain); it != domains_.end()) domains_.erase(it);
  pending_.forget_domain(domain);
  if (auto w = generation_watches_.find(domain); w != generation_watches_.end()) {
    for (auto& [pos, overtaken] : w->second) overtaken = false;
  }
  return store_calls_.timed("remove domain", [&] { return store_.delete_domain(domain); });
}

StoreResult<std::optional<FluidLayer>> ServerWorld::load_fluid(std::string_view domain, ChunkPos pos) {
  if (const FluidLayer* generated = pending_.fluid(domain, pos)) return std::optional<FluidLayer>(*generated);
  return store_calls_.timed("load fluid", [&] { return store_.load_fluid(domain, pos); });
}

// ---- Saving ----

BatchResult ServerWorld::save_chunk_batch(std::chrono::nanoseconds budget) {
  auto started = std::chrono::steady_clock::now();
  BatchResult result;
  for (auto& [name, d] : domains_) {
    if (d.dirty.empty()) continue;
    if (result.written != 0 && std::chrono::steady_clock::now() - started >= budget) {
      result.left += d.dirty.size();
      continue;
    }
    std::vector<ChunkPos> batch = d.dirty.take_front(kBatchChunks);
    result.left += d.dirty.size();
    std::vector<WorldStore::ChunkRow> rows;
    auto batch_start = std::chrono::steady_clock::now();
    for (ChunkPos pos : batch) d.chunks.prefetch(pos);
    auto outcome = [&]() -> StoreResult<uint64_t> {
      for (ChunkPos pos : batch) {
        const Chunk* chunk = d.find(pos);
        if (chunk == nullptr) {
          log::warn(kTarget, "a dirty chunk was evicted before it could be saved",
                    {{"domain", name}, {"pos", debug_string(pos)}});
          continue;
        }
        rows.push_back({pos, VARNOK_TRY(store_.encode_chunk(name, pos, *chunk))});
      }
      return store_.save_chunk_rows(name, rows);
    }();
    auto now = std::chrono::steady_clock::now();
    store_calls_.record("save chunk batch", batch_start, now > batch_start ? now - batch_start : std::chrono::nanoseconds{0});
    if (outcome) {
      result.written += rows.size();
      for (const WorldStore::ChunkRow& row : rows) pending_.chunk_written(name, row.pos);
    } else {
      log::warn(kTarget,
                "could not save " + std::to_string(batch.size()) + " chunks: " + store_error_line(outcome.error()),
                {{"domain", name}});
      for (ChunkPos pos : batch) d.dirty.insert(pos);
      result.left += batch.size();
    }
  }
  result.pending_left = save_pending(started, budget, result.written != 0);
  return result;
}

uint64_t ServerWorld::save_pending(std::chrono::steady_clock::time_point started, std::chrono::nanoseconds budget,
                                   bool wrote_any) {
  if (pending_.empty()) return 0;
  auto out_of_time = [&] { return wrote_any && std::chrono::steady_clock::now() - started >= budget; };
  for (auto& [name, d] : pending_.domains()) {
    // Generated fluid first: writing it drops the chunk's summaries.
    while (!d.fluid.empty() && !out_of_time()) {
      std::vector<WorldStore::FluidRow> rows;
      while (!d.fluid.empty() && rows.size() < kBatchPendingRows) {
        auto node = d.fluid.extract(d.fluid.begin());
        d.summaries.erase(node.key());
        pending_.written_summaries().forget(name, node.key());
        auto stored = to_world_ids(store_, node.key(), node.mapped());
        if (!stored) {
          log::error(kTarget, "could not store generated fluid: " + stored.error().message(),
                     {{"pos", debug_string(node.key())}});
          continue;
        }
        rows.push_back({node.key(), stored->encode()});
      }
      auto saved = store_calls_.timed("store generated fluid", [&] { return store_.save_fluid_rows(name, rows); });
      if (!saved) {
        log::error(kTarget, "could not store generated fluid: " + saved.error().message(),
                   {{"domain", name}, {"chunks", uint64_t{rows.size()}}});
      }
      wrote_any = true;
    }
    while (!d.summaries.empty() && !out_of_time()) {
      std::vector<std::pair<ChunkPos, SummaryPyramid>> taken;
      const DomainChunks* chunks = find_domain(name);
      while (!d.summaries.empty() && taken.size() < kBatchPendingRows) {
        auto node = d.summaries.extract(d.summaries.begin());
        // A chunk changed since its summaries were built: they are stale.
        if (chunks != nullptr && chunks->is_dirty(node.key())) continue;
        taken.emplace_back(node.key(), std::move(node.mapped()));
      }
      std::vector<std::vector<WorldStore::EncodedSummary>> levels(taken.size());
      std::vector<WorldStore::SummaryRow> rows;
      rows.reserve(taken.size());
      for (size_t i = 0; i < taken.size(); ++i) {
        for (const SummaryLevel& l : taken[i].second) levels[i].push_back({l.level, l.bytes});
        rows.push_back({taken[i].first, levels[i]});
      }
      auto saved = store_calls_.timed("save summaries", [&] { return store_.put_summary_rows(name, rows); });
      if (saved) {
        for (const auto& [pos, pyramid] : taken) pending_.written_summaries().put_pyramid(name, pos, pyramid);
      }
      // Summaries are built again on the next request; nothing is lost.
      if (!saved) {
        log::warn(kTarget, "could not store chunk summaries: " + saved.error().message(),
                  {{"domain", name}, {"chunks", uint64_t{rows.size()}}});
      }
      wrote_any = true;
    }
  }
  pending_.recount();
  return pending_.size();
}

uint64_t ServerWorld::dirty_count() const {
  uint64_t n = 0;
  for (const auto& [name, d] : domains_) n += d.dirty.size();
  return n;
}

Result<void> ServerWorld::flush() {
  constexpr auto kUnlimited = std::chrono::nanoseconds::max();
  for (;;) {
    uint64_t before = dirty_count();
    if (before == 0) break;
    BatchResult r = save_chunk_batch(kUnlimited);
    if (r.written == 0 || dirty_count() >= before) break;
  }
  save_pending(std::chrono::steady_clock::now(), kUnlimited, false);
  save_queued_players(queued_players_.size());
  auto checkpoint = store_.checkpoint();
  uint64_t unwritten = dirty_count();
  if (unwritten != 0) return Error(std::to_string(unwritten) + " changed chunks could not be written");
  if (!queued_players_.empty())
    return Error(std::to_string(queued_players_.size()) + " player records could not be written");
  if (!checkpoint) return checkpoint.error().to_error();
  return {};
}

}  // namespace varnok::world
