// The skies mods registered at start-up, and the choice of a domain's sky: a
// sky set on the live domain wins, then one registered for the domain (or for
// an instance's template), then the sky registered without a domain.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain.h"
#include "core/sky.h"
#include "core/wire/server_message.h"

namespace varnok {

// The radius, in blocks, of the ball from which a domain without a position of
// its own draws its place: a seed-derived point that is never the centre.
inline constexpr int64_t kSkyPositionRadius = 500000000000000;
inline constexpr std::string_view kSkyPositionLabel = "sky:world-position";

struct RegisteredSky {
  std::vector<SkyKeyframe> keyframes;
  float start_time = SkySpec::kDefaultStartTime;
  std::array<float, 3> cave_fog = SkySpec::kDefaultCaveFog;
};

class SkyTable {
 public:
  // From the registered skies in registration order. The world's day length
  // is that of the last sky without a domain, else that of the first sky.
  static SkyTable build(std::span<const SkySpec> skies);

  const RegisteredSky* get(std::string_view domain) const;
  wire::ServerMessage::Sky keyframes_for(std::string_view domain, std::array<int64_t, 3> world_position,
                                         const DomainSkySpec* domain_sky) const;

  uint32_t day_length_ticks() const { return day_length_ticks_; }
  const std::optional<RegisteredSky>& default_sky() const { return default_sky_; }

 private:
  std::optional<RegisteredSky> default_sky_;
  std::map<std::string, RegisteredSky, std::less<>> by_domain_;
  uint32_t day_length_ticks_ = 0;
};

// The place in the universe of every domain that has none of its own.
std::array<int64_t, 3> seed_sky_position(uint64_t world_seed);
// A drawn place, moved off the centre when it landed exactly on it.
std::array<int64_t, 3> off_centre(std::array<int64_t, 3> drawn);

}  // namespace varnok
