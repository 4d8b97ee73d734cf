/*
 * Puts effects into the app and checks the sprites and ribbons that one frame hands to the
 * renderer. Rain and lightning enter through on_precipitation and on_lightning, while particles,
 * badges and light are written straight into the app's tables; frame() then builds the draw lists
 * that the assertions read. The argument of frame() is the seconds that pass, whereas badges
 * expire against the fixture's clock `now`. Entity positions are in cells, three to a block, but
 * sprite centres come out in blocks relative to the camera, whose eye is at (8, 1.62, 8) blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/app/scene.h"
#include "client/app/testing/scene_fixture.h"
#include "core/light_layer.h"

namespace varnok::client {
namespace {

using testing::SceneTest;

// One particle per burst makes the list size equal the number of drops, and the lifetime of 1000
// keeps drops from expiring while a test counts them.
wire::PrecipitationEmitter rain(float rate) {
  wire::PrecipitationEmitter e;
  e.rate = rate;
  e.above = 10;
  e.burst.count = 1;
  e.burst.colour = {255, 255, 255, 255};
  e.burst.size = 0.1f;
  e.burst.lifetime = 1000;
  return e;
}

// Weather -------------------------------------------------------------------

TEST_F(SceneTest, SlowRainFallsThroughTheCarry) {
  app().on_precipitation(rain(0.5f));
  std::vector<std::size_t> alive;
  for (int i = 1; i <= 250; ++i) {
    frame(1.0f / 60.0f);
    // At 0.5 drops a second, a frame of 1/60 s adds 1/120 of a drop. Drops are due near frames 120
    // and 240, so the counts are sampled five frames to either side, which leaves room for
    // rounding in the sum.
    if (i == 115 || i == 125 || i == 235 || i == 245) alive.push_back(app().particles.list.size());
  }
  EXPECT_EQ(alive, (std::vector<std::size_t>{0, 1, 1, 2})) << "one drop about every 120 frames";
  EXPECT_EQ(renderer().sprites.size(), 2u);
  // Spawned 10 blocks over the camera.
  EXPECT_NEAR(renderer().sprites[0].centre[1], 10.0f, 0.5f);
}

TEST_F(SceneTest, RainLeavesAQuarterOfTheParticleListFree) {
  Particle p;
  p.lifetime = 1000;
  app().particles.list.assign(6144, p);
  app().on_precipitation(rain(6000));
  frame();
  EXPECT_EQ(app().particles.list.size(), 6144u);
  // 44 places below the limit. At 6000 drops a second they are filled in less than 8 ms, and the
  // rest of the frame's drops must be discarded.
  app().particles.list.resize(6100);
  frame();
  EXPECT_EQ(app().particles.list.size(), 6144u) << "filled up to 6144, no further";
}

TEST_F(SceneTest, RainIsLitByTheBlockItFallsFrom) {
  struct Case {
    const char* what;
    std::optional<Light> light;  // of the chunk the drops start in
    float daylight;
    std::array<float, 3> rgb;
  };
  // Sky light is scaled by the daylight but lamp light is not, and 0.12 is the least a channel
  // gets. A chunk with no light entry gives the same result as a dark one.
  const Case cases[] = {
      {"a dark cave", Light{0}, 1.0f, {0.12f, 0.12f, 0.12f}},
      {"the open sky at full daylight", Light{0xF000}, 1.0f, {1, 1, 1}},
      {"the open sky at dusk", Light{0xF000}, 0.5f, {0.5f, 0.5f, 0.5f}},
      {"a red lamp underground", Light{0x0F00}, 1.0f, {1, 0.12f, 0.12f}},
      {"no light received yet", std::nullopt, 1.0f, {0.12f, 0.12f, 0.12f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app().particles.list.clear();
    app().world.light.clear();
    if (c.light) app().world.light.insert_or_assign(ChunkPos{0, 0, 0}, LightLayer::uniform(*c.light));
    app().daylight = c.daylight;
    // 90 drops a second over 1/60 s is 1.5: one drop falls and a half is carried. Clearing the
    // state keeps that half out of the next case, where 0.5 + 1.5 would make two drops and fail
    // the size check.
    app().weather.precipitation = {};
    app().on_precipitation(rain(90));
    frame(1.0f / 60.0f);
    ASSERT_EQ(app().particles.list.size(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(app().particles.list[0].colour[i], c.rgb[i]) << i;
  }
}

TEST_F(SceneTest, RainEasedToNothingStopsAndForgetsItsCarry) {
  app().on_precipitation(rain(0.5f));
  // Half a second at 0.5 a second carries a quarter of a drop, so the carry is above zero before
  // any drop falls.
  frame(0.5f);
  EXPECT_GT(app().weather.precipitation.carry, 0.0f);
  wire::PrecipitationEmitter none = rain(0);
  app().on_precipitation(none);
  // A frame of no length shows that the stop needs no time to pass.
  frame(0.0f);
  EXPECT_FALSE(app().weather.precipitation.emitter) << "off in the first frame";
  EXPECT_EQ(app().weather.precipitation.carry, 0.0f);
}

TEST_F(SceneTest, ParticlesFadeOverTheSecondHalfOfTheirLife) {
  Particle p;
  p.lifetime = 2;
  p.colour = {1, 1, 1, 0.8f};
  p.light = 0.25f;
  p.size = 0.3f;
  // With a life of 2 the fade starts at age 1. At 1.5 half of the fading half is left, so alpha is
  // 0.8 x 0.5 = 0.4; at 3 the particle is removed, hence three sprites from four particles.
  for (float age : {0.0f, 1.0f, 1.5f, 3.0f}) {
    p.age = age;
    app().particles.list.push_back(p);
  }
  frame(0.0f);
  const auto& sprites = renderer().sprites;
  ASSERT_EQ(sprites.size(), 3u) << "a particle past its life is gone";
  EXPECT_FLOAT_EQ(sprites[0].colour[3], 0.8f);
  EXPECT_FLOAT_EQ(sprites[1].colour[3], 0.8f);
  EXPECT_FLOAT_EQ(sprites[2].colour[3], 0.4f);
  EXPECT_EQ(sprites[0].sky, 0.25f);
  EXPECT_EQ(sprites[0].centre[3], 0.3f);
}

// Badges --------------------------------------------------------------------

TEST_F(SceneTest, BadgesFadeOverTheirLastFifth) {
  add_entity(4, std::nullopt);
  struct Case {
    float remaining;  // seconds
    float alpha;
  };
  // The badge lasts 2 s, so its last fifth is 0.4 s. With 0.4 s left it is still opaque; with 0.2
  // s left alpha is 0.2 / 0.4 = 0.5.
  const Case cases[] = {{1.5f, 1.0f}, {0.4f, 1.0f}, {0.2f, 0.5f}, {0.1f, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining);
    const auto expiry = now + std::chrono::duration_cast<SessionTime>(std::chrono::duration<float>(c.remaining));
    app().pushed.badges[4] = Badge{{7}, 2.0f, 0.4f, {255, 128, 0, 255}, 1, expiry};
    frame(0.0f);
    ASSERT_EQ(renderer().sprites.size(), 1u);
    EXPECT_NEAR(renderer().sprites[0].colour[3], c.alpha, 1e-4f);
  }
  EXPECT_FLOAT_EQ(renderer().sprites[0].colour[1], 128 / 255.0f);
  EXPECT_EQ(renderer().sprites[0].sky, 1.0f);
  EXPECT_EQ(renderer().sprites[0].picture, ContentHash{{7}});

  // The last case left 0.1 s on the badge, so one second takes the clock past its expiry.
  now += std::chrono::seconds(1);
  frame();
  EXPECT_TRUE(app().pushed.badges.empty()) << "expired";
  EXPECT_TRUE(renderer().sprites.empty());
}

TEST_F(SceneTest, BadgeIconsRowUpOverTheEntityAcrossTheView) {
  EntityRecord& e = add_entity(4, std::nullopt, {24, 3, 24});
  const SessionTime expiry = now + std::chrono::seconds(5);
  app().pushed.badges[4] = Badge{{}, 5.0f, 0.4f, {255, 255, 255, 255}, 3, expiry};
  // A badge over an unknown entity waits without drawing.
  app().pushed.badges[99] = Badge{{}, 5.0f, 0.4f, {255, 255, 255, 255}, 3, expiry};
  struct Case {
    std::optional<Collider> collider;
    float above_feet;
  };
  // The collider's height is in cells: 4.5 cells are 1.5 blocks, and the icons sit 0.3 above that.
  // Without a collider they sit 2.1 blocks above the feet.
  for (const Case& c : {Case{Collider{1.8f, 4.5f}, 1.5f + 0.3f}, Case{std::nullopt, 2.1f}}) {
    e.collider = c.collider;
    frame();
    const auto& s = renderer().sprites;
    ASSERT_EQ(s.size(), 3u);
    // Looking along +z the row runs along -x: right = forward x up.
    EXPECT_NEAR(s[0].centre[0], 0.42f, 1e-5f);
    EXPECT_NEAR(s[1].centre[0], 0.0f, 1e-5f);
    EXPECT_NEAR(s[2].centre[0], -0.42f, 1e-5f);
    for (const auto& icon : s) {
      // The feet at 3 cells are 1 block up, and the eye's 1.62 is taken off to make the height
      // relative to the camera.
      EXPECT_NEAR(icon.centre[1], 1.0f + c.above_feet - 1.62f, 1e-5f);
      EXPECT_NEAR(icon.centre[2], 0.0f, 1e-5f);
      EXPECT_EQ(icon.centre[3], 0.4f);
    }
  }
  EXPECT_TRUE(app().pushed.badges.contains(99));
}

// More badge icons than the renderer draws: only the nearest badges' icons are built, as many
// as it takes, whatever order the entities' ids are in.
TEST_F(SceneTest, BadgeIconsAreBuiltOnlyAsFarAsTheRendererDrawsNearestFirst) {
  constexpr uint64_t kEntities = 1024;
  constexpr uint32_t kIcons = 16;
  static_assert(kEntities * kIcons > render::ParticlePass::kCapacity);
  const SessionTime expiry = now + std::chrono::seconds(5);
  // Higher ids stand nearer: the table's own order would draw the farthest.
  for (uint64_t id = 0; id < kEntities; ++id) {
    // Neighbouring ids stand 0.15 cells, or 0.05 blocks, apart along the view. The rows run across
    // the view, so an icon's z tells how far off its entity is, which the spread check below
    // relies on.
    add_entity(id, std::nullopt, {24, 3, 30 + static_cast<float>(kEntities - id) * 0.15f});
    app().pushed.badges[id] = Badge{{}, 5.0f, 0.01f, {255, 255, 255, 255}, kIcons, expiry};
  }
  frame();
  const auto& sprites = renderer().sprites;
  ASSERT_EQ(sprites.size(), render::ParticlePass::kCapacity) << "no icon is built that would not be drawn";
  // The nearest kCapacity / kIcons entities stand within this many blocks ahead of the first.
  const float nearest_reach = static_cast<float>(render::ParticlePass::kCapacity / kIcons) * 0.05f;
  float nearest = sprites[0].centre[2], farthest = sprites[0].centre[2];
  for (const auto& icon : sprites) {
    nearest = std::min(nearest, icon.centre[2]);
    farthest = std::max(farthest, icon.centre[2]);
  }
  EXPECT_LT(farthest - nearest, nearest_reach + 0.01f) << "the drawn icons are the nearest badges'";
  const auto reach = [](const render::ParticleDraw& d) {
    return d.centre[0] * d.centre[0] + d.centre[1] * d.centre[1] + d.centre[2] * d.centre[2];
  };
  EXPECT_LE(reach(sprites.front()), reach(sprites.back())) << "nearest first";
}

// Lightning -----------------------------------------------------------------

TEST_F(SceneTest, BoltsDrawWhileTheirFlashLasts) {
  wire::LightningBolt bolt;
  bolt.from = {8, 100, 40};
  bolt.to = {8, 60, 40};
  bolt.seed = 5;
  bolt.colour = {1, 1, 1};
  bolt.width = 0.4f;
  bolt.branches = 0;
  bolt.ticks = 8;
  app().on_lightning(bolt);
  ASSERT_EQ(app().bolts.size(), 1u);
  // Eight ticks of 0.05 s make the flash last 0.4 s. The age is set by hand to place each frame
  // early in the flash or at its end.
  app().bolts[0].age = 0.05f;  // one tick
  frame();
  const auto& r = renderer().ribbons;
  ASSERT_FALSE(r.empty());
  // Path points are relative to the bolt's `from`. The start's z is therefore first.a[2] + 40 - 8,
  // which is the 32 checked below.
  const BoltSegment& first = app().bolts[0].path[0];
  EXPECT_NEAR(r[0].start[1], first.a[1] + 100 - 1.62f, 1e-3f) << "relative to the camera";
  EXPECT_NEAR(r[0].start[2], first.a[2] + 32, 1e-3f);

  app().bolts[0].age = 0.4f;  // eight ticks
  frame();
  EXPECT_TRUE(renderer().ribbons.empty()) << "the flash is over";
}

}  // namespace
}  // namespace varnok::client
