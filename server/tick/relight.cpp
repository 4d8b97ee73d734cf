/*
 * Relights the blocks listed by this tick and those owed from earlier ones, within a time budget.
 * The blocks are grouped by domain and relit under the light lock, and the chunks they changed are
 * gathered and broadcast once per domain. Whatever does not fit goes back to the loop's memory,
 * where relight_waits_near also looks for it.
 */
#include "server/tick/relight.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/tick/chunk_requests.h"
#include "server/tick/world_parts.h"
#include "server/world/chunk_state.h"

namespace varnok::tick {

namespace {

// Whether block `b` lies in chunk `c` or within `margin` blocks of it.
bool block_near_chunk(BlockPos b, ChunkPos c, int32_t margin) {
  // With chunks of 16 blocks and a margin of 2, chunk 1 accepts 14 to 33. The 64-bit product keeps
  // far chunk positions from overflowing.
  auto near = [margin](int32_t v, int32_t chunk) {
    const int64_t low = int64_t{chunk} * kChunkBlocks - margin;
    return v >= low && v < low + kChunkBlocks + 2 * margin;
  };
  return near(b.x, c.x) && near(b.y, c.y) && near(b.z, c.z);
}

bool any_near(const std::vector<RelightAt>& list, std::string_view domain, ChunkPos pos) {
  for (const RelightAt& at : list)
    if (at.domain == domain && block_near_chunk(at.pos, pos, 2)) return true;
  return false;
}

}  // namespace

bool relight_waits_near(const TickContext& ctx, const TickFrame& frame, std::string_view domain, ChunkPos pos) {
  return any_near(frame.relight, domain, pos) || any_near(ctx.memory.relight_owed, domain, pos);
}

void relight_phase(TickContext& ctx, TickFrame& frame, const std::function<Clock::time_point()>& now) {
  const Clock::time_point t0 = now();
  // What earlier ticks left goes first, then this tick's list.
  std::vector<RelightAt> listed = std::exchange(ctx.memory.relight_owed, {});
  if (listed.empty()) {
    listed = std::exchange(frame.relight, {});
  } else {
    for (RelightAt& at : frame.relight) listed.push_back(std::move(at));
    frame.relight.clear();
  }
  if (!listed.empty() && ctx.parts != nullptr) {
    // Each domain's blocks in the order they were listed, domains in byte order.
    std::map<std::string, std::vector<BlockPos>, std::less<>> by_domain;
    for (RelightAt& at : listed) by_domain[std::move(at.domain)].push_back(at.pos);

    WorldParts& parts = *ctx.parts;
    const world::ServerWorld& world = frame.the_world();
    SharedChunkWatchers watchers(ctx.shared);
    std::vector<RelightAt> owed;
    uint64_t relit = 0;
    // The first block is always relit, so the list shrinks every tick.
    const size_t total = listed.size();
    // The bound comes before the clock: with 65,576 blocks listed, the first 40 are relit whatever
    // the time, leaving 65,536.
    auto budget_left = [&] {
      if (relit == 0 || total - relit > kMostRelightOwed) return true;
      return one_more_fits(t0, now(), relit, kRelightBudget);
    };
    for (const auto& [domain, positions] : by_domain) {
      size_t done = 0;
      // Once one domain leaves blocks over, the later ones are not started; their `done` stays 0
      // and all their blocks are owed.
      if (owed.empty() && budget_left()) {
        auto light = must_lock(parts.light.write(), "lighting lock");
        LightStore& domain_light = light->for_domain(domain);
        ChangedSet changed;
        {
          // The fluid lock is taken inside the light lock and let go before the broadcast, which
          // needs only the light.
          auto fluids = must_lock(parts.fluid.read(), "fluid lock");
          auto it = fluids->domains().find(domain);
          const DomainFluid* fluid = it == fluids->domains().end() ? nullptr : &it->second;
          for (; done < positions.size() && budget_left(); ++done, ++relit) {
            ChangedSet c = world::relight_block(domain_light, world, domain, positions[done], fluid);
            // Merging the sets is what makes a chunk touched by many blocks go out once.
            changed.insert(c.begin(), c.end());
          }
        }
        world::broadcast_chunk_light(watchers, domain, domain_light, changed);
      }
      for (size_t i = done; i < positions.size(); ++i) owed.push_back({domain, positions[i]});
    }
    if (relit != 0) ctx.profiler.add_count("fluid", "relit", relit);
    ctx.memory.relight_owed = std::move(owed);
  }
  const Clock::time_point t1 = now();
  // Recorded even when nothing was listed; a clock that has not advanced gives zero.
  ctx.profiler.add_detail("fluid", "relight", t1 > t0 ? Nanos(t1 - t0) : Nanos{0}, true);
}

}  // namespace varnok::tick
