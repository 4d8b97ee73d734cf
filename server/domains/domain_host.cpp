/*
 * Creates, describes and queues for destruction the domain instances that mods ask for, on top of
 * the shared registry. Creation with a quota wraps plain creation and keeps a tally per mod;
 * destruction only queues a name and gives back the quota, and the instance stays in the registry
 * until the queue is taken and carried out. Where both locks are needed, makers_lock_ is taken
 * before the registry's mutex, and the registry's mutex is never held while calling a method that
 * locks it again.
 */
#include "server/domains/domain_host.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "core/log.h"
#include "core/script/lua.h"
#include "core/wire/message_size.h"
#include "server/state/outboxes.h"

namespace varnok {

DomainHost::DomainHost(std::shared_ptr<SharedDomainRegistry> registry, uint64_t quota)
    : registry_(std::move(registry)), quota_(quota) {
  std::shared_lock lock(registry_->mutex);
  for (const auto& [id, mod_id] : registry_->registry.makers()) {
    made_by_.emplace(id, mod_id);
    // The index operator starts a mod's count at zero on its first instance.
    ++made_counts_[mod_id];
  }
}

std::optional<std::string> DomainHost::create_instance(std::string_view template_id, std::string_view key) {
  return create_instance_at(template_id, key, std::nullopt);
}

std::optional<std::string> DomainHost::create_instance_at(std::string_view template_id, std::string_view key,
                                                          std::optional<DomainPosition> position) {
  std::unique_lock lock(registry_->mutex);
  auto made = registry_->registry.create_instance(std::string(template_id), std::string(key), position);
  if (!made.ok()) {
    // The registry's reason goes to the log only; the caller just sees nullopt.
    log::warn("varnok_server::domains", "a mod could not make a domain", {{"err", made.error().message()}});
    return std::nullopt;
  }
  changed_ = true;
  return std::move(made).value();
}

Result<std::optional<std::string>, script::QuotaRefusal> DomainHost::create_instance_for(
    std::string_view mod_id, std::string_view template_id, std::string_view key,
    std::optional<DomainPosition> position) {
  // Held from the check to the count, so two calls cannot both take a mod's last place.
  std::lock_guard makers(makers_lock_);
  const std::string name = std::string(template_id) + "/" + std::string(key);
  // Asking again for a known name makes nothing new, so a mod at its quota still gets the name
  // back.
  const bool existed = domain_exists(name);
  auto count = made_counts_.find(mod_id);
  if (!existed && count != made_counts_.end() && count->second >= quota_) {
    return script::QuotaRefusal{"domain instances", quota_,
                                "create_domain: mod `" + std::string(mod_id) + "` already keeps " +
                                    std::to_string(quota_) +
                                    " domain instances, its share of the world's; destroy some before making more"};
  }
  std::optional<std::string> made = create_instance_at(template_id, key, position);
  // Only a new instance without a maker on record is charged to the mod.
  if (!made || existed || made_by_.contains(*made)) return made;
  made_by_.emplace(*made, std::string(mod_id));
  {
    std::unique_lock lock(registry_->mutex);
    registry_->registry.set_maker(*made, std::string(mod_id));
  }
  // The iterator from the lookup above is still good: the lock kept the tally unchanged, and map
  // inserts do not invalidate iterators.
  if (count == made_counts_.end()) count = made_counts_.emplace(std::string(mod_id), 0).first;
  ++count->second;
  return made;
}

std::optional<DomainSpec> DomainHost::domain_record(std::string_view domain) {
  std::shared_lock lock(registry_->mutex);
  const DomainRegistry& registry = registry_->registry;
  const std::string id(domain);
  std::optional<DomainSpec> record;
  if (auto d = registry.domains().find(id); d != registry.domains().end()) record = d->second;
  // An instance maps to its template's id, so the record is the template's; if the template is
  // gone there is no record.
  if (auto i = registry.instances().find(id); !record && i != registry.instances().end()) {
    if (auto t = registry.domains().find(i->second); t != registry.domains().end()) record = t->second;
  }
  // An instance is made at a place of its own, and its sky is drawn from
  // there: what a mod sees of the stars must come from the same place.
  if (record) record->position = registry.position_of(id);
  return record;
}

bool DomainHost::set_domain_sky(std::string_view domain, const std::optional<DomainSkySpec>& sky) {
  if (sky) {
    // Every player who enters the domain is sent its sky whole.
    const wire::ServerMessage message = wire::widest_sky_message(*sky);
    // Checked before the registry is touched, so a sky too large to send is never stored.
    if (const size_t size = wire::encoded_server_message_size(message); size > kMessageByteBound) {
      (void)lua::defer_refusal(wire::oversize_text(message, size));
      return false;
    }
  }
  std::unique_lock lock(registry_->mutex);
  if (!registry_->registry.set_sky(std::string(domain), sky)) return false;
  changed_ = true;
  return true;
}

bool DomainHost::destroy_domain(std::string_view domain) {
  {
    std::shared_lock lock(registry_->mutex);
    if (!registry_->registry.instances().contains(std::string(domain))) return false;
  }
  changed_ = true;
  {
    // A second request before the tick acts finds the instance still registered and is queued
    // again.
    auto requests = destroy_requests_.lock();
    if (!requests.ok()) return false;
    (*requests)->emplace_back(domain);
  }
  std::lock_guard makers(makers_lock_);
  // Erasing the maker along with the decrement means a repeated request gives back only one place.
  if (auto maker = made_by_.find(domain); maker != made_by_.end()) {
    if (auto count = made_counts_.find(maker->second); count != made_counts_.end() && count->second > 0) {
      --count->second;
    }
    made_by_.erase(maker);
  }
  return true;
}

// Takes no lock itself: the caller must hold the registry's mutex. Instances whose template is
// gone are known through the orphans.
bool domain_is_known(const DomainRegistry& registry, std::string_view domain) {
  const std::string id(domain);
  if (registry.domains().contains(id) || registry.orphans().contains(id)) return true;
  auto i = registry.instances().find(id);
  return i != registry.instances().end() && registry.domains().contains(i->second);
}

bool DomainHost::domain_exists(std::string_view domain) {
  std::shared_lock lock(registry_->mutex);
  return domain_is_known(registry_->registry, domain);
}

std::vector<std::string> DomainHost::take_destroy_requests() {
  auto requests = destroy_requests_.lock();
  if (!requests.ok()) return {};
  // Leaves an empty queue behind, so each request is handed out once.
  return std::exchange(**requests, {});
}

}  // namespace varnok
