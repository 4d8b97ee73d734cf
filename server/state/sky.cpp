// The sky message of a domain: its keyframes, the world's day length, its
// place in the universe and its cave fog.
#include "core/text.h"
#include "server/state/shared_state.h"

namespace varnok {

void SharedState::fill_domain_registry(std::shared_ptr<SharedDomainRegistry> registry) {
  std::lock_guard lock(registry_cell_mutex_);
  if (!registry_cell_) registry_cell_ = std::move(registry);
}

std::shared_ptr<SharedDomainRegistry> SharedState::domain_registry() {
  std::lock_guard lock(registry_cell_mutex_);
  return registry_cell_;
}

wire::ServerMessage::Sky SharedState::domain_sky_message(std::string_view domain) {
  const std::string id(domain);
  std::shared_ptr<SharedDomainRegistry> shared = domain_registry();
  std::optional<std::array<int64_t, 3>> position;
  if (shared) {
    // Held while the message is built, so the domain sky cannot change under the copy.
    std::shared_lock lock(shared->mutex);
    if (auto p = shared->registry.position_of(id)) {
      position = std::array<int64_t, 3>{saturating_cast<int64_t>((*p)[0]), saturating_cast<int64_t>((*p)[1]),
                                        saturating_cast<int64_t>((*p)[2])};
    }
    const auto& skies = shared->registry.skies();
    const auto sky = skies.find(id);
    return tables.sky_table.keyframes_for(domain, position.value_or(seed_sky_position(world_seed.load())),
                                          sky == skies.end() ? nullptr : &sky->second);
  }
  return tables.sky_table.keyframes_for(domain, seed_sky_position(world_seed.load()), nullptr);
}

bool SharedState::has_domain_sky(std::string_view domain) {
  std::shared_ptr<SharedDomainRegistry> shared = domain_registry();
  if (!shared) return false;
  std::shared_lock lock(shared->mutex);
  return shared->registry.skies().contains(std::string(domain));
}

}  // namespace varnok
