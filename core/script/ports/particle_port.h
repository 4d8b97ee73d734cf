#pragma once

#include <cstdint>

#include "core/script/ports/records.h"

namespace varnok::script {

class ParticlePort {
 public:
  virtual ~ParticlePort() = default;

  // The clamped burst; how many players it was queued for.
  virtual uint32_t emit_particles(const ParticleSpec& burst) = 0;
  // How many players the badge was queued for.
  virtual uint32_t show_over(const BadgeSpec& badge) = 0;
};

}  // namespace varnok::script
