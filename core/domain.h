// The server's domains: the separate spaces of a world ("overworld", the ones
// mods register, and instances made at run time from registered templates),
// with each one's position and sky.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/sky.h"

namespace varnok {

inline constexpr std::string_view kOverworld = "overworld";

// Where a domain sits in the universe, in blocks.
using DomainPosition = std::array<double, 3>;

enum class DomainKind : uint8_t { Voxel, Sparse };  // a sparse domain has no chunks

struct DomainSpec {
  std::optional<DomainPosition> position;  // none: wherever the overworld is
  double scale = 1.0;                      // carried, never interpreted
  DomainKind kind = DomainKind::Voxel;
  bool instanced = false;                  // the id names a template, not a domain

  friend bool operator==(const DomainSpec&, const DomainSpec&) = default;
};

struct DomainError {
  enum class Kind : uint8_t {
    AlreadyRegistered,
    AfterFreeze,
    Unusable,
    NotInstanced,
    TemplateNotDomain,
    NoSuchDomain,
    Occupied,
    NotCreated,
  };

  Kind kind = Kind::NoSuchDomain;
  std::string id{};      // Unusable: the key when the key is at fault
  std::string reason{};  // Unusable
  uint64_t count = 0;  // Occupied

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const DomainError&, const DomainError&) = default;
};

// Not locked: the server keeps it behind a reader-writer lock.
class DomainRegistry {
 public:
  // Holds "overworld" (no position, scale 1, voxel, not instanced).
  DomainRegistry();

  // Adds a domain or a template. (`register` itself is a C++ keyword.)
  Result<void, DomainError> register_domain(const std::string& id, DomainSpec spec);
  // Puts back the stored (instance id, template id) pairs; an instance whose
  // template is gone or no longer instanced becomes an orphan.
  void restore_instances(const std::vector<std::pair<std::string, std::string>>& stored);
  // Puts back a stored instance position; ignored for anything but an instance
  // or an orphan.
  void restore_position(const std::string& id, DomainPosition position);
  // Notes the mod that made an instance (or a stored orphan), kept with the
  // world so that what a mod keeps is counted across restarts; ignored for
  // anything else.
  void set_maker(const std::string& id, std::string mod_id);
  // From then on every registration is refused.
  void freeze() { frozen_ = true; }

  // The instance id "{template}/{key}". Making an existing instance again
  // changes nothing and gives the same id.
  Result<std::string, DomainError> create_instance(const std::string& template_id, const std::string& key,
                                                   std::optional<DomainPosition> position = std::nullopt);
  // Removes an instance with nothing inside, with its position and sky.
  Result<void, DomainError> destroy(const std::string& id, uint64_t things_inside);
  // Sets (or with none clears) a live domain's own sky; false, changing
  // nothing, when the id is not live.
  bool set_sky(const std::string& id, std::optional<DomainSkySpec> sky);

  // Live ids in byte order: domains that are not templates, instances, orphans.
  std::vector<std::string> live_ids() const;
  bool is_live(const std::string& id) const;
  // The spec that governs a usable domain: its own, or an instance's template's.
  std::optional<DomainSpec> spec_of(const std::string& id) const;
  std::optional<DomainPosition> position_of(const std::string& id) const;

  const std::map<std::string, DomainSpec>& domains() const { return domains_; }
  const std::map<std::string, std::string>& instances() const { return instances_; }
  const std::map<std::string, DomainPosition>& positions() const { return positions_; }
  const std::map<std::string, DomainSkySpec>& skies() const { return skies_; }
  uint64_t sky_version() const { return sky_version_; }
  const std::set<std::string>& orphans() const { return orphans_; }
  // Instance (or orphan) id -> the mod that made it; an instance stored
  // before makers were kept has none.
  const std::map<std::string, std::string>& makers() const { return makers_; }
  bool frozen() const { return frozen_; }

 private:
  std::map<std::string, DomainSpec> domains_;
  std::map<std::string, std::string> instances_;  // instance id -> template id
  std::map<std::string, DomainPosition> positions_;
  std::map<std::string, DomainSkySpec> skies_;
  uint64_t sky_version_ = 0;
  std::set<std::string> orphans_;
  std::map<std::string, std::string> makers_;
  bool frozen_ = false;
};

}  // namespace varnok
