/*
 * Checks how distance and direction turn into volume, pan and shade, first in the bare calculation
 * and then through the App. The fixture gives the App a sound port that records its calls; the
 * tests push messages into the App's queue, call update_audio() and read the record. With a port
 * set, an update records the listener before anything else, so the calls made for messages start
 * at index 1.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "client/app/scene.h"
#include "client/app/testing/fake_sound.h"
#include "client/app/testing/scene_fixture.h"

namespace varnok::client {
namespace {

using testing::SoundCall;

TEST(PlacedSound, LoudnessPanAndShadeFollowDistanceAndDirection) {
  // The listener at the origin looking along +z; right is -x.
  const std::array<double, 3> at{0, 0, 0};
  const std::array<float, 3> forward{0, 0, 1}, right{-1, 0, 0};
  struct Case {
    const char* what;
    std::array<double, 3> source;
    float radius, volume;
    PlacedSound heard;
  };
  // Volume falls off in a straight line: 2 blocks of 8 leave 1 - 2/8 = 0.75, and a volume of 2
  // doubles that to 1.5 without touching the shade. The silent cases expect a default PlacedSound,
  // whose shade is 1.
  const Case cases[] = {
      {"two blocks ahead", {0, 0, 2}, 8, 1, {0.75f, 0, 0.8125f}},
      {"two blocks to the right", {-2, 0, 0}, 8, 1, {0.75f, 1, 0.8125f}},
      {"two blocks to the left, louder", {2, 0, 0}, 8, 2, {1.5f, -1, 0.8125f}},
      {"at the listener", {0, 0.25, 0}, 8, 1, {1 - 0.25f / 8, 0, 1}},
      {"radius 0 is silent", {0, 0, 1}, 0, 1, {0, 0, 1}},
      {"at the edge of the radius", {0, 0, 8}, 8, 1, {0, 0, 1}},
      {"no radius at all", {0, 0, 1}, std::numeric_limits<float>::quiet_NaN(), 1, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlacedSound p = placed_sound(at, forward, right, c.source, c.radius, c.volume);
    EXPECT_NEAR(p.volume, c.heard.volume, 1e-6f);
    EXPECT_NEAR(p.pan, c.heard.pan, 1e-6f);
    EXPECT_NEAR(p.shade, c.heard.shade, 1e-6f);
  }
  // Ahead and to the side: the side counts for less.
  const PlacedSound diagonal = placed_sound(at, forward, right, {-2, 0, 2}, 8, 1);
  // At 45 degrees the sideways share is 0.7071, and it is scaled down by 1 - 0.3 * 0.7071 =
  // 0.7879, so the pan is about 0.557.
  EXPECT_NEAR(diagonal.pan, (1 - 0.3f * 0.70710677f) * 0.70710677f, 1e-5f);
}

class AudioScene : public testing::SceneTest {
 protected:
  AudioScene() { app().sound = &sound; }
  testing::FakeSound sound;
};

TEST_F(AudioScene, SoundsPlayInArrivalOrderFromTheCamera) {
  frame();  // the camera at the eye: (8, 1.62, 8)
  using wire::ServerMessage;
  auto& queue = app().pushed.sound_events;
  queue.push_back(ServerMessage::PlayLoop{"rain", "m:rain", {}, 0, 0.5f, true, 3});
  queue.push_back(ServerMessage::PlayLoop{"fire", "m:fire", {8, 1.62, 10}, 8, 1, false, 0});
  queue.push_back(ServerMessage::StopLoop{"fire", 20});
  queue.push_back(ServerMessage::PlaySound{"m:pop", {8, 1.62, 12}, 8, 1, std::nullopt});
  app().update_audio();
  EXPECT_TRUE(queue.empty());

  const auto& c = sound.calls;
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0].kind, SoundCall::Listener);
  // The comparison is exact, so the height has to be the float 1.62f; the double 1.62 is a
  // slightly different number.
  EXPECT_EQ(c[0].position, (audio::Vec3d{8, 1.62f, 8}));
  EXPECT_EQ(c[0].forward, (audio::Vec3f{0, 0, 1}));

  EXPECT_EQ(c[1].kind, SoundCall::SetEmitter);
  EXPECT_EQ(c[1].loop, "rain");
  EXPECT_EQ(c[1].bus, audio::Bus::Ambient) << "heard everywhere";
  EXPECT_EQ(c[1].params.volume, 0.5f);
  EXPECT_EQ(c[1].params.brightness, 1.0f);
  EXPECT_FALSE(c[1].placement.positional);
  // Three ticks of 50 ms.
  EXPECT_EQ(c[1].fade, std::chrono::milliseconds(150));

  EXPECT_EQ(c[2].kind, SoundCall::SetEmitter);
  EXPECT_EQ(c[2].bus, audio::Bus::Effects);
  // The fire is at z = 10 and the eye at z = 8: 2 blocks of a radius of 8.
  EXPECT_NEAR(c[2].params.volume, 0.75f, 1e-5f);
  EXPECT_NEAR(c[2].params.brightness, 0.8125f, 1e-5f);
  EXPECT_TRUE(c[2].placement.positional);
  EXPECT_EQ(c[2].placement.radius, 8.0f);

  EXPECT_EQ(c[3].kind, SoundCall::StopEmitter) << "the stop that came after leaves the loop stopping";
  EXPECT_EQ(c[3].loop, "fire");
  EXPECT_EQ(c[3].fade, std::chrono::seconds(1));

  EXPECT_EQ(c[4].kind, SoundCall::Play);
  EXPECT_EQ(c[4].sound, "m:pop");
  // Four blocks ahead of the eye, so 1 - 4/8.
  EXPECT_NEAR(c[4].params.volume, 0.5f, 1e-5f);

  sound.calls.clear();
  app().update_audio();
  // The one call left is the listener's, which is updated even when no message came.
  ASSERT_EQ(sound.calls.size(), 1u) << "nothing is played twice";
}

TEST_F(AudioScene, AFollowingSoundStartsAtItsEntitysLastReport) {
  frame();
  // The entity's newest state is 3 blocks ahead; an older one was far away.
  EntityRecord& e = add_entity(7, std::nullopt, {24, 4.86f, 24});
  Snapshot newest = e.track.entries[0];
  // Offsets are in cells: z = 33 is block 11, 3 blocks past the eye at 8. The older state's 24 is
  // block 8, at the eye itself, and would be heard at full volume.
  newest.offset = {24, 4.86f, 33};
  e.track.entries.push_back(newest);
  add_entity(8, std::nullopt).track.entries.clear();
  using wire::ServerMessage;
  app().pushed.sound_events.push_back(ServerMessage::PlaySound{"a", {8, 1.62, 10}, 8, 1, 7});
  app().pushed.sound_events.push_back(ServerMessage::PlaySound{"b", {8, 1.62, 10}, 8, 1, 8});
  // No entity 99 was added, so the lookup fails and the sound stays 2 blocks ahead, as it does for
  // entity 8 with its emptied track.
  app().pushed.sound_events.push_back(ServerMessage::PlaySound{"c", {8, 1.62, 10}, 8, 1, 99});
  app().update_audio();
  ASSERT_EQ(sound.calls.size(), 4u);
  EXPECT_NEAR(sound.calls[1].params.volume, 1 - 3.0f / 8, 1e-5f) << "the newest state, not the interpolated one";
  EXPECT_NEAR(sound.calls[2].params.volume, 0.75f, 1e-5f) << "no states: the message's position";
  EXPECT_NEAR(sound.calls[3].params.volume, 0.75f, 1e-5f) << "an unknown entity";
}

TEST_F(AudioScene, WithoutSoundTheMessagesAreStillTaken) {
  app().sound = nullptr;
  app().pushed.sound_events.push_back(wire::ServerMessage::StopLoop{"x", 0});
  // The queue is swapped out before the missing port ends the update, so it cannot grow from frame
  // to frame.
  app().update_audio();
  EXPECT_TRUE(app().pushed.sound_events.empty());
}

}  // namespace
}  // namespace varnok::client
