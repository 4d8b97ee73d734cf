/*
 * Tests the weather eases both directly and through the app. The app tests send messages through
 * the harness's event channel, have the app apply them, and then move time by hand with advance,
 * prepare_render or age_bolts, or by setting an elapsed field. Expected values follow from ticks
 * of 0.05 s, so 20 ticks make one second. Direct tests call retarget, start and sample on a bare
 * blend, with no app involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client {
namespace {

using net::NetEvent;
using wire::ServerMessage;

class Weathering : public ::testing::Test {
 protected:
  App& app() { return *h.app; }
  // Sends one event and applies it at once. It returns void because the ASSERT macros need that.
  void apply(NetEvent e) {
    ASSERT_TRUE(h.events->send(std::move(e)).ok());
    ASSERT_TRUE(app().apply_server_messages());
  }
  testing::AppHarness h;
};

TEST(DayFraction, WrapsIntoOneDay) {
  struct Case {
    float in, out;
  };
  // The last case is so close to 0 that adding 1 rounds to exactly 1 in a float, which has to wrap
  // to 0.
  for (Case c : {Case{1.25f, 0.25f}, Case{-0.25f, 0.75f}, Case{0.5f, 0.5f}, Case{3.0f, 0.0f},
                 Case{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                 Case{std::numeric_limits<float>::infinity(), 0.0f}, Case{-1e-9f, 0.0f}}) {
    const float got = wrap_day_fraction(c.in);
    EXPECT_FLOAT_EQ(got, c.out) << c.in;
    EXPECT_TRUE(got >= 0 && got < 1) << c.in;
  }
}

TEST_F(Weathering, TimeOfDayIsIgnoredWhileThePlayerWindsTheSky) {
  apply(NetEvent{ServerMessage::TimeOfDay{1.25f}});
  EXPECT_FLOAT_EQ(app().weather.day_fraction, 0.25f);
  // From here the player's own winding holds, so the 0.5 sent next must not replace the 0.25 that
  // 1.25 wrapped to.
  app().prediction.sky_wound = true;
  apply(NetEvent{ServerMessage::TimeOfDay{0.5f}});
  EXPECT_FLOAT_EQ(app().weather.day_fraction, 0.25f);
}

TEST_F(Weathering, ASkyModifierEasesInAndThePlainSkyReturnsOverTheSameTime) {
  wire::SkyModifierState dusk = SkyBlend::plain();
  dusk.intensity = 0.2f;
  dusk.sky = {1, 0.5f, 0};
  dusk.sky_mix = 0.8f;
  dusk.stars = 0.9f;
  dusk.ease_ticks = 400;
  apply(NetEvent{ServerMessage::SkyModifier{dusk}});
  EXPECT_FLOAT_EQ(app().weather.modifier.duration, 20.0f);
  app().weather.advance(20);
  // After the full 20 s the ease is over and shown() returns the target itself, so exact equality
  // holds.
  EXPECT_EQ(app().weather.modifier.shown(), dusk);

  apply(NetEvent{ServerMessage::SkyModifier{std::nullopt}});
  EXPECT_FLOAT_EQ(app().weather.modifier.duration, 20.0f) << "none returns over the last modifier's time";
  app().weather.advance(10);
  // Halfway back from 0.2 to the plain sky's 1.
  EXPECT_FLOAT_EQ(app().weather.modifier.shown().intensity, 0.6f);
  app().weather.advance(10);
  EXPECT_EQ(app().weather.modifier.shown(), SkyBlend::plain());
}

TEST_F(Weathering, ASecondModifierStartsFromTheHalfwayValues) {
  SkyBlend blend;
  wire::SkyModifierState a = SkyBlend::plain();
  a.intensity = 0;
  a.stars = 0.5f;
  a.ease_ticks = 20;
  blend.retarget(a);
  // Half of the 20 ticks: intensity has gone from 1 to 0.5, while the stars took the target's
  // value at the start.
  blend.elapsed = 0.5f;
  wire::SkyModifierState b = SkyBlend::plain();
  b.ease_ticks = 0;
  EXPECT_EQ(blend.retarget(b), 0.0f);
  EXPECT_FLOAT_EQ(blend.from.intensity, 0.5f);
  EXPECT_EQ(blend.from.stars, 0.5f) << "the interrupted target's stars";
  EXPECT_EQ(blend.shown(), b) << "an ease of 0 shows the target at once";
}

TEST(CloudBlending, TheBaseEasesOnlyWhenBothEndsHaveOne) {
  CloudBlend blend;
  wire::CloudState high;
  high.cover = 1;
  high.base = 200;
  high.ease_ticks = 40;
  blend.retarget(high);
  // 40 ticks are 2 s, so this ease is finished and the next one starts exactly from `high`.
  blend.elapsed = 2;
  wire::CloudState low = high;
  low.cover = 0;
  low.base = 100;
  blend.retarget(low);
  blend.elapsed = 1;
  // Halfway from 200 to 100.
  EXPECT_FLOAT_EQ(*blend.shown().base, 150);
  EXPECT_FLOAT_EQ(blend.shown().cover, 0.5f);
  wire::CloudState bare = low;
  bare.base.reset();
  blend.retarget(bare);
  blend.elapsed = 1;
  // The new target has no base, so the base is gone at once, though the ease is still running.
  EXPECT_FALSE(blend.shown().base);
  blend.retarget(std::nullopt);
  // None takes over the 40 ticks that `bare` copied from `high`.
  EXPECT_FLOAT_EQ(blend.duration, 2.0f);
  blend.elapsed = 5;
  EXPECT_EQ(blend.shown(), wire::CloudState{});
}

TEST_F(Weathering, ACloudMapFadesInFromThePlainCloudState) {
  wire::CloudState clouds;
  clouds.cover = 1;
  clouds.ease_ticks = 20;
  apply(NetEvent{ServerMessage::Clouds{clouds}});
  // Well past the 1 s ease, so the clouds have settled at full cover before the grid arrives.
  app().weather.advance(5);
  auto grid = std::make_shared<wire::CloudGrid>();
  grid->size = 2;
  grid->cell = 8;
  grid->cover = {0, 0, 0, 0};
  grid->darkness = {200};  // shorter than 2 x 2: read as 0 past its end
  apply(NetEvent{net::events::CloudMap{grid}});
  // The grid message has no ease; the 20 ticks come from the cloud state.
  EXPECT_FLOAT_EQ(app().weather.cloud_map.duration, 1.0f);
  app().weather.cloud_map.elapsed = 0.5f;
  const SharedCloudGrid shown = app().weather.cloud_map.sample(app().weather.clouds.shown());
  ASSERT_TRUE(shown);
  // Full cover is 255 and the grid's is 0; halfway is 127.5, which rounds to 128.
  EXPECT_EQ(shown->cover, (std::vector<uint8_t>{128, 128, 128, 128}));
  // The first cell is halfway from 0 to 200. The three missing cells read as 0 and stay there.
  EXPECT_EQ(shown->darkness, (std::vector<uint8_t>{100, 0, 0, 0}));
  app().weather.advance(1);
  EXPECT_EQ(app().weather.cloud_map.sample({}).get(), grid.get()) << "the grid itself once the ease is over";
}

TEST(CloudBlending, ANewTargetHalfwayStartsFromTheHalfwayState) {
  CloudBlend blend;
  wire::CloudState overcast;
  overcast.cover = 1;
  overcast.darkness = 0.8f;
  overcast.cumulonimbus = 0.4f;
  overcast.ease_ticks = 40;
  blend.retarget(overcast);
  blend.elapsed = 1;  // half of 40 ticks
  wire::CloudState clear;
  clear.ease_ticks = 10;
  // 10 ticks are 0.5 s; the new target's own ease counts, not the 40 ticks it interrupts.
  EXPECT_FLOAT_EQ(blend.retarget(clear), 0.5f);
  EXPECT_FLOAT_EQ(blend.from.cover, 0.5f);
  EXPECT_FLOAT_EQ(blend.from.darkness, 0.4f);
  EXPECT_FLOAT_EQ(blend.from.cumulonimbus, 0.2f);
  // No time has passed since the retarget, so the shown cover equals the start.
  EXPECT_FLOAT_EQ(blend.shown().cover, 0.5f) << "no jump at the retarget";
}

TEST(CloudGridEase, GridsOfAnotherFrameSwitchAtOnce) {
  // Cumulus alone: the other layers stay empty.
  const auto cumulus = [](float origin_x, uint8_t size, std::vector<uint8_t> cover) {
    wire::CloudGrid grid;
    grid.origin_x = origin_x;
    grid.cell = 8;
    grid.size = size;
    grid.cover = std::move(cover);
    return std::make_shared<const wire::CloudGrid>(std::move(grid));
  };
  auto small = cumulus(0, 2, {0, 0, 0, 0});
  auto big = cumulus(0, 3, std::vector<uint8_t>(9, 255));
  auto moved = cumulus(4, 2, {0, 0, 0, 0});
  CloudMapEase ease;
  // An ease of 0 puts the small grid in place at once.
  ease.start(small, 0, {});
  // The first grid differs from the one shown in size, the second in size and origin. Both samples
  // fall at 1 s of a 2 s ease, when grids of the same frame would blend.
  for (const SharedCloudGrid& next : {big, moved}) {
    ease.start(next, 40, {});
    ease.elapsed = 1;
    EXPECT_EQ(ease.sample({}).get(), next.get()) << "no blending across frames";
  }
  // The same frame blends, into a new object each sample.
  auto dark = cumulus(4, 2, {255, 255, 255, 255});
  // `moved` is the grid shown by now, and `dark` has its frame, so this pair blends: halfway from
  // 0 to 255 is 128.
  ease.start(dark, 40, {});
  ease.elapsed = 1;
  const SharedCloudGrid a = ease.sample({}), b = ease.sample({});
  EXPECT_EQ(a->cover, (std::vector<uint8_t>{128, 128, 128, 128}));
  EXPECT_NE(a.get(), b.get());
}

TEST_F(Weathering, TheFrameHandsTheDeckItsCloudsAndGridOncePerChange) {
  wire::CloudDeckSpec deck{.base = 150, .thickness = 30, .cell = 8};
  apply(NetEvent{ServerMessage::CloudDeck{deck}});
  wire::CloudState clouds;
  clouds.cover = 0.6f;
  clouds.ease_ticks = 20;
  apply(NetEvent{ServerMessage::Clouds{clouds}});
  auto grid = std::make_shared<wire::CloudGrid>(wire::CloudGrid{.cell = 8, .size = 1, .cover = {9}, .darkness = {},
                                                                .stratocumulus = {}, .altocumulus = {}, .cumulonimbus = {}});
  apply(NetEvent{net::events::CloudMap{grid}});
  app().settings.clouds = config::CloudQuality::Medium;
  FrameInput input;
  // Clouds and grid both ease over 1 s, so the three calls of 0.5 s land halfway, at the end and
  // past it.
  app().prepare_render(input, 0.5f);
  app().prepare_render(input, 0.5f);
  app().prepare_render(input, 0.5f);
  const auto& frames = h.renderer.cloud_frames;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].deck, deck);
  EXPECT_EQ(frames[0].quality, 2);
  EXPECT_FLOAT_EQ(frames[0].seconds, 0.5f);
  // The frame's time is added before the values are handed over: 0.5 s into the ease, cover is
  // half of 0.6.
  EXPECT_FLOAT_EQ(frames[0].weather.cover, 0.3f) << "halfway through the ease";
  EXPECT_FLOAT_EQ(frames[1].weather.cover, 0.6f);
  EXPECT_NE(frames[0].map.get(), grid.get()) << "the grid fades in over the ease";
  EXPECT_EQ(frames[1].map.get(), grid.get());
  EXPECT_EQ(frames[2].map.get(), grid.get()) << "then the same object, frame after frame";
}

TEST_F(Weathering, BoltsLiveTheirTicksAndNeverGrowYounger) {
  wire::LightningBolt bolt;
  bolt.to = {0, 100, 0};
  bolt.ticks = 3;
  apply(NetEvent{ServerMessage::Lightning{bolt}});
  bolt.ticks = 10;
  apply(NetEvent{ServerMessage::Lightning{bolt}});
  ASSERT_EQ(app().bolts.size(), 2u);
  app().age_bolts(0.1f);
  // Neither a negative nor a NaN time may change an age.
  app().age_bolts(-5.0f);
  app().age_bolts(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(app().bolts[0].age, 0.1f);
  // The age is now 0.1499 s, just short of the first bolt's three ticks.
  app().age_bolts(0.0499f);
  EXPECT_EQ(app().bolts.size(), 2u);
  app().age_bolts(0.0001f);  // 0.15 s: three ticks are spent
  ASSERT_EQ(app().bolts.size(), 1u);
  EXPECT_EQ(app().bolts[0].fields.ticks, 10);
}

TEST_F(Weathering, RainEasesItsRateAndKeepsRunningWhileFadingOut) {
  wire::PrecipitationEmitter rain;
  rain.rate = 100;
  rain.ease_ticks = 40;
  apply(NetEvent{ServerMessage::Precipitation{rain}});
  app().weather.advance(1);
  // Halfway from 0 to 100 in a 2 s ease.
  EXPECT_FLOAT_EQ(app().weather.precipitation.rate.shown(), 50);
  apply(NetEvent{ServerMessage::Precipitation{std::nullopt}});
  EXPECT_TRUE(app().weather.precipitation.emitter);
  EXPECT_FLOAT_EQ(app().weather.precipitation.rate.duration, 2.0f);
  app().weather.advance(1);
  // The fade-out starts from the 50 shown when the message arrived, not from the full rate, so
  // halfway is 25.
  EXPECT_FLOAT_EQ(app().weather.precipitation.rate.shown(), 25);
}

TEST_F(Weathering, ARainbowIsClampedInIntensityAndEase) {
  apply(NetEvent{ServerMessage::Rainbow{wire::RainbowState{3, 5000}}});
  // 5000 ticks are cut to 2400, which is 120 s.
  EXPECT_FLOAT_EQ(app().weather.rainbow.intensity.duration, 120.0f);
  app().weather.advance(60);
  // Intensity 3 is cut to 1, so half of the time shows 0.5.
  EXPECT_FLOAT_EQ(app().weather.rainbow.intensity.shown(), 0.5f);
  app().weather.advance(60);
  EXPECT_FLOAT_EQ(app().weather.rainbow.intensity.shown(), 1.0f);
  apply(NetEvent{ServerMessage::Rainbow{wire::RainbowState{std::numeric_limits<float>::quiet_NaN(), 20}}});
  EXPECT_EQ(app().weather.rainbow.intensity.target, 0.0f);
  apply(NetEvent{ServerMessage::Rainbow{std::nullopt}});
  // The 20 ticks of the message before are used again.
  EXPECT_FLOAT_EQ(app().weather.rainbow.intensity.duration, 1.0f) << "none keeps the ease in force";
}

TEST_F(Weathering, FlashesAndBoltsStopAtSixteen) {
  // One more of each than the lists hold, all applied in a single call below, so nothing ages in
  // between.
  for (int i = 0; i < 17; ++i) {
    ServerMessage::Lightning l;
    l.bolt.to = {0, 100, 0};
    // The seed tells the bolts apart, to show which one was dropped.
    l.bolt.seed = static_cast<uint64_t>(i);
    l.bolt.ticks = 10;
    ASSERT_TRUE(h.events->send(NetEvent{l}).ok());
    ASSERT_TRUE(h.events->send(NetEvent{ServerMessage::Flash{1, {1, 1, 1}, 2, 4}}).ok());
  }
  ASSERT_TRUE(app().apply_server_messages());
  ASSERT_EQ(app().bolts.size(), 16u);
  EXPECT_EQ(app().bolts.back().fields.seed, 15u) << "the seventeenth is dropped";
  EXPECT_FALSE(app().bolts.front().path.empty());
  EXPECT_EQ(app().weather.flashes.size(), 16u);
}

TEST_F(Weathering, ANewPlaceInTheUniverseRebinsTheStars) {
  ServerMessage::Sky sky;
  sky.day_length = 24000;
  apply(NetEvent{sky});
  // This sky's position equals the one the app starts with, so no star upload is made.
  EXPECT_TRUE(h.renderer.star_positions.empty());
  sky.world_position = {1, 2, 3};
  apply(NetEvent{sky});
  // The changed position brings exactly one upload.
  EXPECT_EQ(h.renderer.star_positions, (std::vector<std::array<int64_t, 3>>{{1, 2, 3}}));
  EXPECT_EQ(app().weather.sky->day_length, 24000u);
}

}  // namespace
}  // namespace varnok::client
