/*
 * Once per tick, answers queued chunk requests through adopt_generated_chunks and records the
 * resulting stats in the frame, the lifetime counters and the profiler. On every twentieth tick it
 * also compares the workers' summed busy time with the number of waiting requests, and warns when
 * GenerationWatch reports them behind. The watch keeps its state in the ServingParts between
 * ticks, so one check builds on the ones before it.
 */
#include "server/tick/serving.h"

#include <algorithm>
#include <numeric>

#include "server/tick/chunk_requests.h"
#include "server/tick/relight.h"

namespace varnok::tick {

// Locks one clock at a time, so the workers keep running while the sum is taken.
std::chrono::nanoseconds busy_total(worldgen::WorkerClocks& clocks, Clock::time_point now) {
  Nanos total{0};
  for (size_t i = 0; i < clocks.size(); ++i) {
    auto clock = clocks[i].lock();
    // A worker that panicked took its clock with it; its time is lost, not the check.
    if (!clock.ok()) continue;
    world::add_duration(total, (*clock)->busy_total);
    // `now` was read before the lock, so a worker may have begun a job since; without the
    // comparison that job would subtract time. A worker with 1 ms finished and a job begun 5 ms
    // before `now` adds 6 ms.
    if (auto since = (*clock)->busy_since; since && now > *since) world::add_duration(total, now - *since);
  }
  return total;
}

namespace {

void check_generation_lag(TickContext& ctx, worldgen::GenerationQueue& queue, worldgen::GenerationWaits& waits,
                          GenerationWatch& lag) {
  // Counts requests, not chunks: 3 pending requests plus two awaited chunks with 2 and 1 requests
  // make 6.
  uint64_t waiting = ctx.shared.pending_chunk_requests();
  for (const auto& [key, requests] : waits.waiting) waiting += requests.size();
  // One reading serves both the busy sum and the check, so they end at the same instant.
  const Clock::time_point now = Clock::now();
  const uint64_t workers = queue.worker_count();
  auto behind = lag.check(now, busy_total(queue.clocks(), now), workers, waiting);
  if (!behind) return;
  const auto& times = queue.recent_generation_times();
  // Integer mean, rounded down; with no recent jobs it is 0 instead of a division by zero.
  const uint64_t mean = times.empty() ? 0 : std::accumulate(times.begin(), times.end(), uint64_t{0}) / times.size();
  warn_generation_behind(waiting, queue.in_flight_count(), mean, workers, *behind);
}

}  // namespace

void serve_chunks(TickContext& ctx, TickFrame& frame) {
  if (!ctx.serving) return;
  ServingParts& parts = *ctx.serving;
  SharedChunkRequests requests(ctx.shared);
  SharedChunkWatchers watchers(ctx.shared);
  world::ServingContext serving{frame.the_world(), ctx.generator, parts.light, parts.fluid, ctx.memory.chunks_relit,
                                watchers};
  // This tick's edits, and what earlier ticks left, are relit in the
  // relighting phase, after serving.
  serving.unsettled_near = [&ctx, &frame](std::string_view domain, ChunkPos pos) {
    return relight_waits_near(ctx, frame, domain, pos);
  };
  // The callback above holds `ctx` and `frame` by reference, so `serving` must not outlive this
  // call.
  frame.serving = worldgen::adopt_generated_chunks(serving, requests, parts.queue, parts.waits);
  ctx.memory.chunks_generated.fetch_add(frame.serving.back);

  const ServingStats& s = frame.serving;
  ctx.profiler.add_detail("serving", "gen", s.gen, false);
  ctx.profiler.add_detail("serving", "relight", s.relight, false);
  ctx.profiler.add_detail("serving", "broadcast", s.broadcast, false);
  ctx.profiler.add_detail("serving", "locks", s.locks, false);
  ctx.profiler.add_detail("serving", "fluid load", s.fluid_load, false);

  if (frame.tick % 20 == 0 && parts.queue) check_generation_lag(ctx, *parts.queue, parts.waits, parts.lag);
}

}  // namespace varnok::tick
