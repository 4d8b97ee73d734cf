/*
 * Eases the weather one player sees and applies the server's weather messages to it. A new target
 * first samples what is shown, makes that the start, and then resets the elapsed time and sets a
 * duration from ticks. Weather::advance adds frame time to every ease, while the shown and sample
 * functions work out the current value without changing anything. The sampling has to come before
 * the old ends are overwritten, or the picture would jump. Flashes and bolts do not ease; they are
 * collected in lists of limited length.
 */
#include "client/app/weather.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "client/app/app.h"
#include "core/lightning.h"

namespace varnok::client {

namespace {

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// A duration of 0 is never easing, so callers can divide by it after this check. At elapsed ==
// duration the ease is over and the exact target is shown.
bool easing(float elapsed, float duration) { return duration > 0 && elapsed < duration; }

// Turns a share of 0..1 into a rounded byte: 0.5 gives 128. A value that is not finite becomes 0
// first, since converting NaN to an integer is undefined.
uint8_t grid_byte(float v) {
  const float scaled = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f + 0.5f;
  return static_cast<uint8_t>(std::clamp(static_cast<int>(scaled), 0, 255));
}

// Bytes past the end of either layer count as 0, so a short layer is still blended over all cells.
// From 200 to 0 at t = 0.5 the sum is 100.5, stored as 100. Two empty layers stay empty.
std::vector<uint8_t> blend_bytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t cells,
                                 float t) {
  if ((a.empty() && b.empty()) || cells == 0) return {};
  std::vector<uint8_t> out(cells);
  for (size_t i = 0; i < cells; ++i) {
    const float x = i < a.size() ? a[i] : 0;
    const float y = i < b.size() ? b[i] : 0;
    const float v = (y - x) * t + x + 0.5f;
    out[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
  return out;
}

}  // namespace

wire::SkyModifierState SkyBlend::plain() {
  wire::SkyModifierState s;
  s.intensity = 1;
  s.sky = {0, 0, 0};
  s.sky_mix = 0;
  s.fog_distance = 1;
  s.saturation = 1;
  return s;
}

wire::SkyModifierState SkyBlend::shown() const {
  if (!easing(elapsed, duration)) return to;
  const float t = elapsed / duration;
  // Starting from a copy of the target makes the fields not eased below switch at once.
  wire::SkyModifierState s = to;
  s.intensity = lerp(from.intensity, to.intensity, t);
  for (int i = 0; i < 3; ++i) s.sky[i] = lerp(from.sky[i], to.sky[i], t);
  s.sky_mix = lerp(from.sky_mix, to.sky_mix, t);
  s.fog_distance = lerp(from.fog_distance, to.fog_distance, t);
  s.saturation = lerp(from.saturation, to.saturation, t);
  return s;
}

float SkyBlend::retarget(const std::optional<wire::SkyModifierState>& target) {
  wire::SkyModifierState now = shown();
  // The interrupted target's stars and floor, not eased.
  now.stars = to.stars;
  now.light_floor = to.light_floor;
  now.ease_ticks = to.ease_ticks;
  // With no target the replaced modifier's ticks are used again: 400 ticks in give 20 s out. They
  // have to be read before `to` is overwritten.
  const uint32_t ease = target ? target->ease_ticks : to.ease_ticks;
  from = now;
  to = target.value_or(plain());
  elapsed = 0;
  duration = static_cast<float>(ease) * kTickSeconds;
  return duration;
}

wire::CloudState CloudBlend::shown() const {
  if (!easing(elapsed, duration)) return target.value_or(wire::CloudState{});
  const float t = std::clamp(elapsed / duration, 0.0f, 1.0f);
  wire::CloudState s;
  s.cover = lerp(from.cover, to.cover, t);
  s.darkness = lerp(from.darkness, to.darkness, t);
  s.stratocumulus = lerp(from.stratocumulus, to.stratocumulus, t);
  s.altocumulus = lerp(from.altocumulus, to.altocumulus, t);
  s.cumulonimbus = lerp(from.cumulonimbus, to.cumulonimbus, t);
  // If either end has no base there is nothing to ease between, so the target's base, or its
  // absence, applies at once.
  s.base = from.base && to.base ? std::optional<float>(lerp(*from.base, *to.base, t)) : to.base;
  s.ease_ticks = to.ease_ticks;
  return s;
}

float CloudBlend::retarget(const std::optional<wire::CloudState>& next) {
  wire::CloudState now = shown();
  now.ease_ticks = to.ease_ticks;
  const uint32_t ease = next ? next->ease_ticks : to.ease_ticks;
  from = now;
  to = next.value_or(wire::CloudState{});
  // Kept beside `to` because `to` turns "no clouds" into a default state, while `target` still
  // tells the two apart.
  target = next;
  elapsed = 0;
  duration = static_cast<float>(ease) * kTickSeconds;
  return duration;
}

// Cells are paired by index, so the result makes sense only for grids with the same frame;
// CloudMapEase::sample checks that before calling.
wire::CloudGrid blend_grids(const wire::CloudGrid& a, const wire::CloudGrid& b, float t) {
  wire::CloudGrid out;
  out.origin_x = b.origin_x;
  out.origin_z = b.origin_z;
  out.cell = b.cell;
  out.size = b.size;
  const size_t cells = size_t{b.size} * b.size;
  out.cover = blend_bytes(a.cover, b.cover, cells, t);
  out.darkness = blend_bytes(a.darkness, b.darkness, cells, t);
  out.stratocumulus = blend_bytes(a.stratocumulus, b.stratocumulus, cells, t);
  out.altocumulus = blend_bytes(a.altocumulus, b.altocumulus, cells, t);
  out.cumulonimbus = blend_bytes(a.cumulonimbus, b.cumulonimbus, cells, t);
  return out;
}

// Fills all five layers, even with zeros, to stand in for the missing end when a grid fades in or
// out.
wire::CloudGrid uniform_grid(const wire::CloudGrid& grid, const wire::CloudState& clouds) {
  wire::CloudGrid out;
  out.origin_x = grid.origin_x;
  out.origin_z = grid.origin_z;
  out.cell = grid.cell;
  out.size = grid.size;
  const size_t cells = size_t{grid.size} * grid.size;
  out.cover.assign(cells, grid_byte(clouds.cover));
  out.darkness.assign(cells, grid_byte(clouds.darkness));
  out.stratocumulus.assign(cells, grid_byte(clouds.stratocumulus));
  out.altocumulus.assign(cells, grid_byte(clouds.altocumulus));
  out.cumulonimbus.assign(cells, grid_byte(clouds.cumulonimbus));
  return out;
}

SharedCloudGrid CloudMapEase::sample(const wire::CloudState& plain) const {
  // Hands out the stored pointer itself, possibly null, so a settled map is the same object on
  // every call.
  if (!easing(elapsed, duration)) return to;
  const float t = std::clamp(elapsed / duration, 0.0f, 1.0f);
  if (from && to) {
    const bool same_frame = from->size == to->size && from->origin_x == to->origin_x &&
                            from->origin_z == to->origin_z && from->cell == to->cell;
    // Cells of different frames cover different places, so the new grid is shown at once.
    if (!same_frame) return to;
    return std::make_shared<const wire::CloudGrid>(blend_grids(*from, *to, t));
  }
  // Fading out heads for the state passed to this call, while fading in below starts from the
  // state saved by start.
  if (from) return std::make_shared<const wire::CloudGrid>(blend_grids(*from, uniform_grid(*from, plain), t));
  if (to) return std::make_shared<const wire::CloudGrid>(blend_grids(uniform_grid(*to, uniform), *to, t));
  return nullptr;
}

void CloudMapEase::start(SharedCloudGrid target, uint32_t ease_ticks, const wire::CloudState& current) {
  // Sampled first, while the old `from`, `to`, `uniform` and times are still in place.
  from = sample(current);
  uniform = current;
  to = std::move(target);
  elapsed = 0;
  duration = static_cast<float>(ease_ticks) * kTickSeconds;
}

float Ease::shown() const {
  if (!easing(elapsed, duration)) return target;
  return lerp(start, target, elapsed / duration);
}

void Weather::advance(float seconds) {
  // A negative frame time counts as 0, so no ease runs backwards.
  const float dt = std::max(seconds, 0.0f);
  modifier.elapsed += dt;
  clouds.elapsed += dt;
  cloud_map.elapsed += dt;
  precipitation.rate.elapsed += dt;
  rainbow.intensity.elapsed += dt;
}

float wrap_day_fraction(float value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign: -0.25 stays -0.25 and becomes 0.75 by the step below.
  float f = std::fmod(value, 1.0f);
  if (f < 0) f += 1.0f;
  // A tiny negative value wraps to exactly 1.
  return f >= 1.0f ? 0.0f : f;
}

void App::on_sky(wire::ServerMessage::Sky sky) {
  // The stars are uploaded again only when the position changes. The stored position starts at
  // zero, so a first sky at the origin uploads nothing.
  if (sky.world_position != weather.universe_position) {
    weather.universe_position = sky.world_position;
    renderer_.upload_stars(sky.world_position);
  }
  this->sky = render::Sky::create(sky.day_length, sky.keyframes, sky.world_position)
                  .with_cave_fog({sky.cave_fog[0], sky.cave_fog[1], sky.cave_fog[2]});
  // Moved last, because the lines above still read the message.
  weather.sky = std::move(sky);
}

void App::on_time_of_day(float fraction) {
  // The player's own winding of the sky holds until the server allows it no more.
  if (prediction.sky_wound) return;
  weather.day_fraction = wrap_day_fraction(fraction);
}

// The grid brings no ease time of its own and takes the one of the latest cloud state, so a cloud
// state applied before its grid sets how long the grid fades.
void App::on_cloud_map(std::shared_ptr<const wire::CloudGrid> grid) {
  // The grid eases against the plain state the clouds are heading for.
  weather.cloud_map.start(std::move(grid), weather.clouds.to.ease_ticks,
                          weather.clouds.target.value_or(wire::CloudState{}));
}

void App::on_precipitation(const std::optional<wire::PrecipitationEmitter>& emitter) {
  PrecipitationState& p = weather.precipitation;
  // Read before the emitter is replaced; a message without an emitter fades the rate to 0 over
  // these ticks.
  const uint32_t old_ease = p.emitter ? p.emitter->ease_ticks : 0;
  p.rate.start = p.rate.shown();
  p.rate.target = emitter ? emitter->rate : 0.0f;
  uint32_t ease = old_ease;
  if (emitter) {
    p.emitter = *emitter;
    ease = emitter->ease_ticks;
  }
  p.rate.elapsed = 0;
  p.rate.duration = static_cast<float>(ease) * kTickSeconds;
}

void App::on_rainbow(std::optional<wire::RainbowState> rainbow) {
  RainbowShown& r = weather.rainbow;
  if (rainbow) {
    rainbow->intensity = std::isfinite(rainbow->intensity) ? std::clamp(rainbow->intensity, 0.0f, 1.0f) : 0.0f;
    // 2400 ticks are 120 s, the longest fade a rainbow can have.
    rainbow->ease_ticks = std::min<uint32_t>(rainbow->ease_ticks, 2400);
    // Remembered apart from the message, so that a later "none" fades out over the same time.
    r.ease_ticks = rainbow->ease_ticks;
  }
  r.intensity.start = r.intensity.shown();
  r.intensity.target = rainbow ? rainbow->intensity : 0.0f;
  r.intensity.elapsed = 0;
  r.intensity.duration = static_cast<float>(r.ease_ticks) * kTickSeconds;
  // Stored after the limits above, so it holds the clamped values.
  r.received = rainbow;
}

void App::on_flash(const wire::ServerMessage::Flash& flash) {
  if (weather.flashes.size() >= Weather::kMaxFlashes) return;
  weather.flashes.push_back(FlashEffect{flash, 0});
}

void App::on_lightning(const wire::LightningBolt& bolt) {
  // A storm script cannot grow the frame's work: the seventeenth bolt costs nothing.
  if (bolts.size() >= Weather::kMaxBolts) return;
  // The path is worked out once, on arrival, and kept with the bolt.
  bolts.push_back(Bolt{bolt, lightning::bolt_path(bolt.from, bolt.to, bolt.seed, bolt.branches), 0});
}

}  // namespace varnok::client
