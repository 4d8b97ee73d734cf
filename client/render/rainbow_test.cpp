#include "client/render/rainbow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnok::client::render::rainbow {
namespace {

// The way the light travels from a sun `degrees` above the horizon, due +x.
std::array<float, 3> sun_up(float degrees) {
  const float r = degrees / 57.29578f;
  return {-std::cos(r), -std::sin(r), 0};
}

TEST(Rainbow, StrengthFollowsTheSunsElevation) {
  const Uniform at20 = Uniform::for_sky(1, sun_up(20));
  EXPECT_NEAR(at20.rainbow[3], 0.25f, 1e-6);
  EXPECT_NEAR(at20.light[0], 0.1f, 1e-6);
  EXPECT_EQ(at20.bands, (std::array<float, 4>{kPrimaryRadius, kPrimaryHalfWidth, kSecondaryRadius, kSecondaryHalfWidth}));
  EXPECT_NEAR(at20.rainbow[0], sun_up(20)[0], 1e-6);
  EXPECT_NEAR(Uniform::for_sky(1, sun_up(37)).rainbow[3], 0.125f, 1e-4);
  EXPECT_NEAR(Uniform::for_sky(1, sun_up(1.5f)).rainbow[3], 0.125f, 1e-4);
  EXPECT_NEAR(Uniform::for_sky(0.5f, sun_up(20)).rainbow[3], 0.125f, 1e-6);
  const Uniform none{};
  for (auto dir : {sun_up(42), sun_up(60), sun_up(-5), std::array<float, 3>{0, 0, 0},
                   std::array<float, 3>{NAN, 1, 0}}) {
    EXPECT_EQ(Uniform::for_sky(1, dir), none);
  }
  EXPECT_EQ(Uniform::for_sky(NAN, sun_up(20)), none);
  EXPECT_EQ(none.rainbow, (std::array<float, 4>{0, 1, 0, 0}));
}

TEST(Rainbow, BowColoursAlongAView) {
  const Uniform u = Uniform::for_sky(1, sun_up(10));
  // Turn the antisolar direction up by an angle towards +y.
  auto view_at = [&](float degrees) {
    const float base = std::asin(u.rainbow[1]);  // negative: below the horizon
    const float a = base + degrees / 57.29578f;
    return std::array<float, 3>{u.rainbow[0] / std::cos(base) * std::cos(a), std::sin(a), 0};
  };
  const auto mid = light_along(u, view_at(42));
  EXPECT_GT(mid[1], mid[0]);  // mostly green in the middle of the primary
  EXPECT_GT(mid[1], mid[2]);
  const auto inner = light_along(u, view_at(40.5f));
  for (float c : inner) EXPECT_NEAR(c, 0, 1e-4);
  // Below the horizon nothing.
  const auto down = light_along(u, {u.rainbow[0], -0.01f, u.rainbow[2]});
  EXPECT_EQ(down, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(band(0), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(band(1), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(bump(1), 0);
  EXPECT_EQ(bump(0), 1);
}

}  // namespace
}  // namespace varnok::client::render::rainbow
