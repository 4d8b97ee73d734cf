/*
 * Checks the pushes between overlapping bodies, first on small lists with expected values worked
 * out by hand, then on large random crowds. For the crowds, `every_pair` serves as the reference:
 * it applies the pair rule to each pair in list order and limits the totals at the end. Float sums
 * depend on the order of their terms, so the reference must keep the same arithmetic and order as
 * the code under test for the results to agree bit for bit.
 */
#include "core/phys/separate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/detgen/rng.h"

namespace varnok {
namespace {

// Two of these overlap when their centres are less than 1.8 * 0.9 = 1.62 cells apart. The defaults
// share one y and z, so a case that gives only x tests that axis alone.
PushBody player(float x, float y = 10, float z = 10, ChunkPos chunk = {}) {
  return PushBody{chunk, {x, y, z}, 5.4f, 1.8f, true};
}

TEST(SeparateBodies, PairsPushedByTheirOverlap) {
  const float s = (1.62f - 1.0f) / 1.62f * 0.05f;  // two 1.8-wide players 1 cell apart
  struct Case {
    const char* name;
    std::vector<PushBody> bodies;
    std::vector<float> push_x;  // expected x push per body; z and y stay 0
  };
  PushBody wall = player(11);
  wall.pushable = false;
  PushBody pillar = player(10);
  pillar.pushable = false;
  // Touching is not overlapping. Feet at 15.4 just meet the top of a body standing at 10 (10 +
  // 5.4), and feet at 4.6 put the top at 10. Across the chunk face the gap is 0.5 + 48 - 47.5 = 1
  // cell, hence the same push as within one chunk. An unpushable body still pushes its neighbour.
  const std::vector<Case> cases = {
      {"one cell apart", {player(10), player(11)}, {-s, s}},
      {"order decides the direction", {player(11), player(10)}, {s, -s}},
      {"across a chunk face", {player(47.5f), player(0.5f, 10, 10, {1, 0, 0})}, {-s, s}},
      {"exactly the overlap distance apart", {player(10), player(11.62f)}, {0, 0}},
      {"far apart", {player(10), player(20)}, {0, 0}},
      {"standing on the other's head", {player(10), player(10.5f, 15.4f)}, {0, 0}},
      {"just below the other's feet", {player(10), player(10.5f, 4.6f)}, {0, 0}},
      {"next to an unpushable body", {player(10), wall}, {-s, 0}},
      {"two unpushable bodies", {pillar, wall}, {0, 0}},
      {"coincident bodies part along x", {player(10), player(10)}, {-0.05f, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pushes = separate_bodies(c.bodies);
    ASSERT_EQ(pushes.size(), c.bodies.size());
    for (size_t i = 0; i < pushes.size(); ++i) {
      EXPECT_FLOAT_EQ(pushes[i][0], c.push_x[i]) << "body " << i;
      EXPECT_EQ(pushes[i][1], 0.0f);
      EXPECT_FLOAT_EQ(pushes[i][2], 0.0f);
    }
  }
  // Ties the formula to a number: 0.62 / 1.62 * 0.05 is about 0.01914.
  EXPECT_NEAR(s, 0.01914f, 1e-5f);
}

TEST(SeparateBodies, PushFollowsTheDirectionBetweenCentres) {
  // 0.6 on x and 0.8 on z: distance 1, direction (0.6, 0.8).
  const auto pushes = separate_bodies(std::vector<PushBody>{player(10, 10, 10), player(10.6f, 10, 10.8f)});
  const float s = (1.62f - 1.0f) / 1.62f * 0.05f;
  EXPECT_NEAR(pushes[0][0], -0.6f * s, 1e-6f);
  EXPECT_NEAR(pushes[0][2], -0.8f * s, 1e-6f);
  EXPECT_NEAR(pushes[1][0], 0.6f * s, 1e-6f);
  EXPECT_NEAR(pushes[1][2], 0.8f * s, 1e-6f);
}

TEST(SeparateBodies, CrowdedBodyIsHeldToTheTotalLimit) {
  // Eight neighbours on top of one side: 8 × 0.05 would be 0.4 cells.
  std::vector<PushBody> bodies{player(10)};
  // Being unpushable, the neighbours do not affect one another. Each gives the first body about
  // 0.0497 towards -x, nearly 0.4 in all, and scaling the sum down to 0.12 keeps its direction.
  for (int i = 0; i < 8; ++i) {
    PushBody b = player(10.01f);
    b.pushable = false;
    bodies.push_back(b);
  }
  const auto pushes = separate_bodies(bodies);
  EXPECT_NEAR(std::hypot(pushes[0][0], pushes[0][2]), 0.12f, 1e-6f);
  EXPECT_LT(pushes[0][0], 0);
}

TEST(SeparateBodies, EmptyAndUnreadableInput) {
  EXPECT_TRUE(separate_bodies({}).empty());
  // A NaN position overlaps nothing vertically and must not poison a push.
  const auto pushes = separate_bodies(std::vector<PushBody>{player(10), player(10, NAN)});
  // Comparisons with NaN are false, so the height test rejects the pair before any push is added.
  EXPECT_EQ(pushes[0][0], 0.0f);
  EXPECT_EQ(pushes[1][0], 0.0f);
}

// Every pair tried in turn, as plainly as the rule reads.
std::vector<std::array<float, 3>> every_pair(const std::vector<PushBody>& bodies) {
  std::vector<std::array<float, 3>> pushes(bodies.size(), std::array<float, 3>{0, 0, 0});
  for (size_t i = 0; i < bodies.size(); ++i) {
    for (size_t j = i + 1; j < bodies.size(); ++j) {
      const PushBody& a = bodies[i];
      const PushBody& b = bodies[j];
      if (!a.pushable && !b.pushable) continue;
      // Subtracted in 64 bits because the crowds below mix a chunk x at the top of the 32-bit
      // range with one of -1, whose difference would overflow an int32_t.
      const auto gap = [](int32_t to, int32_t from) {
        return static_cast<float>((static_cast<int64_t>(to) - from) * 48);
      };
      const float r = (a.width + b.width) / 2 * 0.9f;
      const float dx =
          (a.chunk.x == b.chunk.x ? b.position[0] : b.position[0] + gap(b.chunk.x, a.chunk.x)) - a.position[0];
      const float dz =
          (a.chunk.z == b.chunk.z ? b.position[2] : b.position[2] + gap(b.chunk.z, a.chunk.z)) - a.position[2];
      const float by = a.chunk.y == b.chunk.y ? b.position[1] : b.position[1] + gap(b.chunk.y, a.chunk.y);
      float d = std::sqrt(dx * dx + dz * dz);
      float nx = 1, nz = 0;
      if (d > 1.0f / 8388608) {
        nx = dx / d;
        nz = dz / d;
      } else {
        // A NaN distance lands here too, as it fails the comparison above. A body with a NaN x is
        // therefore treated as coincident and, where heights overlap and both widths are ordinary,
        // pushed along x at the full 0.05.
        d = 0;
      }
      // Written so that a NaN in a width or height rejects the pair.
      if (!(d < r && by < a.position[1] + a.height && a.position[1] < by + b.height)) continue;
      const float s = std::min(0.05f, (r - d) / r * 0.05f);
      if (a.pushable) {
        pushes[i][0] -= nx * s;
        pushes[i][2] -= nz * s;
      }
      if (b.pushable) {
        pushes[j][0] += nx * s;
        pushes[j][2] += nz * s;
      }
    }
  }
  // The limit is applied only after all pairs are summed; limiting along the way would make the
  // result depend on which neighbours came first.
  for (auto& p : pushes) {
    const float len = std::sqrt(p[0] * p[0] + p[2] * p[2]);
    if (len > 0.12f) {
      p[0] *= 0.12f / len;
      p[2] *= 0.12f / len;
    }
  }
  return pushes;
}

TEST(SeparateBodies, ManyBodiesGiveExactlyThePushesOfEveryPair) {
  // Large lists are searched through buckets; the pushes must come out bit
  // for bit as if every pair had been tried in list order.
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    RngStream rng = rng_stream(seed, 0, 0, 0, "crowd");
    // A multiple of 2^-20 from 0 up to but not including 1, which a float holds exactly.
    const auto unit = [&rng] { return static_cast<float>(rng.below(1 << 20)) / (1 << 20); };
    std::vector<PushBody> bodies;
    // Lists of 40 to 439 bodies. Those of 48 or more go through the buckets; shorter ones are
    // tried pair by pair.
    const size_t n = 40 + rng.below(400);
    for (size_t i = 0; i < n; ++i) {
      PushBody b;
      const uint64_t kind = rng.below(20);
      // Chunks round the origin; bodies near faces see neighbours across them.
      b.chunk = {static_cast<int32_t>(rng.below(3)) - 1, static_cast<int32_t>(rng.below(2)),
                 static_cast<int32_t>(rng.below(3)) - 1};
      b.position = {unit() * 48, unit() * 48, unit() * 48};
      // About three bodies in ten gather at x 44 to 48 and z 0 to 2 of their chunk, against its
      // corner, so many partners lie in another chunk and often in a neighbouring bucket.
      if (kind < 6) b.position = {46 + unit() * 4 - 2, 10, 1 + unit() * 2 - 1};          // a crowd at a chunk corner
      // Copies the body just before, chunk included, so the two meet at distance zero and take the
      // fixed direction along x.
      if (kind == 6) b.position = bodies.empty() ? b.position : bodies.back().position;  // coincident
      if (kind == 6 && !bodies.empty()) b.chunk = bodies.back().chunk;
      b.width = kind == 7 ? 90.0f : 0.5f + unit() * 3;  // some wider than any bucket
      b.height = 1 + unit() * 6;
      b.pushable = rng.below(8) != 0;
      // The NaN, the infinity, both far-out values and the NaN width below each keep a body out of
      // the buckets, as does the width of 90 above. Such bodies are tried against all others, and
      // their pushes have to be summed in list order along with the bucketed ones.
      if (kind == 8) b.position[0] = NAN;
      if (kind == 9) b.position[2] = std::numeric_limits<float>::infinity();
      if (kind == 10) b.chunk.x = std::numeric_limits<int32_t>::max();  // far out
      if (kind == 11) b.position[0] = 3e6f;                             // far out inside its chunk
      if (kind == 12) b.width = NAN;
      bodies.push_back(b);
    }
    const auto expected = every_pair(bodies);
    const auto pushes = separate_bodies(bodies);
    ASSERT_EQ(pushes.size(), expected.size());
    size_t pushed = 0;
    for (size_t i = 0; i < n; ++i) {
      // Compared as bits: NaN pushes (from NaN positions) must match too.
      EXPECT_EQ(std::bit_cast<uint32_t>(pushes[i][0]), std::bit_cast<uint32_t>(expected[i][0])) << seed << " " << i;
      EXPECT_EQ(std::bit_cast<uint32_t>(pushes[i][2]), std::bit_cast<uint32_t>(expected[i][2])) << seed << " " << i;
      // Counts the bodies that were moved at all. Without the check after the loop, a crowd too
      // sparse to overlap would pass by comparing zeros with zeros.
      pushed += expected[i][0] != 0 || expected[i][2] != 0;
    }
    EXPECT_GT(pushed, n / 8) << seed;
  }
}

}  // namespace
}  // namespace varnok
