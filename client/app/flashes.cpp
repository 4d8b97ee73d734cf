// Lightning flashes lighting the sky: each rises over its attack and fades
// over its decay, in ticks of 0.05 s, and is forgotten once both are over.
#include <algorithm>

#include "client/app/app.h"

namespace varnok::client {

FlashLight App::frame_flashes(float dt) {
  const float step = std::max(dt, 0.0f);
  std::vector<FlashEffect>& flashes = weather.flashes;
  for (FlashEffect& f : flashes) f.age += step;
  std::erase_if(flashes, [](const FlashEffect& f) {
    return !(f.age < static_cast<float>(uint64_t{f.fields.attack_ticks} + f.fields.decay_ticks) * kTickSeconds);
  });

  FlashLight light;
  float brightest = 0;
  for (const FlashEffect& f : flashes) {
    const float attack = static_cast<float>(f.fields.attack_ticks) * kTickSeconds;
    const float decay = static_cast<float>(f.fields.decay_ticks) * kTickSeconds;
    float level = 0;
    if (f.age < attack) {
      level = f.age / attack * f.fields.intensity;
    } else if (decay > 0) {
      level = std::max(0.0f, 1.0f - (f.age - attack) / decay) * f.fields.intensity;
    }
    if (!(level > 0)) continue;
    light.sum += level;
    // The earlier of two equal flashes keeps the colour.
    if (level > brightest) {
      brightest = level;
      light.colour = f.fields.colour;
    }
  }
  return light;
}

}  // namespace varnok::client
