/*
 * Runs one serving step on the calling thread, in three phases that share one time budget and one
 * set of stats. It first syncs with the worker pool, then adopts finished answers, then works
 * through newly queued requests. Requests and collected answers that outlive the step stay in the
 * caller's GenerationWaits, so the same object must be passed each time. Requests recovered from
 * lost jobs are requeued before the queue is taken, so they can be served in the same step.
 */
#include "server/worldgen/serving.h"
#include "core/pos_text.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "core/log.h"
#include "server/world/summaries.h"

namespace varnok::worldgen {
namespace {

constexpr const char* kTarget = "varnok_server::handle";
using Clock = std::chrono::steady_clock;
using world::ChunkPayload;
using world::ChunkRequest;

ChunkPayload summary_payload(std::vector<uint8_t> bytes) {
  ChunkPayload p;
  p.blob = std::move(bytes);
  return p;
}

// Takes a failed result too: the request is then answered with nullopt, so the requester still
// hears back.
void send_summary(ChunkRequest& request, StoreResult<world::SummaryBytes> summary) {
  if (!summary.ok()) {
    log::debug(kTarget, "could not summarise: " + summary.error().message(),
               {{"pos", plain_text(request.pos)}, {"level", unsigned{request.level}}});
    world::answer(request, std::nullopt);
    return;
  }
  world::answer(request, summary_payload(std::move(summary).value()));
}

// Splits the list at `first`: the tail is moved out and returned in order, and the moved-from
// elements are erased. With six requests and `first` 4, requests 4 and 5 are returned.
std::vector<ChunkRequest> take_from(std::vector<ChunkRequest>& requests, size_t first) {
  std::vector<ChunkRequest> rest(std::make_move_iterator(requests.begin() + static_cast<std::ptrdiff_t>(first)),
                                 std::make_move_iterator(requests.end()));
  requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(first), requests.end());
  return rest;
}

}  // namespace

bool serving_budget_allows(std::chrono::nanoseconds so_far, std::chrono::nanoseconds cost, uint64_t served) {
  if (served == 0) return true;
  // The clamp keeps the divisor positive and within int64_t. With 24 ms gone and 18 ms spent on 3
  // items, the average is 6 ms and the projection 30 ms, which is refused.
  const auto average = cost / static_cast<int64_t>(std::min<uint64_t>(served, std::numeric_limits<uint32_t>::max()));
  return so_far + average < kServingBudget;
}

world::ChunkServingStats adopt_generated_chunks(world::ServingContext& ctx, world::ChunkRequestQueue& requests,
                                                GenerationQueue* queue, GenerationWaits& waits) {
  world::ChunkServingStats stats;
  const auto start = Clock::now();
  // Captures by reference, so each call sees the current stats. One budget covers both adoption
  // and the queued requests.
  auto budget_allows = [&] {
    return serving_budget_allows(world::elapsed(start), stats.gen + stats.light, stats.chunks + stats.summaries);
  };
  world::ServerWorld& world = ctx.world;

  // Phase A: the pool's state, mods disabled on the tick, collected answers.
  GenerationQueue* pool = queue;
  if (pool != nullptr) {
    // With no worker left, no waiting request can get an answer. All of them go back to the queue,
    // and the null `pool` sends the rest of this step down the simulation-thread path.
    if (pool->all_workers_ended()) {
      std::vector<ChunkRequest> back;
      for (auto& [key, list] : waits.waiting) std::move(list.begin(), list.end(), std::back_inserter(back));
      waits.waiting.clear();
      world.drop_generation_watches();
      requests.requeue_chunk_requests(std::move(back));
      pool = nullptr;
    } else {
      // Jobs a dead worker took never come back: their requests go to the
      // front of the queue and are served again.
      std::vector<ChunkRequest> orphans;
      for (const ChunkKey& key : pool->give_up_lost_jobs()) {
        world.take_generation_watch(key.domain, key.pos);
        auto node = waits.waiting.extract(key);
        if (node.empty()) continue;
        std::move(node.mapped().begin(), node.mapped().end(), std::back_inserter(orphans));
      }
      if (!orphans.empty()) requests.requeue_chunk_requests(std::move(orphans));
      // Passes mods disabled on the tick to the shared set; the opposite direction is handled as
      // each answer is adopted.
      disable_mod_everywhere(pool->shared_disabled_mods(), ctx.generator.disabled_mods());
      for (GeneratedChunk& answer : pool->collect()) {
        const uint64_t sequence = answer.sequence;
        // The map sorts by sequence number, so answers that arrive out of order still come out
        // lowest first.
        waits.finished.try_emplace(sequence, std::move(answer));
      }
    }
  }

  // Phase B: adopt in sequence order.
  while (!waits.finished.empty()) {
    auto node = waits.finished.extract(waits.finished.begin());
    if (!budget_allows()) {
      // Goes back under its own sequence number, so it is the first candidate next step.
      waits.finished.insert(std::move(node));
      break;
    }
    GeneratedChunk& answer = node.mapped();
    // Done before looking for waiting requests, so a disabled mod takes effect even when nobody
    // wants the chunk any more.
    for (const std::string& id : answer.newly_disabled) ctx.generator.disable_mod(id);
    if (pool != nullptr && !answer.newly_disabled.empty())
      disable_mod_everywhere(pool->shared_disabled_mods(), answer.newly_disabled);

    std::vector<ChunkRequest> list;
    if (auto waiting = waits.waiting.extract(ChunkKey{answer.domain, answer.pos}); !waiting.empty())
      list = std::move(waiting.mapped());
    ++stats.back;
    // The answer is older than the world's own chunk when that became
    // resident (and so maybe written) since the job went out.
    const bool overtaken = world.take_generation_watch(answer.domain, answer.pos);
    // By now the watch has been removed and the answer counted, so an answer without requests
    // leaves nothing behind but its terrain, which is dropped.
    if (list.empty()) continue;

    const auto t = Clock::now();
    // Read here because the terrain may be moved away below.
    const bool failed = answer.terrain.failed;
    // The watch also catches a chunk that became resident and was unloaded again, which the cache
    // lookup alone would miss.
    const bool stale = overtaken || world.cached_chunk(answer.domain, answer.pos) != nullptr;
    // When only summaries are wanted, the chunk is not made resident.
    const bool whole = std::any_of(list.begin(), list.end(), [](const ChunkRequest& r) { return !r.summary; });
    // What the worker worked out belongs to the worker's terrain: it goes
    // with the chunk only when that is what became resident.
    world::WorkedOut worked = std::move(answer.worked);
    if (whole && !stale) {
      auto adopted = world.adopt_generated_chunk(answer.domain, answer.pos, std::move(answer.terrain));
      if (!adopted.ok()) {
        log::debug(kTarget, "could not adopt a generated chunk: " + adopted.error().message(),
                   {{"pos", plain_text(answer.pos)}});
        worked = {};
      }
    } else {
      worked = {};
    }
    world::add_duration(stats.gen, world::elapsed(t));

    for (ChunkRequest& request : list) {
      if (!request.summary) {
        // The first whole-chunk request takes the worked-out data; the exchange leaves an empty
        // value for later ones.
        world::load_chunk_state(ctx, std::move(request), world::ChunkLook{answer.tint, answer.fog}, stats,
                                std::exchange(worked, {}));
        ++stats.chunks;
        continue;
      }
      const auto ts = Clock::now();
      StoreResult<world::SummaryBytes> summary = StoreError::no_such_level(request.level);
      if (stale) {
        // The world's own chunk is newer than the worker's: summarise that.
        summary = world::summary_or_generate(world, answer.domain, request.level, answer.pos, ctx.generator);
      } else if (failed) {
        // Air standing in for a failed generation is never stored.
        summary = world::pick_summary(answer.summaries, request.level);
      } else {
        summary = world::save_summaries(world, answer.domain, request.level, answer.pos, answer.summaries);
      }
      world::add_duration(stats.gen, world::elapsed(ts));
      ++stats.summaries;
      send_summary(request, std::move(summary));
    }
  }

  // Phase C: the queued requests.
  std::vector<ChunkRequest> taken = requests.take_chunk_requests();
  for (size_t i = 0; i < taken.size(); ++i) {
    ChunkRequest& request = taken[i];
    if (!budget_allows()) {
      // Request `i` has not been touched yet, so it goes back along with everything after it.
      std::vector<ChunkRequest> rest = take_from(taken, i);
      stats.deferred = rest.size();
      requests.requeue_chunk_requests(std::move(rest));
      break;
    }
    if (pool != nullptr) {
      const auto t = Clock::now();
      bool absent = false;
      if (request.summary) {
        auto found = world::load_summary(world, request.domain, request.level, request.pos);
        world::add_duration(stats.gen, world::elapsed(t));
        if (found.ok() && found->has_value()) {
          ++stats.summaries;
          world::answer(request, summary_payload(std::move(**found)));
          continue;
        }
        // Only a successful lookup that found nothing counts as absent. A store error leaves this
        // false, and the request falls through to the simulation thread.
        absent = found.ok();
      } else {
        auto loaded = world.load_chunk(request.domain, request.pos);
        world::add_duration(stats.gen, world::elapsed(t));
        absent = loaded.ok() && !*loaded;
      }
      if (absent) {
        // A chunk already being generated gets no second job; the request just joins its waiting
        // list.
        if (!pool->in_flight(request.domain, request.pos)) {
          // A refused job ends the loop. The request is moved only after acceptance, so it can
          // still be put back whole.
          if (!pool->submit(request.domain, request.pos, world.seed())) {
            std::vector<ChunkRequest> rest = take_from(taken, i);
            stats.deferred = rest.size();
            requests.requeue_chunk_requests(std::move(rest));
            break;
          }
          world.watch_generation(request.domain, request.pos);
        }
        waits.waiting[ChunkKey{request.domain, request.pos}].push_back(std::move(request));
        ++stats.to_workers;
        continue;
      }
    }
    // On the simulation thread.
    if (!request.summary) {
      world::load_chunk_state(ctx, std::move(request), std::nullopt, stats);
      ++stats.chunks;
    } else {
      const auto t = Clock::now();
      auto summary = world::summary_or_generate(world, request.domain, request.level, request.pos, ctx.generator);
      world::add_duration(stats.gen, world::elapsed(t));
      ++stats.summaries;
      send_summary(request, std::move(summary));
    }
  }

  for (const auto& [key, list] : waits.waiting) stats.waiting += list.size();
  // Unadopted answers count as well, so zero means nothing is outstanding. Two requests waiting on
  // one collected answer give 3.
  stats.waiting += waits.finished.size();
  return stats;
}

}  // namespace varnok::worldgen
