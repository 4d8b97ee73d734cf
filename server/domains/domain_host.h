// Domain instances made at run time from registered templates (one dungeon
// per party, say): `game.create_domain`, `game.destroy_domain` and
// `game.set_domain_sky` reach the shared domain registry through this host.
// The registry decides what a valid instance is; the host adds the locking,
// the failure log, the queue of destructions the tick carries out, and a flag
// raised on every change so that the tick knows to store the registry.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/panic.h"
#include "core/script/ports/domain_port.h"
#include "server/domains/shared_domains.h"
#include "server/host/mod_quotas.h"

namespace varnok {

// A registered domain or a live instance of one.
bool domain_is_known(const DomainRegistry& registry, std::string_view domain);

class DomainHost final : public script::DomainPort {
 public:
  // The makers the registry holds (read back with the world) count from the
  // start, so a restart gives no mod a fresh quota.
  explicit DomainHost(std::shared_ptr<SharedDomainRegistry> registry, uint64_t quota = host::kModDomainInstances);

  std::optional<std::string> create_instance(std::string_view template_id, std::string_view key) override;
  std::optional<std::string> create_instance_at(std::string_view template_id, std::string_view key,
                                                std::optional<DomainPosition> position) override;
  // A registered domain's record, or an instance's template's with the
  // instance's own position.
  std::optional<DomainSpec> domain_record(std::string_view domain) override;
  // A mod may keep `quota` of the instances it made, in this run or an
  // earlier one; destroying one gives its place back.
  Result<std::optional<std::string>, script::QuotaRefusal> create_instance_for(
      std::string_view mod_id, std::string_view template_id, std::string_view key,
      std::optional<DomainPosition> position) override;
  bool set_domain_sky(std::string_view domain, const std::optional<DomainSkySpec>& sky) override;
  // Only live instances; registered domains ("overworld" among them) and
  // instances whose template is gone are never destroyed here.
  bool destroy_domain(std::string_view domain) override;
  bool domain_exists(std::string_view domain) override;

  // The tick's side: the destructions asked for since the last take, in
  // request order, and whether anything changed the registry since then.
  std::vector<std::string> take_destroy_requests();
  bool take_changed() { return changed_.exchange(false); }
  // A write of the registry failed: the next one goes out anyway.
  void mark_changed() { changed_.store(true); }

 private:
  std::shared_ptr<SharedDomainRegistry> registry_;
  Guarded<std::vector<std::string>> destroy_requests_{"the domain destroy requests"};
  std::atomic<bool> changed_{false};
  uint64_t quota_;
  // Who made each live instance, and how many each mod keeps.
  std::mutex makers_lock_;
  std::map<std::string, std::string, std::less<>> made_by_;
  std::map<std::string, uint64_t, std::less<>> made_counts_;
};

}  // namespace varnok
