/*
 * Indexes the registered skies once, then answers sky requests from that index without changing
 * it. The build step settles the one day length shared by all messages that carry a sky, while the
 * message step picks the keyframes and cave fog. The seed functions give the same place for the
 * same seed.
 */
#include "server/state/sky_table.h"

#include "core/detgen/rng.h"

namespace varnok {

SkyTable SkyTable::build(std::span<const SkySpec> skies) {
  SkyTable t;
  for (const SkySpec& s : skies) {
    RegisteredSky sky{s.keyframes, s.start_time, s.cave_fog};
    // Zero means no day length has been taken yet, so a domain's sky sets it only while none is
    // known. Days of 100 for a domain, 200 and 300 without one, then 400 for a domain leave 300.
    if (s.domain && t.day_length_ticks_ != 0) {
      t.by_domain_.insert_or_assign(*s.domain, std::move(sky));
      continue;
    }
    t.day_length_ticks_ = s.day_length_ticks;
    if (s.domain) {
      t.by_domain_.insert_or_assign(*s.domain, std::move(sky));
    } else {
      t.default_sky_ = std::move(sky);
    }
  }
  return t;
}

const RegisteredSky* SkyTable::get(std::string_view domain) const {
  if (auto it = by_domain_.find(domain); it != by_domain_.end()) return &it->second;
  // The cut is at the first slash, so "cave/deep" tries "cave" before the default.
  if (auto slash = domain.find('/'); slash != std::string_view::npos) {
    if (auto it = by_domain_.find(domain.substr(0, slash)); it != by_domain_.end()) return &it->second;
  }
  return default_sky_ ? &*default_sky_ : nullptr;
}

wire::ServerMessage::Sky SkyTable::keyframes_for(std::string_view domain, std::array<int64_t, 3> world_position,
                                                 const DomainSkySpec* domain_sky) const {
  wire::ServerMessage::Sky m;
  m.world_position = world_position;
  if (domain_sky != nullptr) {
    m.day_length = day_length_ticks_;
    m.keyframes = domain_sky->keyframes;
    m.cave_fog = domain_sky->cave_fog;
  } else if (const RegisteredSky* sky = get(domain)) {
    m.day_length = day_length_ticks_;
    m.keyframes = sky->keyframes;
    m.cave_fog = sky->cave_fog;
  } else {
    m.day_length = 0;
    m.cave_fog = SkySpec::kDefaultCaveFog;
  }
  return m;
}

std::array<int64_t, 3> seed_sky_position(uint64_t world_seed) {
  RngStream stream = rng_stream(world_seed, 0, 0, 0, kSkyPositionLabel);
  return off_centre(stream.point_in_ball(kSkyPositionRadius));
}

std::array<int64_t, 3> off_centre(std::array<int64_t, 3> drawn) {
  if (drawn == std::array<int64_t, 3>{0, 0, 0}) return {kSkyPositionRadius / 2, 0, 0};
  return drawn;
}

}  // namespace varnok
