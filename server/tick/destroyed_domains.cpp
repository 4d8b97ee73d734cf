#include "server/tick/destroyed_domains.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "core/log.h"
#include "server/domains/domain_host.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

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

// The error and its causes on one line: "world database error" alone says
// nothing about why the rows are still there.
std::string whole_reason(const StoreError& error) {
  const Error chain = error.to_error();
  std::string text = chain.message();
  for (const Error* cause = chain.cause(); cause != nullptr; cause = cause->cause()) text += ": " + cause->message();
  return text;
}

// Deletes the rows; a failure keeps the name for the next tick.
void delete_rows(world::ServerWorld& world, const std::string& domain, std::vector<std::string>& still_stored) {
  auto removed = world.remove_domain(domain);
  if (removed.ok()) return;
  log::error(kLogTarget, "could not remove a destroyed domain: " + whole_reason(removed.error()), {{"domain", domain}});
  still_stored.push_back(domain);
}

}  // namespace

void destroy_domains(TickContext& ctx, TickFrame& frame) {
  world::ServerWorld& world = frame.the_world();
  std::vector<std::string> still_stored;
  for (const std::string& domain : std::exchange(ctx.memory.domains_to_delete, {})) {
    delete_rows(world, domain, still_stored);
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
        delete_rows(world, domain, still_stored);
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
  if (ctx.domains == nullptr || !ctx.domains->take_changed()) return;
  std::shared_ptr<SharedDomainRegistry> registry = ctx.shared.domain_registry();
  if (!registry) return;
  std::shared_lock lock(registry->mutex);
  const DomainRegistry& domains = registry->registry;
  TextPairs instances(domains.instances().begin(), domains.instances().end());
  std::vector<DomainPositionEntry> positions;
  for (const auto& [id, at] : domains.positions()) {
    positions.push_back({id, stored_coordinate(at[0]), stored_coordinate(at[1]), stored_coordinate(at[2])});
  }
  std::vector<DomainSkyEntry> skies;
  for (const auto& [id, sky] : domains.skies()) skies.push_back({id, sky});

  world::ServerWorld& world = frame.the_world();
  WorldStore& store = world.store();
  auto written = world.store_calls().timed("domain instances", [&]() -> StoreResult<void> {
    if (auto r = store.save_domain_instances(instances); !r.ok()) return r;
    if (auto r = store.save_domain_positions(positions); !r.ok()) return r;
    return store.save_domain_skies(skies);
  });
  if (!written.ok()) log::error(kLogTarget, "could not write the world's domain instances: " + whole_reason(written.error()));
}

}  // namespace varnok::tick
