/*
 * Brings weather and sky effect records into their allowed ranges. The clamp methods work on a
 * copy and repair each field separately, leaving the original untouched, whereas a cloud map is
 * either accepted whole or refused. Ease times are capped at a shared kMaxEaseTicks, and shares
 * are held to 0..1.
 */
#include "core/sky_effects.h"

#include <algorithm>
#include <cmath>

#include "core/clamp.h"

namespace varnok {

namespace {

// An absent value stays absent, and a non-finite one becomes absent instead of being given a
// number.
std::optional<float> unit_if_finite(std::optional<float> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0f, 1.0f);
}

float share(float value) { return clamp_finite(value, 0.0f, 1.0f, 0.0f); }

// A list holds one byte per cell; an empty one passes only where the caller allows it.
bool share_list_fits(const std::vector<uint8_t>& list, size_t cells, bool may_be_empty) {
  return list.size() == cells || (may_be_empty && list.empty());
}

}  // namespace

SkyModifier SkyModifier::clamp() const {
  SkyModifier out = *this;
  out.stars = unit_if_finite(stars);
  out.light_floor = unit_if_finite(light_floor);
  out.intensity = clamp_finite(intensity, 0.0f, 2.0f, 1.0f);
  for (float& c : out.sky) c = clamp_finite(c, 0.0f, 2.0f, 0.0f);
  out.sky_mix = clamp_finite(sky_mix, 0.0f, 1.0f, 0.0f);
  out.fog_distance = clamp_finite(fog_distance, 0.05f, 4.0f, 1.0f);
  out.saturation = clamp_finite(saturation, 0.0f, 4.0f, 1.0f);
  out.ease_ticks = std::min(ease_ticks, kMaxEaseTicks);
  return out;
}

Rainbow Rainbow::from_numbers(double intensity, double ease_ticks) {
  Rainbow out;
  // NaN is caught first because std::clamp would let it through, and converting NaN to an integer
  // is undefined. Negative times become 0 and infinity becomes the cap.
  out.ease_ticks = std::isnan(ease_ticks)
                       ? 0
                       : static_cast<uint32_t>(std::clamp(ease_ticks, 0.0, static_cast<double>(kMaxEaseTicks)));
  // A double beyond single precision becomes infinite here and so counts as none.
  out.intensity = clamp_finite(static_cast<float>(intensity), 0.0f, 1.0f, 0.0f);
  return out;
}

Precipitation Precipitation::clamp() const {
  Precipitation out = *this;
  // The look is clamped on a scratch copy whose domain, position, count and radius are blanked.
  // Only the fields listed below are copied back, so out.particle keeps those four exactly as they
  // came; a new appearance field needs its own line here.
  ParticleSpec appearance = particle;
  appearance.domain.clear();
  appearance.position = {};
  appearance.count = 0;
  appearance.radius = 0.0f;
  const ParticleSpec bounded = appearance.clamp();
  out.particle.colour = bounded.colour;
  out.particle.size = bounded.size;
  out.particle.lifetime = bounded.lifetime;
  out.particle.velocity = bounded.velocity;
  out.particle.spread = bounded.spread;
  out.particle.area = bounded.area;
  out.particle.gravity = bounded.gravity;
  out.particle.texture = bounded.texture;
  out.particle.collide = bounded.collide;
  out.rate = clamp_finite(rate, 0.0f, 4000.0f, 0.0f);
  out.above = clamp_finite(above, 0.0f, 64.0f, 16.0f);
  out.ease_ticks = std::min(ease_ticks, kMaxEaseTicks);
  return out;
}

CloudsSpec CloudsSpec::clamp() const {
  CloudsSpec out = *this;
  out.cover = share(cover);
  out.darkness = share(darkness);
  // A base has no range of its own, but a non-finite one is dropped as if none had been given.
  if (base && !std::isfinite(*base)) out.base.reset();
  out.ease_ticks = std::min(ease_ticks, kMaxEaseTicks);
  out.stratocumulus = share(stratocumulus);
  out.altocumulus = share(altocumulus);
  out.cumulonimbus = share(cumulonimbus);
  return out;
}

std::optional<CloudMapSpec> CloudMapSpec::validate(CloudMapSpec map) {
  // Widening before multiplying keeps the product from being computed in a narrower type. A size
  // of 4 calls for 16 bytes per list.
  const size_t cells = size_t{map.size} * map.size;
  const bool fits = std::isfinite(map.cell) && map.cell > 0.0f && std::isfinite(map.origin_x) &&
                    std::isfinite(map.origin_z) && map.size != 0 && map.size <= kMaxSize &&
                    share_list_fits(map.cover, cells, false) && share_list_fits(map.darkness, cells, false) &&
                    share_list_fits(map.stratocumulus, cells, true) && share_list_fits(map.altocumulus, cells, true) &&
                    share_list_fits(map.cumulonimbus, cells, true);
  if (!fits) return std::nullopt;
  return map;
}

uint8_t cloud_share_byte(double value) {
  if (!std::isfinite(value)) return 0;
  // Adding a half makes the cast below round to nearest: 0.5 gives 128. A value of 1 reaches
  // 255.5, which the second clamp brings back to 255.
  const double scaled = std::clamp(value, 0.0, 1.0) * 255.0 + 0.5;
  return static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

FlashSpec FlashSpec::clamp() const {
  FlashSpec out = *this;
  // A position may be any finite number; a bad axis becomes 0 without disturbing the other axes.
  for (double& axis : out.pos) {
    if (!std::isfinite(axis)) axis = 0.0;
  }
  out.intensity = clamp_finite(intensity, 0.0f, 4.0f, 1.0f);
  for (float& c : out.colour) c = clamp_finite(c, 0.0f, 2.0f, 1.0f);
  out.attack_ticks = std::min<uint32_t>(attack_ticks, 100);
  out.decay_ticks = std::min<uint32_t>(decay_ticks, 400);
  out.radius = clamp_finite(radius, 0.0f, 1024.0f, 256.0f);
  return out;
}

}  // namespace varnok
