/*
 * Brings newly arrived chunks into play: stored entities first, then stored fluid in the
 * overworld, then light, which is sent to the watchers. Each domain's arrived list is emptied at
 * the start of its turn, and chunks the light budget leaves over are put back on it for the next
 * tick. Loading is not budgeted, so a chunk whose light is deferred already has its entities and
 * fluid, and the loaders skip what is marked as loaded when it comes round again.
 */
#include "server/tick/arrived.h"
#include "core/pos_text.h"

#include <optional>
#include <string>
#include <utility>

#include "core/domain.h"
#include "core/log.h"
#include "core/text.h"
#include "core/persist/error_line.h"
#include "server/entity/entity_save.h"
#include "server/tick/chunk_requests.h"
#include "server/tick/serving.h"
#include "server/world/chunk_state.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

ArrivedLight light_arrived(std::span<const ChunkPos> arrived, const std::function<bool(ChunkPos)>& has_light,
                           const std::function<void(ChunkPos)>& light,
                           const std::function<Clock::time_point()>& now) {
  ArrivedLight out;
  const Clock::time_point start = now();
  for (ChunkPos pos : arrived) {
    // Asked just before each chunk's turn rather than once up front, as lighting an earlier chunk
    // may have lit this one too.
    if (has_light(pos)) continue;
    // With nothing lit there is no mean cost to judge by, and lighting one chunk regardless keeps
    // the queue moving. If the first takes 20 ms, the next would need 20 + 20 against a budget of
    // 8, so it waits. The loop still runs to the end, to drop chunks that have light and list the
    // others.
    if (out.lit > 0 && !one_more_fits(start, now(), out.lit, kArrivedLightBudget)) {
      out.deferred.push_back(pos);
      continue;
    }
    light(pos);
    ++out.lit;
  }
  return out;
}

namespace {

Nanos since(Clock::time_point start) {
  const Clock::time_point now = Clock::now();
  return now > start ? Nanos(now - start) : Nanos{0};
}

void load_arrived_fluid(world::ServerWorld& world, RwGuarded<FluidStore>& store, const std::string& domain,
                        const std::vector<ChunkPos>& arrived) {
  // A poisoned fluid store only loses this tick's loading; the marks stay unset.
  auto fluids = store.write();
  if (!fluids.ok()) return;
  DomainFluid& field = (*fluids)->domain_fluid(domain);
  for (ChunkPos pos : arrived) {
    if (field.fluid_loaded.count(pos) != 0) continue;
    auto layer = world.load_fluid(domain, pos);
    if (!layer.ok()) {
      log::error("varnok_server::handle", "could not load the fluid for a chunk: " + store_error_line(layer.error()),
                 {{"pos", plain_text(pos)}});
      continue;
    }
    fluid::scan_chunk_fluid(field, pos, std::move(layer).value(), world.find_domain(domain));
  }
}

void load_arrived_entities(world::ServerWorld& world, RwGuarded<ServerEntities>& store, const std::string& domain,
                           const std::vector<ChunkPos>& arrived) {
  auto entities = must_lock(store.write(), "entity lock");
  const auto& adopted = entities->adopted_chunks();
  for (ChunkPos pos : arrived) {
    // The domain is looked up afresh for each chunk, since the load before may have added its
    // entry.
    if (auto it = adopted.find(domain); it != adopted.end() && it->second.count(pos) != 0) continue;
    // Left unmarked on failure, so the chunk's next arrival tries again.
    auto loaded = handle::load_chunk_entities(world, *entities, domain, pos);
    if (!loaded.ok()) {
      log::error("varnok_server::handle",
                 "could not load the entities for a chunk: " + loaded.error().message(),
                 {{"domain", domain}, {"pos", plain_text(pos)}});
    }
  }
}

}  // namespace

void light_arrived_chunks(TickContext& ctx, TickFrame& frame) {
  if (!ctx.serving) return;
  ServingParts& parts = *ctx.serving;
  world::ServerWorld& world = frame.the_world();
  SharedChunkWatchers watchers(ctx.shared);
  TickProfiler& profiler = ctx.profiler;

  for (const std::string& domain : world.loaded_domains()) {
    // Swapped out before any work, so that whatever is added to the list during this pass is kept
    // for the next tick.
    std::vector<ChunkPos> arrived = std::exchange(world.domain_chunks(domain).arrived, {});
    if (arrived.empty()) continue;
    // Chunks deferred by the last tick are on the list again and are counted again.
    profiler.add_count("light", "arrived", arrived.size());

    if (entity_store(ctx) != nullptr) {
      const Clock::time_point t = Clock::now();
      load_arrived_entities(world, *entity_store(ctx), domain, arrived);
      profiler.add_detail("light", "entities", since(t), true);
    }

    // Fluid has to be in before the relight below, which reads it through `field`. The loader's
    // write lock ends when it returns, ahead of the read lock taken on the same store.
    if (domain == kOverworld) {
      const Clock::time_point t = Clock::now();
      load_arrived_fluid(world, parts.fluid, domain, arrived);
      profiler.add_detail("light", "fluid load", since(t), true);
    }

    auto light = must_lock(parts.light.write(), "lighting lock");
    // Held in an optional so that it can be let go before the broadcast. `field` points into this
    // store and must not be used after that; it stays null for a domain without fluid.
    std::optional fluids{must_lock(parts.fluid.read(), "fluid lock")};
    const DomainFluid* field = nullptr;
    if (auto it = (*fluids)->domains().find(domain); it != (*fluids)->domains().end()) field = &it->second;
    LightStore& domain_light = light->for_domain(domain);
    ChangedSet changed;
    const Clock::time_point start = Clock::now();
    ArrivedLight pass = light_arrived(
        arrived, [&](ChunkPos p) { return domain_light.layers().count(p) != 0; },
        [&](ChunkPos p) {
          ctx.memory.chunks_relit.fetch_add(1);
          // Collected in one set over the whole pass, so a chunk changed by several relights is
          // broadcast once.
          ChangedSet c = world::relight_chunk(domain_light, world, domain, p, field);
          changed.insert(c.begin(), c.end());
        });
    auto& later = world.domain_chunks(domain).arrived;
    later.insert(later.end(), pass.deferred.begin(), pass.deferred.end());
    fluids.reset();
    profiler.add_detail("light", "relight", since(start), true);

    const Clock::time_point tb = Clock::now();
    world::broadcast_chunk_light(watchers, domain, domain_light, changed);
    profiler.add_detail("light", "broadcast", since(tb), true);
  }

  // The write lock ended with the loop body, so the store can be read here. This runs even when
  // nothing arrived.
  auto light = must_lock(parts.light.read(), "lighting lock");
  ctx.memory.chunks_lit.store(light->lit_chunks());
}

}  // namespace varnok::tick
