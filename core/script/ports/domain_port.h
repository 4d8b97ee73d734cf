#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain.h"
#include "core/error.h"
#include "core/script/ports/quota.h"
#include "core/sky.h"

namespace varnok::script {

class DomainPort {
 public:
  virtual ~DomainPort() = default;

  // The instance's name ("template/key"); none when the template is not an
  // instanced one or the key is refused.
  virtual std::optional<std::string> create_instance(std::string_view template_id, std::string_view key) = 0;
  virtual std::optional<std::string> create_instance_at(std::string_view template_id, std::string_view key,
                                                        std::optional<DomainPosition> position) = 0;
  // `create_instance_at` for a mod, refused when the instance is new and the
  // mod already keeps its most instances.
  virtual Result<std::optional<std::string>, QuotaRefusal> create_instance_for(
      std::string_view mod_id, std::string_view template_id, std::string_view key,
      std::optional<DomainPosition> position) {
    (void)mod_id;
    return create_instance_at(template_id, key, position);
  }
  // The registered domain the name, or the one alias it stands for, names.
  virtual std::optional<DomainSpec> domain_record(std::string_view domain) = 0;
  // None clears the domain's own sky. Whether the domain exists and its sky
  // was set or cleared.
  virtual bool set_domain_sky(std::string_view domain, const std::optional<DomainSkySpec>& sky) = 0;
  // Whether a live instance of that name was queued for removal.
  virtual bool destroy_domain(std::string_view domain) = 0;
  // Whether a registered domain or a live instance bears the name.
  virtual bool domain_exists(std::string_view domain) = 0;
};

}  // namespace varnok::script
