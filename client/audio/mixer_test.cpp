/*
 * Checks the sound facade through what it renders, logs and records. Most tests build an offline
 * Audio at 1,000 Hz and pull samples out by hand, so no audio thread runs and the output can be
 * compared number by number. Calls that render nothing leave their voices in the pool, so the
 * count of plays before a render matters. Tests that need a device, or need one to fail, pick an
 * SDL driver through the environment before calling Audio::start.
 */
#include "client/audio/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/log.h"

namespace varnok::client::audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every gain is 1, so a rendered sample equals the source sample times the sound's and the play's
// volumes, and tests can compare the two directly.
Volumes unity() { return Volumes{1.0f, {{"ambient", 1.0f}, {"effects", 1.0f}, {"music", 1.0f}, {"ui", 1.0f}}}; }

// The default rate equals the device rate of the offline tests: at pitch 1 one source frame gives
// one output frame, with no resampling to allow for.
DecodedSound decoded(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate = 1'000) {
  return DecodedSound{std::move(samples), rate, channels};
}

// Output is interleaved stereo, so frame i starts at out[2 * i]. Each call moves the playing
// voices on by `frames`; a second call continues where the first stopped. Needs an Audio with a
// mixer, since mixer() is null in silent mode.
std::vector<float> render(Audio& audio, std::size_t frames) {
  std::vector<float> out(frames * 2);
  audio.mixer()->render(out);
  return out;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty optional means the variable was unset, which differs from set to an empty string, and
    // the destructor then removes it.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AudioFacade, BusGainAndDecibels) {
  const struct {
    const char* name;
    Volumes volumes;
    Bus bus;
    float gain;
  } buses[] = {
      {"defaults", Volumes::defaults(), Bus::Effects, 0.7f * 0.8f},
      {"master 3 times bus 2 stops at 4", Volumes{3.0f, {{"ui", 2.0f}}}, Bus::Ui, 4.0f},
      {"a missing bus counts as 1", Volumes{0.5f, {{"effects", 0.8f}}}, Bus::Music, 0.5f},
      {"negative is silent", Volumes{-1.0f, {}}, Bus::Ambient, 0.0f},
      {"NaN is silent", Volumes{kNaN, {}}, Bus::Ambient, 0.0f},
  };
  for (const auto& c : buses) EXPECT_FLOAT_EQ(bus_gain(c.volumes, c.bus), c.gain) << c.name;

  // The last row lies just above the floor's threshold: the formula still applies there and gives
  // 20 log10(0.0000101) = -99.9, lower than the -80 that stands for everything at or below
  // 0.00001.
  const struct {
    float amplitude;
    float db;
  } levels[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {4.0f, 12.0412f}, {0.00001f, -80.0f}, {0.0f, -80.0f},
                {-1.0f, -80.0f}, {kNaN, -80.0f}, {0.0000101f, -99.9136f}};
  for (const auto& c : levels) EXPECT_NEAR(amplitude_to_db(c.amplitude), c.db, 1e-3) << c.amplitude;
}

TEST(AudioFacade, PitchDrawIsDeterministicAndAlwaysPositive) {
  const struct {
    float variance;
    float low;
    float high;
    bool draws;
  } cases[] = {
      {0.1f, 0.9f, 1.1f, true},  {0.5f, 0.5f, 1.5f, true}, {5.0f, 0.1f, 1.9f, true},
      {kInf, 1.0f, 1.0f, false}, {kNaN, 1.0f, 1.0f, false}, {0.0f, 1.0f, 1.0f, false},
      {-0.3f, 1.0f, 1.0f, false},
  };
  // Two counters start equal and are advanced side by side, so a draw may depend on nothing but
  // the counter and the variance.
  for (const auto& c : cases) {
    std::uint64_t counter = 0;
    std::uint64_t again = 0;
    double lowest = 2.0;
    double highest = 0.0;
    for (int i = 0; i < 2'000; ++i) {
      const double rate = draw_pitch(counter, c.variance);
      ASSERT_EQ(rate, draw_pitch(again, c.variance)) << "same counter, same rate";
      ASSERT_TRUE(std::isfinite(rate));
      lowest = std::min(lowest, rate);
      highest = std::max(highest, rate);
    }
    // One draw moves the counter by exactly one. Variances that count as zero leave it alone, so
    // sounds without variance do not shift the pitches of the others.
    EXPECT_EQ(counter, c.draws ? 2'000u : 0u) << c.variance;
    if (!c.draws) {
      EXPECT_EQ(lowest, 1.0);
      EXPECT_EQ(highest, 1.0);
      continue;
    }
    // The small allowance covers the table's bounds being rounded to float while the rates are
    // double. Variance 5 counts as 0.9, hence its range of 0.1 to 1.9.
    EXPECT_GE(lowest, c.low - 1e-6) << c.variance;
    EXPECT_LT(highest, c.high) << c.variance;
    // The draws spread over the range rather than sitting in one spot.
    EXPECT_LT(lowest, c.low + (c.high - c.low) * 0.05) << c.variance;
    // For variance 0.1 the range is 0.2 wide and 5% of it is 0.01, so the lowest of the draws must
    // fall below 0.91 and the highest rise above 1.09. The counter starts at 0 each time, so the
    // result is the same on every run.
    EXPECT_GT(highest, c.high - (c.high - c.low) * 0.05) << c.variance;
  }
}

TEST(AudioFacade, StereoFramesTakeTwoChannelsAndLowPass) {
  // Flattens the frames to left, right, left, right. A null buffer becomes an empty vector, which
  // is what the row without a whole frame expects.
  const auto frames_of = [](std::vector<float> samples, std::uint16_t channels, float brightness) {
    const SoundEntry entry{std::make_shared<const DecodedSound>(decoded(std::move(samples), channels)), 1.0f, 0.0f,
                           nullptr};
    std::vector<float> flat;
    if (const FrameBuffer frames = stereo_frames(entry, brightness)) {
      for (const StereoFrame& f : *frames) {
        flat.push_back(f.left);
        flat.push_back(f.right);
      }
    }
    return flat;
  };
  // The filter starts from 0 and moves by brightness times the distance to the input: on a step of
  // 1 with 0.5 it gives 0.5, then 0.75, then 0.875. These values are exact in binary, so plain
  // equality works. In the row with opposite sides, state shared between left and right would pull
  // both toward each other.
  const struct {
    const char* name;
    std::vector<float> samples;
    std::uint16_t channels;
    float brightness;
    std::vector<float> frames;
  } cases[] = {
      {"mono goes to both sides", {0.1f, -0.2f}, 1, 1.0f, {0.1f, 0.1f, -0.2f, -0.2f}},
      {"a third channel is ignored", {0.1f, 0.2f, 0.9f, 0.3f, 0.4f, 0.9f}, 3, 1.0f, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"seven stereo samples make three frames", {1, 2, 3, 4, 5, 6, 7}, 2, 1.0f, {1, 2, 3, 4, 5, 6}},
      {"brightness 0 is silence", {1, 1, 1, 1}, 2, 0.0f, {0, 0, 0, 0}},
      {"brightness 0.5 on a step", {1, 1, 1}, 1, 0.5f, {0.5f, 0.5f, 0.75f, 0.75f, 0.875f, 0.875f}},
      {"each side filtered alone", {1, -1, 1, -1}, 2, 0.5f, {0.5f, -0.5f, 0.75f, -0.75f}},
      {"brightness NaN is unfiltered", {1, 1}, 1, kNaN, {1, 1, 1, 1}},
      {"brightness 5 is unfiltered", {1, 1}, 1, 5.0f, {1, 1, 1, 1}},
      {"no whole frame", {1}, 2, 1.0f, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.samples, c.channels, c.brightness), c.frames) << c.name;
}

TEST(AudioFacade, PlayChecksInOrder) {
  Audio audio = Audio::offline(unity(), 1'000);
  audio.install_sound("varied", decoded(std::vector<float>(100, 0.5f), 1), 1.0f, 0.1f);

  EXPECT_FALSE(audio.play("missing", Bus::Effects, {}));
  EXPECT_FALSE(audio.play("varied", Bus::Effects, {.volume = 0.0f}));
  EXPECT_EQ(audio.pitch_counter(), 0u) << "refused before the draw";

  EXPECT_TRUE(audio.play("varied", Bus::Effects, {.volume = 1.0f, .pan = 0.0f, .brightness = 0.0f}));
  EXPECT_EQ(audio.pitch_counter(), 1u);
  // This voice has frames left after 50, but they are silent too, so it adds nothing to the exact
  // sums checked below.
  for (float sample : render(audio, 50)) EXPECT_EQ(sample, 0.0f) << "brightness 0 plays silence";
  // The voice low-passes as it plays, each play from its own start, the sound's frames untouched.
  audio.install_sound("step", decoded(std::vector<float>(3, 1.0f), 1), 1.0f, 0.0f);
  for (int play = 0; play < 2; ++play) {
    EXPECT_TRUE(audio.play("step", Bus::Effects, {.volume = 1.0f, .pan = 0.0f, .brightness = 0.5f}));
    EXPECT_EQ(render(audio, 3), (std::vector<float>{0.5f, 0.5f, 0.75f, 0.75f, 0.875f, 0.875f})) << play;
  }
  EXPECT_TRUE(audio.play("step", Bus::Effects, {}));
  EXPECT_EQ(render(audio, 1), (std::vector<float>{1.0f, 1.0f})) << "full brightness";

  // The settings are read at each play, so an edit in place takes effect on the next one. "varied"
  // would draw a pitch if it got that far; the unchanged counter shows that the bus gain is tested
  // first.
  audio.volumes.master = 0.0f;
  EXPECT_FALSE(audio.play("varied", Bus::Effects, {}));
  EXPECT_EQ(audio.pitch_counter(), 1u);
}

TEST(AudioFacade, FreshAudioObjectsVaryPitchAlike) {
  // A rising ramp shows the playback rate in how fast the output climbs.
  std::vector<float> ramp(1'000);
  // One source frame climbs 1/4,000, so a climb times 4,000 is the number of source frames passed.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4'000.0f;
  const auto played = [&ramp](float variance) {
    Audio audio = Audio::offline(unity(), 1'000);
    audio.install_sound("s", decoded(ramp, 1), 1.0f, variance);
    std::vector<float> slopes;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(audio.play("s", Bus::Effects, {}));
      const std::vector<float> out = render(audio, 11);
      // out[0] and out[20] are the same side of frames 0 and 10. At rate 1.05 a voice climbs
      // 10.5/4,000 between them, which gives 1.05. Earlier voices are still playing, as 33
      // rendered frames do not use up a ramp of 1,000, so their rates are in the sum.
      slopes.push_back((out[20] - out[0]) * 4'000.0f / 10.0f);  // the sum of the rates so far
    }
    return slopes;
  };
  const std::vector<float> first = played(0.1f);
  EXPECT_EQ(first, played(0.1f));
  float previous = 0.0f;
  for (float sum : first) {
    // Subtracting the previous sum leaves the rate of the newest voice alone.
    EXPECT_GE(sum - previous, 0.9f - 1e-4f);
    EXPECT_LE(sum - previous, 1.1f + 1e-4f);
    previous = sum;
  }
  // Guards the equality above: without it, a facade that ignored the variance would pass.
  EXPECT_NE(first, played(0.0f));
}

TEST(AudioFacade, ReplacingASoundLeavesThePlayingCopyAlone) {
  Audio audio = Audio::offline(unity(), 1'000);
  audio.install_sound("s", decoded(std::vector<float>(100, 0.5f), 1), 1.0f, 0.0f);
  ASSERT_TRUE(audio.play("s", Bus::Effects, {}));
  audio.install_sound("s", decoded(std::vector<float>(100, -0.25f), 1), 2.0f, 0.0f);
  EXPECT_EQ(audio.sounds().at("s").volume, 2.0f);
  auto out = render(audio, 10);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  ASSERT_TRUE(audio.play("s", Bus::Effects, {}));
  out = render(audio, 10);
  // Only 10 of the old voice's 100 frames were used, so it still gives 0.5. The new one gives
  // -0.25 times 2 = -0.5, and they cancel. Had the old voice taken on the new samples or the new
  // volume, the sum would not be 0.
  EXPECT_NEAR(out[0], 0.0f, 1e-5) << "the old copy and the new one, twice as loud, mixed";
}

TEST(AudioFacade, HostileSoundTableValuesStayAudibleAndBounded) {
  Audio audio = Audio::offline(unity(), 1'000);
  audio.install_sound("wild pitch", decoded(std::vector<float>(400, 0.9f), 1), 1.0f, 5.0f);
  audio.install_sound("NaN pitch", decoded(std::vector<float>(400, 0.9f), 1), 1.0f, kNaN);
  audio.install_sound("loud", decoded(std::vector<float>(400, 0.9f), 1), 1e9f, 0.0f);
  audio.install_sound("NaN volume", decoded(std::vector<float>(400, 0.9f), 1), kNaN, 0.0f);
  EXPECT_EQ(audio.sounds().at("loud").volume, 4.0f);
  EXPECT_EQ(audio.sounds().at("NaN volume").volume, 0.0f);

  // The mixer refuses any rate that is not finite and positive, so every
  // accepted play shows a usable rate.
  for (int i = 0; i < 20; ++i) {
    // Nothing is rendered until the end of the test, so these 40 voices and the loud one after
    // them must all fit in the pool at once.
    EXPECT_TRUE(audio.play("wild pitch", Bus::Effects, {})) << i;
    EXPECT_TRUE(audio.play("NaN pitch", Bus::Effects, {}));
  }
  EXPECT_TRUE(audio.play("loud", Bus::Effects, {.volume = 1e9f}));
  EXPECT_FALSE(audio.play("NaN volume", Bus::Effects, {}));
  EXPECT_FALSE(audio.play("NaN pitch", Bus::Effects, {.volume = kNaN}));
  // The 40 voices at 0.9 alone add up to 36 at the start, so the mix itself has to be limited to
  // -1..1.
  for (float sample : render(audio, 500)) {
    ASSERT_GE(sample, -1.0f);
    ASSERT_LE(sample, 1.0f);
  }
}

TEST(AudioFacade, AFullPoolRefusesPlaysAndLoops) {
  Audio audio = Audio::offline(unity(), 1'000);
  audio.install_sound("s", decoded(std::vector<float>(100, 0.1f), 1), 1.0f, 0.0f);
  // No render comes between the plays, so no voice ends and gives back its place.
  for (std::size_t i = 0; i < VoiceMixer::kDefaultVoices; ++i) ASSERT_TRUE(audio.play("s", Bus::Ui, {})) << i;
  EXPECT_FALSE(audio.play("s", Bus::Ui, {}));
  EXPECT_EQ(audio.set_emitter("rain", "s", Bus::Ambient, {}, {}, {}), EmitterOutcome::NotStarted);
  // A loop refused for want of a voice leaves no entry, unlike one started in silent mode, which
  // is recorded without a handle.
  EXPECT_TRUE(audio.emitters().empty());
}

TEST(AudioFacade, RunsSilentlyWithoutADevice) {
  // SDL knows no driver of this name, so opening fails whether or not the machine has a sound
  // card.
  const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  log::Capture capture;
  Audio audio = Audio::start(Volumes::defaults());
  EXPECT_TRUE(audio.is_silent());
  const auto lines = capture.with_message("no audio device; the client will run silently");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "client::audio::mixer");

  // The variance must not be 0 here, or the counter checked below would stay at 0 whatever the
  // order of the steps.
  audio.install_sound("s", decoded({0.1f, 0.2f}, 1), 1.0f, 0.2f);
  EXPECT_EQ(audio.sounds().count("s"), 1u);
  EXPECT_FALSE(audio.play("s", Bus::Effects, {}));
  EXPECT_EQ(audio.pitch_counter(), 1u) << "the draw comes before the silent test";

  // Loops are recorded without a mixer voice, so a stop still finds them.
  EXPECT_EQ(audio.set_emitter("wind", "s", Bus::Ambient, {}, {}, {}), EmitterOutcome::Started);
  EXPECT_FALSE(audio.emitters().at("wind").handle.has_value());
  // The loop has neither a handle nor a position, and the update has to pass over it.
  audio.update_emitters({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
  EXPECT_TRUE(audio.stop_emitter("wind", {}));
}

// The sound library's own complaints about a machine without a sound card stay off standard
// error, which shows the one line above instead; whether or not this machine has a card.
TEST(AudioFacade, TheSoundLibraryPrintsNothingOfItsOwn) {
  for (const char* driver : {"alsa", "pulseaudio"}) {
    const ScopedEnv chosen("SDL_AUDIODRIVER", driver);
    log::Capture capture;
    ::testing::internal::CaptureStderr();
    {
      Audio audio = Audio::start(Volumes::defaults());
      // The machine decides whether the driver opens, so the expected count follows the result:
      // one line when silent, none otherwise.
      EXPECT_EQ(capture.with_message("no audio device; the client will run silently").size(),
                audio.is_silent() ? 1u : 0u) << driver;
    }
    // The Audio is destroyed before this call, so whatever the library prints while closing the
    // device is captured as well.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << driver << ":\n" << printed;
  }
}

// Every sound the game starts is logged at debug level, played or not, so that it can be seen
// on a machine without a device.
TEST(AudioFacade, EverySoundStartedIsLoggedAtDebugLevel) {
  struct Case {
    const char* name;
    bool silent;
    const char* sound;
    float volume;
    const char* outcome;
  };
  const Case cases[] = {
      {"played", false, "s", 1.0f, "played"},
      {"no device", true, "s", 1.0f, "silent"},
      {"not installed", false, "other", 1.0f, "unknown sound"},
      {"at no volume", false, "s", 0.0f, "muted"},
  };
  for (const Case& c : cases) {
    const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    // The default settings leave the effects bus at 0.56, so the row without a device ends as
    // "silent" and not as "muted", which is decided earlier.
    Audio audio = c.silent ? Audio::start(Volumes::defaults()) : Audio::offline(unity(), 1'000);
    ASSERT_EQ(audio.is_silent(), c.silent) << c.name;
    audio.install_sound("s", decoded({0.1f, 0.2f}, 1), 1.0f, 0.0f);
    // Capturing begins after the start and the install, so only what the play logs is counted.
    log::Capture capture;
    audio.play(c.sound, Bus::Effects, PlayParams{.volume = c.volume});
    const auto lines = capture.with_message("sound started");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, log::Level::Debug) << c.name;
    EXPECT_EQ(lines[0].field("sound"), c.sound) << c.name;
    EXPECT_EQ(lines[0].field("bus"), "effects") << c.name;
    EXPECT_EQ(lines[0].field("outcome"), c.outcome) << c.name;
  }
  // Loops too, when they start.
  Audio audio = Audio::offline(unity(), 1'000);
  audio.install_sound("s", decoded({0.1f, 0.2f}, 1), 1.0f, 0.0f);
  log::Capture capture;
  audio.set_emitter("wind", "s", Bus::Ambient, {}, {}, {});
  const auto lines = capture.with_message("sound started");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("loop"), "wind");
  EXPECT_EQ(lines[0].field("bus"), "ambient");
}

TEST(AudioFacade, PlaysOnAnOutputDevice) {
  // SDL's dummy driver opens without any hardware, which gives a real device and its rendering
  // thread on every machine.
  const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  Audio audio = Audio::start(Volumes::defaults());
  ASSERT_FALSE(audio.is_silent());
  audio.install_sound("s", decoded(std::vector<float>(4'800, 0.1f), 1, 48'000), 1.0f, 0.0f);
  EXPECT_TRUE(audio.play("s", Bus::Effects, {}));
  EXPECT_EQ(audio.set_emitter("hum", "s", Bus::Ambient, {}, {}, std::chrono::milliseconds(100)),
            EmitterOutcome::Started);
  // Moving the object keeps the device rendering the same mixer.
  Audio moved = std::move(audio);
  // The mixer lives on the heap behind a unique_ptr, so its address survives the move, and the
  // table of loops moves along with it.
  EXPECT_TRUE(moved.stop_emitter("hum", {}));
}

}  // namespace
}  // namespace varnok::client::audio
