/*
 * Starts, moves and stops looping emitters on an `Audio` that has a mixer but no output device,
 * then checks the samples the mixer produces. Both test sounds hold one constant level, so a
 * sample's value shows a loop's loudness directly, and two loops add up to a sum that can be
 * worked out by hand. Time advances only when a test renders, and each render carries on from
 * where the last one ended. One table test calls `spatial` directly, without any audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/audio/mixer.h"

namespace varnok::client::audio {
namespace {

using std::chrono::milliseconds;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The listener looks along +z with +x to the right, so a source at positive x should pan towards
// +1.
const Vec3f kForward{0, 0, 1};
const Vec3f kRight{1, 0, 0};

// One output frame per millisecond keeps the glide arithmetic readable.
Audio offline_audio() {
  // At 1,000 frames a second, frame i ends i + 1 milliseconds after the render began. That is why
  // the halfway point of an 80 ms glide is read at index 39 and its end at index 79.
  Audio audio = Audio::offline(Volumes{1.0f, {{"ambient", 1.0f}, {"effects", 1.0f}}}, 1'000);
  audio.install_sound("hum", DecodedSound{std::vector<float>(100, 0.5f), 1'000, 1}, 1.0f, 0.0f);
  audio.install_sound("buzz", DecodedSound{std::vector<float>(100, 0.25f), 1'000, 1}, 1.0f, 0.0f);
  return audio;
}

EmitterPlacement at(Vec3d position, float radius, float gain) {
  return EmitterPlacement{true, position, radius, gain};
}

// With `positional` false, `update_emitters` skips the loop, so its zero radius never silences it.
const EmitterPlacement kEverywhere{false, {}, 0.0f, 1.0f};

// Left and right of each rendered frame.
struct Rendered {
  // Samples are interleaved, left before right, which makes the vector twice as long as the frame
  // count.
  std::vector<float> samples;
  float left(std::size_t i) const { return samples[2 * i]; }
  float right(std::size_t i) const { return samples[2 * i + 1]; }
};

Rendered render(Audio& audio, std::size_t frames) {
  Rendered out{std::vector<float>(frames * 2)};
  audio.mixer()->render(out.samples);
  return out;
}

TEST(Emitters, LoudnessAndPanAroundTheListener) {
  // A source at (s, 0, s) is exactly 2 away, so its gain is 1 - 2/10 = 0.8. Ahead and side are
  // both 0.7071, which gives a pan of (1 - 0.3 * 0.7071) * 0.7071 = 0.5571. In the row far from
  // the origin, floats near 1e9 lie 64 apart, so the offset of 3 survives only if the subtraction
  // is done in double.
  const double s = std::sqrt(2.0);
  const struct {
    const char* name;
    Vec3d listener;
    Vec3f right;
    EmitterPlacement placement;
    float gain;
    float pan;
  } cases[] = {
      {"straight to the right", {0, 0, 0}, kRight, at({2, 0, 0}, 10, 1), 0.8f, 1.0f},
      {"ahead and right at 45 degrees", {0, 0, 0}, kRight, at({s, 0, s}, 10, 1), 0.8f, 0.5571f},
      {"behind and left at 45 degrees", {0, 0, 0}, kRight, at({-s, 0, -s}, 10, 1), 0.8f, -0.5571f},
      {"0.4 away is centred", {0, 0, 0}, kRight, at({0.4, 0, 0}, 10, 2), 2.0f * (1 - 0.04f), 0.0f},
      {"far from the origin in double precision", {1e9, 5, 0}, kRight, at({1e9 + 3, 5, 0}, 6, 1), 0.5f, 1.0f},
      {"radius 0 is silent", {0, 0, 0}, kRight, at({0, 0, 0}, 0, 1), 0.0f, 0.0f},
      {"at the radius is silent", {0, 0, 0}, kRight, at({10, 0, 0}, 10, 1), 0.0f, 0.0f},
      {"NaN radius is silent", {0, 0, 0}, kRight, at({1, 0, 0}, kNaN, 1), 0.0f, 0.0f},
      {"gain stops at 4", {0, 0, 0}, kRight, at({1, 0, 0}, 10, 100), 4.0f, 1.0f},
      {"looking straight up has no sides", {0, 0, 0}, {0, 0, 0}, at({2, 0, 0}, 10, 1), 0.8f, 0.0f},
  };
  for (const auto& c : cases) {
    const Spatial heard = spatial(c.listener, kForward, c.right, c.placement);
    EXPECT_NEAR(heard.gain, c.gain, 1e-4) << c.name;
    EXPECT_NEAR(heard.pan, c.pan, 1e-4) << c.name;
  }
}

TEST(Emitters, UpdatesGlideLoudnessAndPanOver80Milliseconds) {
  Audio audio = offline_audio();
  ASSERT_EQ(audio.set_emitter("e", "hum", Bus::Effects, {}, at({2, 0, 0}, 10, 1), {}),
            EmitterOutcome::Started);
  // Starting a loop ignores its distance, so "far" begins at full loudness. Its zero radius takes
  // effect only at the update below, which glides it down to the -80 dB floor, an amplitude of
  // 1e-4.
  ASSERT_EQ(audio.set_emitter("far", "buzz", Bus::Effects, {}, at({0, 0, 0}, 0, 1), {}),
            EmitterOutcome::Started);
  audio.update_emitters({0, 0, 0}, kForward, kRight);
  const Rendered out = render(audio, 100);
  // Halfway: gain 0.9 (from 1 to 0.8) and pan 0.5 (the left side at half).
  EXPECT_NEAR(out.left(39), 0.5f * 0.9f * 0.5f + 0.25f * 0.5f, 1e-3);
  // Then "e" sits at the right with gain 0.8; "far" keeps running at -80 dB.
  EXPECT_NEAR(out.right(79), 0.4f + 0.25f * 1e-4f, 1e-5);
  // "e" is panned fully right by now and adds nothing on this side, leaving only the residue of
  // "far".
  EXPECT_NEAR(out.left(79), 0.25f * 1e-4f, 1e-6);
  EXPECT_GT(out.left(99), 0.0f) << "a silent emitter is still playing";
}

TEST(Emitters, PositionedLoopsFollowTheVolumesAndEverywhereLoopsKeepTheirs) {
  Audio audio = offline_audio();
  ASSERT_EQ(audio.set_emitter("near", "hum", Bus::Effects, {}, at({0, 0, 0}, 10, 1), {}),
            EmitterOutcome::Started);
  ASSERT_EQ(audio.set_emitter("rain", "buzz", Bus::Ambient, {}, kEverywhere, {}), EmitterOutcome::Started);
  // The new master volume reaches a running loop only through `update_emitters`. "near" drops to
  // 0.5 * 0.5 = 0.25, while "rain" stays at the 0.25 it started with, for a sum of 0.5.
  audio.volumes.master = 0.5f;
  audio.update_emitters({0, 0, 0}, kForward, kRight);
  const Rendered out = render(audio, 100);
  EXPECT_NEAR(out.left(99), 0.5f * 0.5f + 0.25f, 1e-5);
}

TEST(Emitters, StartsFadeInFromMinus60DecibelsAndMovesWithoutRestarting) {
  Audio audio = offline_audio();
  ASSERT_EQ(audio.set_emitter("e", "hum", Bus::Ambient, {}, kEverywhere, milliseconds(100)),
            EmitterOutcome::Started);
  Rendered out = render(audio, 100);
  // -60 dB is an amplitude of 0.001. The glide is linear in amplitude and its first frame is
  // already one step of 100 along, hence the 0.999 / 100.
  EXPECT_NEAR(out.left(0), 0.5f * (0.001f + 0.999f / 100), 1e-5);
  EXPECT_NEAR(out.left(49), 0.5f * (0.001f + 0.999f / 2), 1e-4);
  EXPECT_NEAR(out.left(99), 0.5f, 1e-5);

  // The same id, sound and bus again: a move, which glides over at least 30 ms.
  ASSERT_EQ(audio.set_emitter("e", "hum", Bus::Ambient, {.volume = 0.5f}, kEverywhere, {}),
            EmitterOutcome::Moved);
  // Still one voice: the move adjusted the running loop instead of starting a second one.
  EXPECT_EQ(audio.mixer()->busy_voices(), 1u);
  out = render(audio, 40);
  // Frame 14 is 15 ms into the 30 ms glide from 1 to 0.5, so the volume is 0.75.
  EXPECT_NEAR(out.left(14), 0.5f * 0.75f, 1e-4);
  EXPECT_NEAR(out.left(29), 0.25f, 1e-5);
  EXPECT_NEAR(out.left(39), 0.25f, 1e-5);

  // A start with no fade is at full loudness at once.
  ASSERT_EQ(audio.set_emitter("now", "buzz", Bus::Ambient, {}, kEverywhere, {}), EmitterOutcome::Started);
  out = render(audio, 1);
  EXPECT_NEAR(out.left(0), 0.25f + 0.25f, 1e-5);
}

TEST(Emitters, StopsFadeOutAndForgetAtOnce) {
  Audio audio = offline_audio();
  EXPECT_FALSE(audio.stop_emitter("nothing", {}));
  ASSERT_EQ(audio.set_emitter("e", "hum", Bus::Ambient, {}, kEverywhere, {}), EmitterOutcome::Started);
  // The entry is gone as soon as the call returns, so a second stop finds nothing, although the
  // mixer keeps the voice until its fade ends.
  EXPECT_TRUE(audio.stop_emitter("e", {}));
  EXPECT_TRUE(audio.emitters().empty());
  EXPECT_FALSE(audio.stop_emitter("e", {}));
  // A zero fade means 250 ms.
  const Rendered out = render(audio, 260);
  // 125 of the 250 ms have passed, so half the loudness is left. A little still sounds at index
  // 240, and the voice is released once the fade is over.
  EXPECT_NEAR(out.left(124), 0.5f * 0.5f, 1e-3);
  EXPECT_GT(out.left(240), 0.0f);
  EXPECT_EQ(out.left(255), 0.0f);
  EXPECT_EQ(audio.mixer()->busy_voices(), 0u);
}

TEST(Emitters, AnotherSoundCrossFadesAndAnUnknownOneStopsTheLoop) {
  Audio audio = offline_audio();
  ASSERT_EQ(audio.set_emitter("e", "hum", Bus::Ambient, {}, kEverywhere, {}), EmitterOutcome::Started);
  ASSERT_EQ(audio.set_emitter("e", "buzz", Bus::Ambient, {}, kEverywhere, milliseconds(100)),
            EmitterOutcome::Started);
  EXPECT_EQ(audio.emitters().at("e").sound, "buzz");
  // The old loop fades over 250 ms while the new one comes in over 100 ms.
  Rendered out = render(audio, 300);
  // After 100 ms the old loop has lost 100/250 = 0.4 of its level and gives 0.3. The new one has
  // just reached its full 0.25, so the sum is 0.55.
  EXPECT_NEAR(out.left(99), 0.5f * (1 - 0.4f) + 0.25f, 1e-3);
  EXPECT_NEAR(out.left(299), 0.25f, 1e-5);
  EXPECT_EQ(audio.mixer()->busy_voices(), 1u);

  // The same sound on another bus is another loop too.
  ASSERT_EQ(audio.set_emitter("e", "buzz", Bus::Effects, {}, kEverywhere, {}), EmitterOutcome::Started);
  // Nothing has been rendered since the switch, so the old voice still counts while it waits to
  // fade.
  EXPECT_EQ(audio.mixer()->busy_voices(), 2u);

  // An id missing from the installed sounds still stops the loop running under "e" before the call
  // reports failure.
  EXPECT_EQ(audio.set_emitter("e", "not decoded", Bus::Ambient, {}, kEverywhere, {}),
            EmitterOutcome::NotStarted);
  EXPECT_TRUE(audio.emitters().empty());
  // 300 ms outlasts the 250 ms fades of both voices left over from above.
  render(audio, 300);
  EXPECT_EQ(audio.mixer()->busy_voices(), 0u);
}

TEST(Emitters, HostileLoopGainsAreBounded) {
  Audio audio = offline_audio();
  // The volume and the placement gain are each cut to 4. The loop therefore asks for 0.5 * 4 =
  // 2.0, twice what the output range checked below allows.
  ASSERT_EQ(audio.set_emitter("loud", "hum", Bus::Ambient, {.volume = 1e9f}, {false, {}, 0, 1e9f}, {}),
            EmitterOutcome::Started);
  EXPECT_EQ(audio.emitters().at("loud").placement.gain, 4.0f);
  // The NaN volume alone would only make the loop silent, because `clamp_gain` turns it into 0.
  // The pan is passed on unchanged.
  ASSERT_EQ(audio.set_emitter("odd", "buzz", Bus::Effects, {.volume = kNaN, .pan = kNaN},
                              at({kNaN, 0, 0}, kNaN, kNaN), {}),
            EmitterOutcome::NotStarted)
      << "a NaN pan reaches the mixer, which refuses it";
  audio.update_emitters({0, 0, 0}, kForward, kRight);
  for (float sample : render(audio, 200).samples) {
    // A NaN sample would fail here too, since every ordered comparison with NaN is false.
    ASSERT_GE(sample, -1.0f);
    ASSERT_LE(sample, 1.0f);
  }
}

}  // namespace
}  // namespace varnok::client::audio
