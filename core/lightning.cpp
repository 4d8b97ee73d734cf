/*
 * Holds a bolt's ends and look to fixed limits, then builds its segments and its brightness from
 * the ends, the seed and the tick count. bolt_path draws the trunk and then the branches from one
 * RngStream, so the number and order of draws are part of the result: a draw added, dropped or
 * moved changes the shape after it. flash_intensity seeds a stream of its own, so a change to the
 * flicker leaves the shape alone.
 */
#include "core/lightning.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/clamp.h"
#include "core/wire/limits.h"

namespace varnok {

namespace {

using Vec = std::array<float, 3>;

constexpr float kTiny = 0x1p-23f;

Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec scale(const Vec& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// a / |a|, or `fallback` when a is too short to have a direction.
Vec normalise_or(const Vec& a, const Vec& fallback) {
  const float l = length(a);
  // Written as a negated greater-than so that a NaN length also takes the fallback.
  if (!(l > kTiny)) return fallback;
  return {a[0] / l, a[1] / l, a[2] / l};
}
// Any vector not close to parallel with the unit vector d.
Vec guide_for(const Vec& d) { return std::fabs(d[1]) < 0.9f ? Vec{0, 1, 0} : Vec{1, 0, 0}; }

}  // namespace

LightningSpec LightningSpec::sanitize() const {
  LightningSpec out = *this;
  for (int axis = 0; axis < 3; ++axis) {
    double f = std::isfinite(from[axis]) ? from[axis] : 0.0;
    f = std::clamp(f, -kCoordinateLimit, kCoordinateLimit);
    // A non-finite end takes the start after clamping: a start of 1e9 with a NaN end gives 64096
    // for both.
    double t = std::isfinite(to[axis]) ? to[axis] : f;
    t = std::clamp(t, -kCoordinateLimit, kCoordinateLimit);
    out.from[axis] = f;
    out.to[axis] = t;
  }
  if (!wire::bolt_length_fits(out.from, out.to)) {
    const std::array<double, 3> d{out.to[0] - out.from[0], out.to[1] - out.from[1], out.to[2] - out.from[2]};
    // Hides the member of the same name, which is still the raw input.
    const std::array<double, 3> from = out.from;
    double scale = kMaxLength / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Cut to the limit, and a hair shorter until the shared measure agrees:
    // the cut end is rounded, and the wire check measures what was rounded.
    // The hair grows each time, so a few rounds always end it.
    for (double hair = 1e-15;; hair *= 2) {
      // Each round works from the start and the full difference again, so rounding doesn't pile up
      // in the end point. From 0 to 10000 along one axis, scale is 0.4096.
      for (int axis = 0; axis < 3; ++axis)
        out.to[axis] = std::clamp(from[axis] + d[axis] * scale, -kCoordinateLimit, kCoordinateLimit);
      if (wire::bolt_length_fits(out.from, out.to)) break;
      scale *= 1.0 - hair;
    }
  }
  for (int c = 0; c < 3; ++c) out.colour[c] = clamp_finite(colour[c], 0.0f, 2.0f, kDefaultColour[c]);
  out.width = clamp_finite(width, 0.0f, 8.0f, kDefaultWidth);
  out.branches = std::min(branches, kMaxBranches);
  out.ticks = ticks == 0 ? uint16_t{1} : std::min(ticks, kMaxTicks);
  out.radius = clamp_finite(radius, 0.0f, 1024.0f, kDefaultRadius);
  return out;
}

namespace lightning {

// Each level doubles the pieces, so six levels turn 2 points into 65, with a and b kept exactly. A
// piece takes two draws even when it has no length, so a call uses 2 x (2^levels - 1) of them: 126
// for the trunk, 30 for a branch.
std::vector<Vec> jagged_line(RngStream& rng, const Vec& a, const Vec& b, int levels) {
  std::vector<Vec> points{a, b};
  float amplitude = 0.15f;
  for (int level = 0; level < levels; ++level) {
    std::vector<Vec> next;
    next.reserve(points.size() * 2 - 1);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const Vec& p = points[i];
      const Vec& q = points[i + 1];
      next.push_back(p);
      const Vec pq = sub(q, p);
      const float l = length(pq);
      Vec u{1, 0, 0};
      Vec v{0, 0, 1};
      if (l > kTiny) {
        const Vec d{pq[0] / l, pq[1] / l, pq[2] / l};
        u = normalise_or(cross(d, guide_for(d)), Vec{1, 0, 0});
        v = cross(d, u);
      }
      // Separate statements fix which draw is which; C++ leaves open the order in which operands
      // of one expression are evaluated.
      const float r1 = rng.next_f32();
      const float r2 = rng.next_f32();
      const float ku = (2.0f * r1 - 1.0f);
      const float kv = (2.0f * r2 - 1.0f);
      Vec mid;
      for (int axis = 0; axis < 3; ++axis) {
        const float centre = (p[axis] + q[axis]) / 2.0f;
        mid[axis] = centre + u[axis] * ku * l * amplitude + v[axis] * kv * l * amplitude;
      }
      next.push_back(mid);
    }
    next.push_back(points.back());
    points = std::move(next);
    amplitude *= 0.9f;
  }
  return points;
}

std::vector<BoltSegment> bolt_path(const std::array<double, 3>& from, const std::array<double, 3>& to, uint64_t seed,
                                   uint8_t branches) {
  RngStream rng = RngStream::from_seed(seed);
  // Subtracted as doubles before narrowing: near 64000 a float can only step by 1/256 of a block.
  const Vec delta{static_cast<float>(to[0] - from[0]), static_cast<float>(to[1] - from[1]),
                  static_cast<float>(to[2] - from[2])};
  const std::vector<Vec> trunk = jagged_line(rng, Vec{0, 0, 0}, delta, kTrunkLevels);

  std::vector<BoltSegment> segments;
  segments.reserve(kTrunkSegments + kBranchSegments * std::min(branches, LightningSpec::kMaxBranches));
  for (size_t i = 0; i + 1 < trunk.size(); ++i) segments.push_back({trunk[i], trunk[i + 1], 1.0f});

  const float l = length(delta);
  if (!(l > kTiny)) return segments;
  const Vec dn{delta[0] / l, delta[1] / l, delta[2] / l};
  // Distances are measured along A; a falling bolt measures straight down, so
  // branches stop above the ground the bolt strikes.
  const bool falling = delta[1] < 0.0f;
  const Vec axis = falling ? Vec{0, -1, 0} : dn;
  const float extent = falling ? -delta[1] : l;
  const Vec p1 = normalise_or(cross(dn, guide_for(dn)), Vec{1, 0, 0});
  const Vec q = cross(dn, p1);
  const size_t last = trunk.size() - 1;

  // More than eight branches would overrun the bolt's fixed segment budget.
  const unsigned count = std::min(branches, LightningSpec::kMaxBranches);
  for (unsigned branch = 0; branch < count; ++branch) {
    const size_t index = std::min<size_t>(rng.below(36) + 10, last);
    // All four draws come before the room check, but a skipped branch makes none of jagged_line's
    // 30. Moving the check would therefore change every later branch.
    const float u1 = rng.next_f32();
    const float u2 = rng.next_f32();
    const float u3 = rng.next_f32();
    const float u4 = rng.next_f32();
    const Vec start = trunk[index];
    const float along = dot(axis, start);
    const float room = extent - along;
    if (!(room > 0.0f)) continue;
    const Vec side = normalise_or(add(scale(q, 2.0f * u4 - 1.0f), scale(p1, 2.0f * u3 - 1.0f)), p1);
    // The sideways part is 0.5 to 1.2 times the forward one, so a branch leaves the trunk's line
    // at about 27 to 50 degrees.
    const Vec heading = normalise_or(add(dn, scale(side, 0.5f + 0.70000005f * u2)), dn);
    const float reach = (0.35f + 0.15f * u1) * length(sub(delta, start));
    const Vec end = add(start, scale(heading, reach));
    std::vector<Vec> points = jagged_line(rng, start, end, kBranchLevels);
    // With extent 150 and a start 50 along, room is 100 and stop is 130; a point at 140 is pushed
    // back 10 along the axis. Points are moved, not dropped, so a branch keeps its 16 segments.
    const float stop = along + 0.8f * room;
    for (Vec& point : points) {
      const float excess = dot(axis, point) - stop;
      if (excess > 0.0f) point = sub(point, scale(axis, excess));
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const float width = (1.0f - (static_cast<float>(i) + 0.5f) / static_cast<float>(kBranchSegments)) * 0.5f;
      segments.push_back({points[i], points[i + 1], width});
    }
  }
  return segments;
}

float flash_intensity(uint64_t seed, uint16_t ticks, float t) {
  const auto life = static_cast<float>(ticks);
  // A bolt of no ticks has no life to show (and would divide by zero).
  if (std::isnan(t) || t >= life || ticks == 0) return 0.0f;
  constexpr uint64_t kFlickerSalt = 0x6C696768746E696Eull;  // "lightnin"
  RngStream rng = RngStream::from_seed(seed ^ kFlickerSalt);
  // The top bit picks 3 or 4 equal spans, and a dip sits near each inner boundary, which makes two
  // or three. For 8 ticks and 4 spans, spacing is 2, the centres are 2, 4 and 6, each shifted by
  // up to 0.4, and reach is 0.6. No dip touches t = 0, so a bolt starts at full brightness.
  const uint64_t dips_and_one = 3 + (rng.next_u64() >> 63);
  const float spacing = life / static_cast<float>(dips_and_one);
  const float reach = 0.3f * spacing;
  const float now = std::max(t, 0.0f);
  float m = 1.0f;
  for (uint64_t k = 1; k < dips_and_one; ++k) {
    // Drawn for each dip whatever t is, so the centres stay put from one call to the next.
    const float u = rng.next_f32();
    const float centre = static_cast<float>(k) * spacing + (2.0f * u - 1.0f) * 0.2f * spacing;
    const float off = std::fabs(now - centre);
    if (off < reach) m = std::min(m, off * 0.85f / reach + 0.15f);
  }
  return (1.0f - 0.4f * now / life) * m;
}

uint64_t unseeded_bolt_seed(uint64_t counter, const std::array<double, 3>& from, const std::array<double, 3>& to) {
  uint64_t h = splitmix64(counter);
  // Bits are mixed, not values, so 0.0 and -0.0 count as different. The chain also depends on
  // order: swapping the ends changes the seed.
  for (double c : from) h = splitmix64(h ^ std::bit_cast<uint64_t>(c));
  for (double c : to) h = splitmix64(h ^ std::bit_cast<uint64_t>(c));
  return h;
}

}  // namespace lightning

}  // namespace varnok
