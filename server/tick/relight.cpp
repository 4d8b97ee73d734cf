#include "server/tick/relight.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/tick/chunk_requests.h"
#include "server/tick/world_parts.h"
#include "server/world/chunk_state.h"

namespace varnok::tick {

void relight_phase(TickContext& ctx, TickFrame& frame) {
  const Clock::time_point t0 = Clock::now();
  std::vector<RelightAt> listed = std::exchange(frame.relight, {});
  if (!listed.empty() && ctx.parts != nullptr) {
    ctx.profiler.add_count("fluid", "relit", listed.size());
    // Each domain's blocks in the order they were listed, domains in byte order.
    std::map<std::string, std::vector<BlockPos>, std::less<>> by_domain;
    for (RelightAt& at : listed) by_domain[std::move(at.domain)].push_back(at.pos);

    WorldParts& parts = *ctx.parts;
    const world::ServerWorld& world = frame.the_world();
    SharedChunkWatchers watchers(ctx.shared);
    for (const auto& [domain, positions] : by_domain) {
      auto light = must_lock(parts.light.write(), "lighting lock");
      LightStore& domain_light = light->for_domain(domain);
      ChangedSet changed;
      {
        auto fluids = must_lock(parts.fluid.read(), "fluid lock");
        auto it = fluids->domains().find(domain);
        const DomainFluid* fluid = it == fluids->domains().end() ? nullptr : &it->second;
        for (BlockPos pos : positions) {
          ChangedSet c = world::relight_block(domain_light, world, domain, pos, fluid);
          changed.insert(c.begin(), c.end());
        }
      }
      world::broadcast_chunk_light(watchers, domain, domain_light, changed);
    }
  }
  const Clock::time_point now = Clock::now();
  ctx.profiler.add_detail("fluid", "relight", now > t0 ? Nanos(now - t0) : Nanos{0}, true);
}

}  // namespace varnok::tick
