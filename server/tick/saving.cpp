#include "server/tick/saving.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/persist/error_line.h"
#include "server/entity/entity_save.h"
#include "server/fluid/save.h"
#include "server/records/save_mod_state.h"
#include "server/tick/joins.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

constexpr const char* kTarget = "varnok_server::handle";

}  // namespace

void save_chunks(TickContext& ctx, TickFrame& frame) {
  world::ServerWorld& world = frame.the_world();
  // Failed writes mark what they held changed again before this save looks.
  world.collect_writes();
  const world::BatchResult batch = world.save_chunk_batch(kChunkSaveBudget);
  // Pending summaries and generated fluid keep the saves coming as a dirty
  // backlog does.
  ctx.memory.chunks_left = batch.left != 0 || batch.pending_left != 0;
  ctx.profiler.add_count("save chunks", "written", batch.written);
  ctx.profiler.add_count("save chunks", "left", batch.left);
  save_queued_players(ctx, world);
}

namespace {

void report_player_failures(const world::ServerWorld::PlayerBatch& batch) {
  if (!batch.error) return;
  const std::string reason = batch.error->to_error().message();
  // Said once a player; the record stays queued and is tried on every tick.
  for (const PlayerUuid& player : batch.first_failures)
    log::error(kTarget, "could not save an inventory: " + reason, {{"player", player.to_hex()}});
  if (batch.first_failures.empty())
    log::debug(kTarget, "still could not save an inventory: " + reason, {{"players", uint64_t{batch.failed.size()}}});
}

}  // namespace

void save_queued_players(TickContext& ctx, world::ServerWorld& world) {
  // An empty queue makes no store call.
  report_player_failures(world.save_queued_players(kPlayersPerSave, report_player_failures));
  ctx.memory.players_queued = world.players_to_hand() != 0;
}

void save_mod_state(TickContext& ctx, TickFrame& frame) {
  world::ServerWorld& world = frame.the_world();
  WorldParts* parts = ctx.parts;
  handle::save_time_of_day(world, ctx.shared.sky_clock.load());
  // The writer is still on the last slice: handing it more would only queue
  // (and, with the queue full, hold the tick until the disk caught up).
  if (!world.writes_done_through(ctx.memory.mod_state_write)) {
    ctx.memory.mod_state_left = true;
    return;
  }
  const handle::SliceSaved saved =
      handle::save_mod_state(world, parts != nullptr ? parts->containers : nullptr,
                             parts != nullptr ? parts->mod_storage : nullptr, handle::kContainerSlice,
                             handle::kStorageSlice,
                             {&ctx.shared.inventories, &ctx.shared.view_changes, &ctx.shared.inventory_saves,
                              ctx.players != nullptr ? &ctx.players->memory.unreadable : nullptr});
  ctx.memory.mod_state_left = saved.left;
  ctx.memory.mod_state_write = std::max(ctx.memory.mod_state_write, saved.last_write);
  if (ctx.memory.requested_save) {
    TickMemory::RequestedSave& requested = *ctx.memory.requested_save;
    requested.mod_round_begun = requested.mod_round_begun || saved.began;
    if (saved.idle || (requested.mod_round_begun && saved.ended)) requested.mod_state_caught_up = true;
  }
  ctx.profiler.add_count("save mod state", "left", uint64_t{ctx.memory.mod_state_left});
}

void save_entities(TickContext& ctx, TickFrame& frame) {
  if (ctx.parts == nullptr) return;
  WorldParts& parts = *ctx.parts;
  world::ServerWorld& world = frame.the_world();
  std::vector<ChunkEntityRows> rows;
  std::optional<StoreError> unread;
  {
    auto entities = must_lock(parts.entities.write(), "entity lock");
    // A chunk changed before its stored entities came in is read first, so
    // its save replaces rows memory has seen; one that cannot be read waits.
    const ServerEntities::ChunkSets waiting = entities->waiting_chunks();
    for (const auto& [domain, chunks] : waiting) {
      for (ChunkPos chunk : chunks) {
        auto loaded = handle::load_chunk_entities(world, *entities, domain, chunk);
        if (!loaded.ok() && !unread) unread = std::move(loaded).error();
      }
    }
    rows = entities->collect_snapshots(kEntitiesPerSave);
    ctx.memory.entities_left = entities->has_dirty_chunks();
  }
  if (unread) log::error(kTarget, "could not save entities: " + unread->message());
  if (rows.empty()) return;
  std::vector<size_t> unwritten;
  auto saved = handle::save_entities(world, rows, &unwritten);
  if (saved.ok()) return;
  log::error(kTarget, "could not save entities: " + store_error_line(saved.error()));
  // Marked again so the next save writes them.
  auto entities = must_lock(parts.entities.write(), "entity lock");
  for (size_t i : unwritten) entities->mark_chunk_dirty(rows[i].domain, rows[i].chunk);
  ctx.memory.entities_left = entities->has_dirty_chunks();
}

std::vector<ChangedLayer> layers_to_write(const FluidStore& fluids, std::vector<ChangedLayer> changed,
                                          std::vector<ChangedLayer>& kept_back) {
  std::vector<ChangedLayer> out;
  out.reserve(changed.size());
  for (ChangedLayer& entry : changed) {
    auto it = fluids.domains().find(entry.domain);
    const bool attached = it != fluids.domains().end() && it->second.fluid_loaded.count(entry.pos) != 0;
    if (attached) out.push_back(std::move(entry));
    else if (entry.layer) kept_back.push_back(std::move(entry));
  }
  return out;
}

void save_fluid(TickContext& ctx, TickFrame& frame) {
  if (!frame.saving || ctx.parts == nullptr) return;
  // The changed layers stay marked; the next save writes them as they are then.
  if (frame.the_world().writer_blocked()) return;
  WorldParts& parts = *ctx.parts;
  std::vector<ChangedLayer> entries;
  {
    auto fluids = must_lock(parts.fluid.write(), "fluid lock");
    std::vector<ChangedLayer> kept_back;
    entries = layers_to_write(*fluids, fluids->take_changed_layers(), kept_back);
    fluids->mark_changed(kept_back);
  }
  if (entries.empty()) return;
  handle::queue_fluid(frame.the_world(), std::move(entries),
                      [fluid = &parts.fluid](const StoreError& error, std::vector<ChangedLayer> unwritten) {
                        log::error(kTarget, "could not save fluid: " + error.message());
                        auto fluids = must_lock(fluid->write(), "fluid lock");
                        fluids->mark_changed(unwritten);
                      });
}

}  // namespace varnok::tick
