/*
 * Derives a world's stars and its place in the universe from the seed, and picks the star best
 * aligned with a look. The two generators use differently named streams, so drawing more from one
 * leaves the other's results alone. The sighting turns the look once instead of turning each star,
 * then scans the list for the largest cosine.
 */
#include "core/stars.h"

#include <cmath>

#include "core/detgen/rng.h"
#include "core/table_sine.h"

namespace varnok {

namespace {

constexpr int64_t kWorldPositionRadius = 500'000'000'000'000;
// Half the radius above, so the fallback point stays inside the same ball.
constexpr int64_t kOffCentre = 250'000'000'000'000;

}  // namespace

std::vector<Star> generate_star_field(uint64_t seed) {
  RngStream stream = rng_stream(seed, 0, 0, 0, "sky:stars");
  std::vector<Star> stars;
  stars.reserve(kStarCount);
  for (uint32_t n = 0; n < kStarCount; ++n) {
    Star star;
    // The order of draws is part of the result: position, then brightness, then warmth. An added
    // or moved draw changes the catalogue for existing seeds.
    star.position = stream.point_in_ball(kStarFieldRadius);
    const float u1 = stream.next_f32();
    const float u2 = stream.next_f32();
    star.id = n + kFirstStarId;
    // Squaring favours dim stars: a draw of 0.5 becomes 0.25.
    star.brightness = u1 * u1;
    star.warmth = u2;
    stars.push_back(star);
  }
  return stars;
}

std::optional<StarSighting> star_in_view(std::span<const Star> stars, const std::array<int64_t, 3>& observer,
                                         const std::array<float, 3>& look, float time_of_day) {
  const float length_squared = look[0] * look[0] + look[1] * look[1] + look[2] * look[2];
  const float length = std::sqrt(length_squared);
  // The second test also catches finite components whose squares overflow a float, such as 1e20.
  if (length_squared == 0.0f || !std::isfinite(length)) return std::nullopt;
  const auto [c, s] = sun_direction(time_of_day);
  const float lx = look[0] / length;
  const float ly = look[1] / length;
  const float lz = look[2] / length;
  // A turn about the z axis: with c = 0 and s = 1, a look along x becomes one along y.
  const float x = c * lx - s * ly;
  const float y = c * ly + s * lx;
  const float z = lz;

  std::optional<StarSighting> best;
  for (const Star& star : stars) {
    double d[3];
    for (int axis = 0; axis < 3; ++axis) {
      // Wrapping rather than overflowing: an observer far outside the field
      // still gets an answer, never undefined behaviour.
      const auto difference = static_cast<int64_t>(static_cast<uint64_t>(star.position[axis]) -
                                                   static_cast<uint64_t>(observer[axis]));
      d[axis] = static_cast<double>(difference);
    }
    const double distance_squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // A star exactly at the observer has no direction, and dividing by its distance would give
    // NaN.
    if (!(distance_squared > 0.0)) continue;
    const double distance = std::sqrt(distance_squared);
    const auto ux = static_cast<float>(d[0] / distance);
    const auto uy = static_cast<float>(d[1] / distance);
    const auto uz = static_cast<float>(d[2] / distance);
    const float alignment = x * ux + y * uy + z * uz;
    if (!best || alignment > best->alignment) best = StarSighting{star.id, alignment};
  }
  return best;
}

std::array<int64_t, 3> world_position(uint64_t seed) {
  RngStream stream = rng_stream(seed, 0, 0, 0, "sky:world-position");
  std::array<int64_t, 3> p = stream.point_in_ball(kWorldPositionRadius);
  if (p == std::array<int64_t, 3>{0, 0, 0}) return {kOffCentre, 0, 0};
  return p;
}

}  // namespace varnok
