#include "server/tick/end_of_tick.h"

#include <limits>
#include <utility>

#include "core/log.h"

namespace varnok::tick {

namespace {

uint64_t micros_saturating(Nanos total) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(total).count();
  return us < 0 ? 0 : static_cast<uint64_t>(us);
}

constexpr const char* kSaveTarget = "varnok_server::handle";

// Says when the save an operator asked for has landed: the console's answer
// came before, and a server killed between the two loses what was unsaved.
void watch_requested_save(TickMemory& memory, const TickFrame& frame, world::ServerWorld& world) {
  if (!memory.requested_save) return;
  TickMemory::RequestedSave& save = *memory.requested_save;
  if (frame.saving && !save.caught_up) {
    save.through = world.last_write_id();
    save.caught_up =
        !memory.chunks_left && !memory.entities_left && !memory.players_queued && save.mod_state_caught_up;
  }
  if (!save.caught_up) return;
  world.collect_writes();
  if (!world.writes_done_through(save.through)) return;
  const uint64_t failed = world.failed_writes() - save.failures_before;
  if (failed == 0)
    log::info(kSaveTarget, "the requested save is on disk");
  else
    log::warn(kSaveTarget, "the requested save is not all on disk; later saves try again",
              {{"failed_writes", failed}});
  memory.requested_save.reset();
}

}  // namespace

void end_tick(TickContext& ctx, TickFrame& frame) {
  TickProfiler& profiler = ctx.profiler;
  const Clock::time_point now = Clock::now();
  const Nanos total = now > profiler.tick_start() ? Nanos(now - profiler.tick_start()) : Nanos{0};
  world::ServerWorld& world = frame.the_world();

  // Chunk updates wait for the tick's end so a client sees the tick's edits
  // together, and the light of the many chunks a tick serves wakes each
  // connection once.
  ctx.shared.flush_chunk_updates();

  TickMemory& memory = ctx.memory;
  watch_requested_save(memory, frame, world);
  profiler.attribute_store_calls(world.store_calls().take());
  memory.totals.add_tick(profiler);

  const uint64_t dirty = world.dirty_count();
  const uint64_t summary_rows = world.store().summary_rows();
  memory.chunks_dirty.store(dirty);
  memory.summary_rows.store(summary_rows);

  const bool over = over_budget(total);
  if (over) {
    memory.ran_over_this_minute = true;
    if (memory.overs_this_minute != UINT32_MAX) ++memory.overs_this_minute;
  }
  const uint32_t overs = memory.overs_this_minute;
  if (frame.tick != 0 && frame.tick % 1200 == 0) {
    report_minute(memory.totals, memory.previous_minute, memory.ran_over_this_minute);
    memory.ran_over_this_minute = false;
    memory.overs_this_minute = 0;
  }

  if (over) {
    if (!profiler.slow_store_calls().empty()) profiler.wal_bytes = world.store().wal_size();
    std::string text = over_budget_text(profiler.phase_report(now), frame.serving, dirty, summary_rows);
    warn_over_budget(over_budget_verdict(micros_saturating(total), overs) + text);
    const uint64_t micros = micros_saturating(total);
    if (micros > memory.slowest.micros) memory.slowest = {micros, std::move(text)};
  }

  ctx.world_slot.emplace(std::move(world));
  frame.world.reset();
}

}  // namespace varnok::tick
