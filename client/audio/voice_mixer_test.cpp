/*
 * Plays short made-up buffers through mixers running at 1000 Hz, so one frame lasts a millisecond
 * and expected values can be worked out by hand. One thread takes both parts: calls on the mixer
 * queue commands, a render applies them, and the next query collects ended voices. A check on the
 * pool right after a render therefore already sees the voices that ended in it.
 */
#include "client/audio/voice_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok::client::audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

FrameBuffer constant(std::size_t frames, float left, float right) {
  return std::make_shared<const std::vector<StereoFrame>>(frames, StereoFrame{left, right});
}

// Frame i holds (i / 100, -i / 100).
FrameBuffer ramp(std::size_t frames) {
  std::vector<StereoFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = {i / 100.0f, -(i / 100.0f)};
  return std::make_shared<const std::vector<StereoFrame>>(std::move(out));
}

StaticSound sound_of(FrameBuffer frames, std::uint32_t rate, bool looping = false) {
  StaticSound s;
  s.frames = std::move(frames);
  s.sample_rate = rate;
  s.looping = looping;
  return s;
}

std::vector<float> render(VoiceMixer& mixer, std::size_t frames) {
  std::vector<float> out(frames * 2, 123.0f);  // rendering overwrites whatever was there
  mixer.render(out);
  return out;
}

// The expected value follows from the ramp: at step 1.5, frame 3 lies at source position 4.5,
// which reads 0.045. The last frame reaches position 28.5 at most, well inside the 64 frames, so
// no voice ends.
TEST(VoiceMixer, ResamplesLinearlyBySourceRateAndPlaybackRate) {
  const struct {
    std::uint32_t source_rate;
    double rate;
    double step;  // source frames per output frame
  } cases[] = {{1'000, 1.0, 1.0}, {500, 1.0, 0.5}, {1'000, 0.25, 0.25}, {2'000, 0.75, 1.5}};
  for (const auto& c : cases) {
    // A fresh mixer for each case, or the voices of earlier cases would add to the sum.
    VoiceMixer mixer(1'000);
    StaticSound s = sound_of(ramp(64), c.source_rate);
    s.rate = c.rate;
    ASSERT_TRUE(mixer.play(s).has_value());
    const auto out = render(mixer, 20);
    for (std::size_t i = 0; i < 20; ++i) {
      const double expected = i * c.step / 100.0;
      EXPECT_NEAR(out[2 * i], expected, 1e-5) << "step " << c.step << " frame " << i;
      EXPECT_NEAR(out[2 * i + 1], -expected, 1e-5) << "step " << c.step << " frame " << i;
    }
  }
}

TEST(VoiceMixer, OneShotsEndAndLoopsWrap) {
  VoiceMixer mixer(1'000);
  const auto once = mixer.play(sound_of(ramp(3), 1'000));
  ASSERT_TRUE(once.has_value());
  auto out = render(mixer, 6);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 12),
            (std::vector<float>{0.0f, -0.0f, 0.01f, -0.01f, 0.02f, -0.02f, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mixer.busy_voices(), 0u);
  EXPECT_FALSE(mixer.set_volume(*once, 0.0f, 0.0)) << "an ended voice takes no more commands";

  // Position 3 wraps to 0, so seven frames run through the buffer twice and begin a third pass.
  ASSERT_TRUE(mixer.play(sound_of(ramp(3), 1'000, true)).has_value());
  out = render(mixer, 7);
  const float wrapped[] = {0.0f, 0.01f, 0.02f, 0.0f, 0.01f, 0.02f, 0.0f};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(out[2 * i], wrapped[i]) << i;
  EXPECT_EQ(mixer.busy_voices(), 1u);
}

// At 1e6 dB the volume is finite but its gain overflows to infinity, so the gain needs a check of
// its own.
TEST(VoiceMixer, RefusesWhatWouldReadOutsideTheBufferOrPoisonTheMix) {
  const struct {
    const char* name;
    double rate;
    float volume_db;
    float pan;
  } cases[] = {
      {"zero rate", 0.0, 0.0f, 0.0f},      {"negative rate", -1.0, 0.0f, 0.0f},
      {"NaN rate", kNaN, 0.0f, 0.0f},      {"infinite rate", kInf, 0.0f, 0.0f},
      {"NaN volume", 1.0, kNaN, 0.0f},     {"infinite volume", 1.0, kInf, 0.0f},
      {"overflowing volume", 1.0, 1e6f, 0.0f}, {"NaN pan", 1.0, 0.0f, kNaN},
  };
  VoiceMixer mixer(1'000);
  for (const auto& c : cases) {
    StaticSound s = sound_of(ramp(8), 1'000);
    s.rate = c.rate;
    s.volume_db = c.volume_db;
    s.pan = c.pan;
    EXPECT_FALSE(mixer.play(s).has_value()) << c.name;
  }
  EXPECT_FALSE(mixer.play(sound_of(nullptr, 1'000)).has_value());
  EXPECT_FALSE(mixer.play(sound_of(constant(0, 0, 0), 1'000)).has_value());
  EXPECT_FALSE(mixer.play(sound_of(ramp(8), 0)).has_value());
  EXPECT_EQ(mixer.busy_voices(), 0u);

  const auto voice = mixer.play(sound_of(ramp(8), 1'000, true));
  ASSERT_TRUE(voice.has_value());
  EXPECT_FALSE(mixer.set_volume(*voice, kNaN, 0.1));
  EXPECT_FALSE(mixer.set_pan(*voice, kInf, 0.1));
  // Still accepted: the two refused targets left the voice playing.
  EXPECT_TRUE(mixer.set_volume(*voice, -6.0f, 0.1));
}

TEST(VoiceMixer, AFullPoolRefusesUntilAVoiceEnds) {
  VoiceMixer mixer(1'000, 4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(mixer.play(sound_of(ramp(10), 1'000)).has_value()) << i;
  EXPECT_FALSE(mixer.play(sound_of(ramp(10), 1'000)).has_value());
  // Ten source frames at step 1 end exactly on the tenth output frame, but the slots are freed
  // only when the next play collects them.
  render(mixer, 10);
  const auto again = mixer.play(sound_of(ramp(10), 1'000));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->generation, 2u) << "a reused voice gets a new generation";
}

// 12 dB is a gain of about 3.98, so three voices at 0.9 add up to about 10.7 and must clip on
// either side.
TEST(VoiceMixer, ClipsTheMixAndSilencesNaNSamples) {
  VoiceMixer mixer(1'000);
  for (int i = 0; i < 3; ++i) {
    StaticSound s = sound_of(constant(16, 0.9f, -0.9f), 1'000);
    s.volume_db = 12.0f;
    ASSERT_TRUE(mixer.play(s).has_value());
  }
  auto out = render(mixer, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(out[2 * i], 1.0f);
    EXPECT_EQ(out[2 * i + 1], -1.0f);
  }

  // A new mixer, as the three loud voices have 8 frames left and would mix in. The NaN must
  // silence only the left side.
  VoiceMixer poisoned(1'000);
  ASSERT_TRUE(poisoned.play(sound_of(constant(16, kNaN, 3.0f), 1'000)).has_value());
  out = render(poisoned, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(out[2 * i], 0.0f);
    EXPECT_EQ(out[2 * i + 1], 1.0f);
  }
}

TEST(VoiceMixer, GlidesVolumeAndPanLinearlyAndStopsAfterItsFade) {
  VoiceMixer mixer(1'000);
  const auto voice = mixer.play(sound_of(constant(50, 0.5f, 0.5f), 1'000, true));
  ASSERT_TRUE(voice.has_value());
  // Pan fully right over 10 frames: the left side falls by a tenth each frame.
  ASSERT_TRUE(mixer.set_pan(*voice, 1.0f, 0.010));
  auto out = render(mixer, 12);
  for (std::size_t i = 0; i < 12; ++i) {
    // The pan moves before each frame is mixed, hence i + 1: frame 4 has pan 0.5 and left 0.25.
    // Frames 10 and 11 show it staying at the target.
    const float pan = std::min(1.0f, (i + 1) / 10.0f);
    EXPECT_NEAR(out[2 * i], 0.5f * (1.0f - pan), 1e-6) << i;
    EXPECT_FLOAT_EQ(out[2 * i + 1], 0.5f) << i;
  }
  // -6.0206 dB halves the amplitude, at once.
  ASSERT_TRUE(mixer.set_volume(*voice, -6.0206f, 0.0));
  out = render(mixer, 2);
  // Only the right side is read, since the full right pan keeps the left at 0.
  EXPECT_NEAR(out[1], 0.25f, 1e-4);

  // A stop fades to silence over 20 frames and then frees the voice.
  ASSERT_TRUE(mixer.stop(*voice, 0.020));
  EXPECT_TRUE(mixer.set_volume(*voice, 0.0f, 0.0)) << "still fading: the stop wins over a later volume";
  out = render(mixer, 25);
  for (std::size_t i = 0; i < 25; ++i) {
    // The fade starts from the gain of 0.5 set above: at frame 9 it is down to 0.25, so 0.125
    // comes out. The last five frames are silence.
    const float gain = 0.5f * std::max(0.0f, 1.0f - (i + 1) / 20.0f);
    EXPECT_NEAR(out[2 * i + 1], 0.5f * gain, 1e-4) << i;
  }
  EXPECT_EQ(mixer.busy_voices(), 0u);
  EXPECT_FALSE(mixer.stop(*voice, 0.0));
}

// The start, 10,000 volumes and the final one make 10,002 commands. The ring takes 4096 and 5906
// wait; two renders, each followed by a refill, empty the backlog, and the third render applies
// the last command.
TEST(VoiceMixer, KeepsOrderWhenTheCommandRingIsFull) {
  VoiceMixer mixer(1'000);
  const auto voice = mixer.play(sound_of(constant(8, 0.5f, 0.5f), 1'000, true));
  ASSERT_TRUE(voice.has_value());
  // Far more commands than the ring holds: the last one must still be the one that counts.
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(mixer.set_volume(*voice, i % 2 == 0 ? -80.0f : -20.0f, 0.0));
  ASSERT_TRUE(mixer.set_volume(*voice, 0.0f, 0.0));
  for (int block = 0; block < 4; ++block) {
    render(mixer, 1);
    mixer.busy_voices();  // the main thread's turn: moves waiting commands into the ring
  }
  const auto out = render(mixer, 1);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
}

}  // namespace
}  // namespace varnok::client::audio
