#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain.h"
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
