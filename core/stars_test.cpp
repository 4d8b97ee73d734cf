/*
 * Checks the star catalogue, the sighting of a star and the world's position. Most cases generate
 * a real field from a small fixed seed; the tie and the star underfoot use hand-placed stars.
 * Sightings at time 0.25 leave the look unturned, which lets a test aim straight at a known
 * position.
 */
#include "core/stars.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnok {
namespace {

TEST(StarField, HoldsNumberedStarsInsideTheField) {
  const std::vector<Star> stars = generate_star_field(42);
  ASSERT_EQ(stars.size(), 2048u);
  for (size_t i = 0; i < stars.size(); ++i) {
    const Star& s = stars[i];
    ASSERT_EQ(s.id, 16 + i);
    const double r = std::hypot(static_cast<double>(s.position[0]), static_cast<double>(s.position[1]),
                                static_cast<double>(s.position[2]));
    // The slack above 10^15 allows for rounding in the conversion to double and in hypot.
    EXPECT_LE(r, 1.0000001e15);
    EXPECT_TRUE(s.brightness >= 0.0f && s.brightness < 1.0f);
    EXPECT_TRUE(s.warmth >= 0.0f && s.warmth < 1.0f);
  }
  EXPECT_EQ(stars.back().id, 2063u);
}

TEST(StarField, FollowsFromTheSeedAlone) {
  EXPECT_EQ(generate_star_field(7), generate_star_field(7));
  EXPECT_NE(generate_star_field(7), generate_star_field(8));
}

TEST(StarInView, FindsTheStarLookedAt) {
  std::vector<Star> stars = generate_star_field(3);
  const std::array<int64_t, 3> observer{1000, -2000, 3000};
  const Star& target = stars[100];
  std::array<float, 3> look;
  // The difference is taken in integers first and only then rounded to float, which bends the
  // direction by far less than the tolerance below.
  for (int a = 0; a < 3; ++a) look[a] = static_cast<float>(target.position[a] - observer[a]);
  // At dawn the sky is not turned.
  auto seen = star_in_view(stars, observer, look, 0.25f);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->id, target.id);
  EXPECT_NEAR(seen->alignment, 1.0f, 1e-6);
  // A quarter day later the same look finds the star turned into that direction.
  auto later = star_in_view(stars, observer, look, 0.5f);
  ASSERT_TRUE(later.has_value());
  // Which star is found is left open; the turned look merely should not hit one dead on.
  EXPECT_LT(later->alignment, 1.0f);
}

TEST(StarInView, EarlierStarWinsATie) {
  // The stars at 100 and 200 blocks both normalise to (1, 0, 0), so distance plays no part and
  // list order decides. The star behind the observer comes first with alignment -1 and must be
  // displaced.
  std::vector<Star> stars(3);
  stars[0].position = {-100, 0, 0};
  stars[0].id = 16;
  stars[1].position = {100, 0, 0};
  stars[1].id = 17;
  stars[2].position = {200, 0, 0};
  stars[2].id = 18;
  auto seen = star_in_view(stars, {0, 0, 0}, {1.0f, 0.0f, 0.0f}, 0.25f);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->id, 17u);
  EXPECT_EQ(seen->alignment, 1.0f);
}

TEST(StarInView, NoneWithoutADirectionOrAStarAway) {
  const std::vector<Star> stars = generate_star_field(1);
  EXPECT_FALSE(star_in_view(stars, {0, 0, 0}, {0.0f, 0.0f, 0.0f}, 0.3f));
  // NaN and infinity both leave the length non-finite, so the look is refused before the scan.
  EXPECT_FALSE(star_in_view(stars, {0, 0, 0}, {NAN, 1.0f, 0.0f}, 0.3f));
  EXPECT_FALSE(star_in_view(stars, {0, 0, 0}, {INFINITY, 1.0f, 0.0f}, 0.3f));
  EXPECT_FALSE(star_in_view({}, {0, 0, 0}, {1.0f, 0.0f, 0.0f}, 0.3f));
  // Both stars sit on the observer, so the scan skips them and ends with no best star.
  std::vector<Star> on_top(2);
  on_top[0].position = on_top[1].position = {5, 6, 7};
  EXPECT_FALSE(star_in_view(on_top, {5, 6, 7}, {1.0f, 0.0f, 0.0f}, 0.3f));
}

TEST(StarInView, ObserverAtTheEdgeOfTheUniverseGetsAnAnswer) {
  const std::vector<Star> stars = generate_star_field(1);
  // Subtracting INT64_MIN from a positive coordinate exceeds the signed range; the difference
  // wraps to a large negative number, which still gives a direction.
  EXPECT_TRUE(star_in_view(stars, {INT64_MIN, INT64_MAX, 0}, {1.0f, 0.0f, 0.0f}, 0.3f).has_value());
}

TEST(WorldPosition, SameForTheSeedAndInsideTheBall) {
  // The seeds include both ends of the 64-bit range.
  for (uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
    const auto p = world_position(seed);
    EXPECT_EQ(p, world_position(seed));
    EXPECT_NE(p, (std::array<int64_t, 3>{0, 0, 0}));
    EXPECT_LE(std::hypot(static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])),
              5.000001e14);
  }
  EXPECT_NE(world_position(1), world_position(2));
}

}  // namespace
}  // namespace varnok
