#include "server/tick/destroyed_domains.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "core/persist/error_line.h"
#include "server/domains/domain_host.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

struct DomainRecords {
  TextPairs instances;
  TextPairs makers;
  std::vector<DomainPositionEntry> positions;
  std::vector<DomainSkyEntry> skies;
};

uint64_t bodies_in(TickContext& ctx, std::string_view domain) {
  if (entity_store(ctx) == nullptr) return 0;
  auto read = entity_store(ctx)->read();
  return read.ok() ? (*read)->count_in_domain(domain) : 0;
}

// Positions are stored as whole blocks; a coordinate beyond the 64-bit range
// saturates and one that is not a number is stored as 0.
int64_t stored_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

using DomainToDelete = TickMemory::DomainToDelete;

// A store that cannot delete now will mostly not manage it next tick either:
// the tries spread out, up to one a minute, and only the first is an error.
constexpr uint64_t kLongestDeleteWait = 1200;

// Deletes the rows; a failure keeps the domain for a later try.
void delete_rows(world::ServerWorld& world, DomainToDelete entry, uint64_t tick,
                 std::vector<DomainToDelete>& still_stored) {
  auto removed = world.remove_domain(entry.domain);
  if (removed.ok()) {
    if (entry.wait != 0) log::info(kLogTarget, "removed a destroyed domain at last", {{"domain", entry.domain}});
    return;
  }
  const std::string text = "could not remove a destroyed domain: " + store_error_line(removed.error());
  if (entry.wait == 0) log::error(kLogTarget, text, {{"domain", entry.domain}});
  else log::debug(kLogTarget, text, {{"domain", entry.domain}, {"next_wait", std::min(entry.wait * 2, kLongestDeleteWait)}});
  entry.wait = entry.wait == 0 ? 1 : std::min(entry.wait * 2, kLongestDeleteWait);
  entry.next_tick = tick + entry.wait;
  still_stored.push_back(std::move(entry));
}

}  // namespace

void destroy_domains(TickContext& ctx, TickFrame& frame) {
  world::ServerWorld& world = frame.the_world();
  std::vector<DomainToDelete> still_stored;
  for (DomainToDelete& entry : std::exchange(ctx.memory.domains_to_delete, {})) {
    if (frame.tick < entry.next_tick) still_stored.push_back(std::move(entry));
    else delete_rows(world, std::move(entry), frame.tick, still_stored);
  }
  if (ctx.domains != nullptr) {
    std::shared_ptr<SharedDomainRegistry> registry = ctx.shared.domain_registry();
    for (const std::string& domain : ctx.domains->take_destroy_requests()) {
      const uint64_t bodies = bodies_in(ctx, domain);
      const uint32_t players = ctx.shared.count_players_in_domain(domain);
      Result<void, DomainError> destroyed = DomainError{DomainError::Kind::NoSuchDomain, domain};
      if (registry) {
        std::unique_lock lock(registry->mutex);
        destroyed = registry->registry.destroy(domain, bodies + players);
      }
      if (destroyed.ok()) {
        // Its stored entities go with its rows: they no longer count for anyone.
        if (entity_store(ctx) != nullptr) {
          if (auto entities = entity_store(ctx)->write(); entities.ok()) (*entities)->forget_stored(domain);
        }
        delete_rows(world, DomainToDelete{domain}, frame.tick, still_stored);
      } else if (destroyed.error().kind == DomainError::Kind::Occupied) {
        log::warn(kLogTarget, "a domain was not destroyed; something is still in it",
                  {{"domain", domain}, {"bodies", bodies}, {"players", players}});
      } else {
        // Gone already (asked twice), or never an instance: not a matter of occupants.
        log::warn(kLogTarget, "a domain was not destroyed: " + destroyed.error().message(),
                  {{"domain", domain}, {"bodies", bodies}, {"players", players}});
      }
    }
  }
  ctx.memory.domains_to_delete = std::move(still_stored);
}

void write_domain_records(TickContext& ctx, TickFrame& frame) {
  if (ctx.domains == nullptr) return;
  world::ServerWorld& world = frame.the_world();
  // One write with the writer at a time: a mod that changes the registry on
  // every tick has the changes of many ticks go out together, never a queue.
  if (!world.writes_done_through(ctx.memory.domain_write) || world.writer_blocked()) return;
  if (!ctx.domains->take_changed()) return;
  std::shared_ptr<SharedDomainRegistry> registry = ctx.shared.domain_registry();
  if (!registry) return;
  auto records = std::make_shared<DomainRecords>();
  {
    std::shared_lock lock(registry->mutex);
    const DomainRegistry& domains = registry->registry;
    records->instances.assign(domains.instances().begin(), domains.instances().end());
    records->makers.assign(domains.makers().begin(), domains.makers().end());
    for (const auto& [id, at] : domains.positions()) {
      records->positions.push_back(
          {id, stored_coordinate(at[0]), stored_coordinate(at[1]), stored_coordinate(at[2])});
    }
    for (const auto& [id, sky] : domains.skies()) records->skies.push_back({id, sky});
  }
  ctx.memory.domain_write = world.write(
      "domain instances",
      [records](WorldStore& store) -> StoreResult<void> {
        if (auto r = store.save_domain_instances(records->instances); !r.ok()) return r;
        if (auto r = store.save_domain_makers(records->makers); !r.ok()) return r;
        if (auto r = store.save_domain_positions(records->positions); !r.ok()) return r;
        return store.save_domain_skies(records->skies);
      },
      [host = ctx.domains](world::ServerWorld&, const StoreResult<void>& written) {
        if (written.ok()) return;
        log::error(kLogTarget, "could not write the world's domain instances: " + store_error_line(written.error()));
        // The next tick writes the registry as it stands then.
        host->mark_changed();
      });
}

}  // namespace varnok::tick
