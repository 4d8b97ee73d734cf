/*
 * Applies the block edits queued by mods and players, and hands plan stamping and changed
 * identities on to their own queues. Mod requests are first turned into plain world edits, after a
 * look at the target block where its content matters, while player edits always replace a whole
 * block. Both then go through apply_edit_and_wake and are published only if they applied. Identity
 * changes are written later by the store's writer, which reports back to the registry.
 */
#include "server/tick/edits.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/block.h"
#include "core/log.h"
#include "server/plans/shared_stamp_sink.h"
#include "server/tick/edit_apply.h"
#include "server/tick/joins.h"

namespace varnok::tick {

namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

// The cast carries the kind over by number, so the values of both kinds must stay in step.
world::WorldEdit world_edit(const CellEdit& e) {
  return {static_cast<uint16_t>(e.kind), e.material, {e.x, e.y, e.z}, e.mask};
}

world::WorldEdit world_edit(const CellWrite& w) {
  return {static_cast<uint16_t>(w.kind), w.material, w.pos, w.mask};
}

void append(std::vector<world::WorldEdit>& out, const std::vector<CellEdit>& edits) {
  for (const CellEdit& e : edits) out.push_back(world_edit(e));
}

bool is_whole(const SharedTables& tables, MaterialId m) { return tables.whole_materials.contains(m); }

// Whether the request can only be judged against what its block holds.
bool needs_block(const SharedTables& tables, const ModEdit& request) {
  // A merge depends on what is already there, and a whole material may have to share its block
  // with ground. Single cells and ordinary materials need no read.
  if (std::holds_alternative<CellMerge>(request.edit)) return true;
  const CellWrite& w = std::get<CellWrite>(request.edit);
  return w.kind != CellWriteKind::Cell && is_whole(tables, w.material);
}

BlockPos block_named(const ModEdit& request) {
  if (const auto* merge = std::get_if<CellMerge>(&request.edit)) return merge->pos;
  const auto& p = std::get<CellWrite>(request.edit).pos;
  return {p[0], p[1], p[2]};
}

// Returns no edits at all if even one cell holds a whole material, so such a block is never partly
// merged.
std::vector<world::WorldEdit> merge_edits(const SharedTables& tables, const CellMerge& merge, const BlockCells& block) {
  std::vector<world::WorldEdit> out;
  bool only_this = true;
  for (MaterialId m : block.cells) {
    if (is_whole(tables, m)) {
      log::warn(kTarget,
                "a mod's merge named a block that holds a whole material; nothing is written into one "
                "(see \"Whole blocks\" in the mod guide)",
                {{"x", merge.pos.x}, {"y", merge.pos.y}, {"z", merge.pos.z}});
      return out;
    }
    // Stays true for an empty block and for one that holds only the merged material.
    only_this = only_this && (m == kAir || m == merge.material);
  }
  append(out, block::placement_edits(merge.pos, merge.mask, merge.material, block.occupancy_mask(), only_this));
  return out;
}

// Places a whole material without taking away the ground in the block. The special path is needed
// only where an old whole thing and ground stand together; otherwise the write goes down as asked.
std::vector<world::WorldEdit> whole_write_edits(const SharedTables& tables, const CellWrite& write,
                                                const BlockCells& block) {
  uint32_t whole = 0, ground = 0;
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
    if (block[i] == kAir) continue;
    (is_whole(tables, block[i]) ? whole : ground) |= 1u << i;
  }
  if (whole == 0 || ground == 0) return {world_edit(write)};
  const BlockPos b{write.pos[0], write.pos[1], write.pos[2]};
  const uint32_t written = write.kind == CellWriteKind::Block ? kOccupancyFull : write.mask & kOccupancyFull;
  // Cells the write covers that no ground fills; cells of the old whole thing count as free. With
  // ground in bits 0 to 8 and a full-block write, bits 9 to 26 are free.
  const uint32_t free = written & ~ground;
  std::vector<world::WorldEdit> out;
  // Checked before any edit is listed, so the old thing is not cleared when the new one has
  // nowhere to go.
  if (free == 0) {
    log::warn(kTarget,
              "a mod wrote a whole material over one standing in ground that fills every cell of its "
              "shape; nothing was written (see \"Whole blocks\" in the mod guide)",
              {{"x", b.x}, {"y", b.y}, {"z", b.z}, {"material", static_cast<unsigned>(write.material)}});
    return out;
  }
  // The old whole thing goes cell by cell where the new one does not cover it,
  // so the ground it stood in stays.
  for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
    // If the old thing fills bits 9 to 17 and the new shape is bits 18 to 26, the nine old cells
    // turn to air. A full-block write covers them all and clears none here.
    if ((whole >> i & 1) && !(written >> i & 1)) {
      const CellPos c = world_cell(b, cell_coord_at(i));
      out.push_back({world::WorldEdit::Cell, kAir, {c.x, c.y, c.z}, 0});
    }
  }
  append(out, block::placement_edits(b, free, write.material, ground, false));
  return out;
}

}  // namespace

std::vector<world::WorldEdit> mod_edit_list(const SharedTables& tables, const ModEdit& request,
                                            const std::optional<BlockCells>& block) {
  if (const auto* merge = std::get_if<CellMerge>(&request.edit)) {
    // A merge cannot be worked out without the block's cells, so an unread block yields nothing.
    if (!block) return {};
    return merge_edits(tables, *merge, *block);
  }
  const CellWrite& write = std::get<CellWrite>(request.edit);
  // A whole material over a block that cannot be read goes down as asked.
  if (!needs_block(tables, request) || !block) return {world_edit(write)};
  return whole_write_edits(tables, write, *block);
}

// Moves the pending rows out of the registry under its lock, then queues them for writing with the
// lock released. The completion callback takes the same lock, so it must not still be held here.
void persist_identities(TickContext& ctx, TickFrame& frame) {
  IdentityRegistry::PendingRows rows;
  {
    // Every login takes this lock, signature checks included: while one holds
    // it the changes wait for a later tick rather than the tick for the login.
    auto held = ctx.shared.identity_registry.try_lock();
    if (!held) return;
    // Saves queueing an empty write on ticks where no identity changed.
    if (!(*held)->has_pending()) return;
    rows = (*held)->take_pending();
  }
  // Written by the store's writer when it runs: a crowd of first joins never
  // waits on the database here. A failed write marks its rows pending again
  // for the next tick, which writes them as they stand then.
  auto shared_rows = std::make_shared<const IdentityRegistry::PendingRows>(std::move(rows));
  // Both callbacks share one copy of the rows, so what is settled or marked again is exactly what
  // was written. The shared state must outlive the second one, which keeps a bare pointer to it.
  frame.the_world().write(
      "identities", [shared_rows](WorldStore& store) { return IdentityRegistry::write_rows(store, *shared_rows); },
      [shared = &ctx.shared, shared_rows](world::ServerWorld&, const StoreResult<void>& persisted) {
        auto held = shared->identity_registry.lock();
        if (persisted.ok()) {
          // On the file now: those identities may leave memory.
          if (held.ok()) (*held)->settle(*shared_rows);
          return;
        }
        log::error(kTarget, "could not persist identity changes: " + persisted.error().to_error().message());
        if (held.ok()) (*held)->mark_pending(*shared_rows);
      });
}

// Does nothing without a stamp queue. The sink takes shared ownership of the state, which must
// therefore be held by a shared_ptr.
void stamp_plans(TickContext& ctx, TickFrame&) {
  if (!ctx.players || !ctx.players->stamps) return;
  plans::StampQueue& stamps = *ctx.players->stamps;
  plans::SharedStampSink sink(ctx.shared.shared_from_this());
  const uint64_t blocks = stamps.stamp_plan(sink);
  if (blocks > 0) log::debug(kTarget, "stamping a plan", {{"blocks", blocks}, {"waiting", stamps.len()}});
}

// Never runs out of time, so the count of requests left over is always 0 and can be dropped.
void apply_mod_edits(TickContext& ctx, TickFrame& frame) { (void)apply_mod_edits(ctx, frame, [] { return false; }); }

// Returns how many requests were not reached when time ran out, or 0 after a full pass.
size_t apply_mod_edits(TickContext& ctx, TickFrame& frame, const std::function<bool()>& out_of_time) {
  const SharedTables& tables = ctx.shared.tables;
  const std::vector<ModEdit> requests = ctx.shared.take_mod_edits();
  for (size_t at = 0; at < requests.size(); ++at) {
    // Asked between requests and not between the edits of one, so a request is never cut in half
    // by the clock.
    if (out_of_time()) return requests.size() - at;
    const ModEdit& request = requests[at];
    std::optional<BlockCells> block;
    if (needs_block(tables, request)) {
      // Read just before use and not for the whole batch up front, so a request sees what earlier
      // ones wrote to the same block.
      auto read = frame.the_world().block_at(request.domain, block_named(request), ctx.generator);
      if (read.ok()) {
        block = *read;
      } else if (std::holds_alternative<CellMerge>(request.edit)) {
        // Only a merge is given up here; a whole write goes on without the block and is applied as
        // asked.
        log::debug(kTarget, "a mod's merge could not read its block: " + read.error().to_error().message());
        continue;
      }
    }
    for (const world::WorldEdit& edit : mod_edit_list(tables, request, block)) {
      auto applied = apply_edit_and_wake(ctx, frame, request.domain, edit);
      if (!applied.ok()) {
        log::debug(kTarget, "an operator edit would not apply: " + applied.error().message());
        // Skips this one edit only: those before it stay applied, and the rest of the request is
        // still tried.
        continue;
      }
      ctx.shared.broadcast_to_chunk_watchers(
          request.domain, wire::ServerMessage{wire::ServerMessage::BlockChanged{block_change_of(edit), std::nullopt}});
    }
  }
  return 0;
}

void apply_player_edits(TickContext& ctx, TickFrame& frame) {
  // The pace kept in the tick's memory governs which of the taken edits are handled.
  for (const EditRequest& request : paced(frame, ctx.memory.paces.edits, ctx.shared.take_edits())) {
    const world::WorldEdit edit{world::WorldEdit::WholeBlock, request.material,
                                {request.pos.x, request.pos.y, request.pos.z}, 0};
    // Player edits act on the overworld whatever domain the player is in.
    auto applied = apply_edit_and_wake(ctx, frame, kOverworld, edit);
    if (!applied.ok()) {
      log::debug(kTarget, "rejected an edit: " + applied.error().message(), {{"actor", request.player.short_form()}});
      continue;
    }
    // What the edit removed goes to the player, and only after it applied, so a refused edit pays
    // nothing.
    ctx.shared.put_stack(request.player, std::move(applied->removed));
    // Tagged with the player who made the edit, whereas changes made by mods carry no actor.
    ctx.shared.broadcast(wire::ServerMessage{wire::ServerMessage::BlockChanged{block_change_of(edit), request.player}});
  }
}

}  // namespace varnok::tick
