#include "core/phys/separate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varnok {
namespace {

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
  EXPECT_EQ(pushes[0][0], 0.0f);
  EXPECT_EQ(pushes[1][0], 0.0f);
}

}  // namespace
}  // namespace varnok
