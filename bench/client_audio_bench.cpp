// The sound hot paths: the mixer's render callback with a full pool, the frame
// conversion each one-shot pays, and decoding the largest Ogg file a server may push.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "client/audio/decode.h"
#include "client/audio/mixer.h"
#include "client/audio/testing/sound_files.h"
#include "client/audio/voice_mixer.h"

namespace {

using namespace varnok::client::audio;

std::vector<float> noise(std::size_t samples, float amplitude, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(samples);
  for (float& s : out) s = dist(random);
  return out;
}

// 64 looping voices of 44.1 kHz sound at varied rates and pans, resampled to
// 48 kHz, rendered in the device's 512-frame buffers.
void BM_MixerRender64Voices(benchmark::State& state) {
  VoiceMixer mixer(48'000);
  const auto samples = noise(2 * 44'100, 0.01f, 1);
  std::vector<StereoFrame> frames(44'100);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = {samples[2 * i], samples[2 * i + 1]};
  const FrameBuffer buffer = std::make_shared<const std::vector<StereoFrame>>(std::move(frames));
  for (int v = 0; v < 64; ++v) {
    StaticSound sound;
    sound.frames = buffer;
    sound.sample_rate = 44'100;
    sound.volume_db = -12.0f;
    sound.rate = 0.8 + 0.4 * v / 64.0;
    sound.pan = -1.0f + 2.0f * static_cast<float>(v) / 63.0f;
    sound.looping = true;
    const auto voice = mixer.play(sound);
    if (!voice) state.SkipWithError("the pool refused a voice");
    // Half the voices are gliding, as positioned loops are after every frame's update.
    if (voice && v % 2 == 0) mixer.set_volume(*voice, -6.0f, 1e6);
  }
  std::vector<float> out(2 * 512);
  for (auto _ : state) {
    mixer.render(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_MixerRender64Voices);

// One one-shot's conversion of the longest stereo clip the decoder lets through;
// argument: brightness in percent (100 copies, less low-passes).
void BM_StereoFrames(benchmark::State& state) {
  const SoundEntry entry{std::make_shared<const DecodedSound>(DecodedSound{noise(2 * 2'880'000, 0.5f, 2), 48'000, 2}),
                         1.0f, 0.0f, nullptr};
  const float brightness = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    FrameBuffer frames = stereo_frames(entry, brightness);
    benchmark::DoNotOptimize(frames.get());
  }
  state.SetItemsProcessed(state.iterations() * 2'880'000);
}
BENCHMARK(BM_StereoFrames)->Arg(100)->Arg(60)->Unit(benchmark::kMillisecond);

// A minute of stereo noise at the encoder's top quality: about the 4 MiB that a
// pushed sound may weigh.
void BM_DecodeOgg4MiB(benchmark::State& state) {
  static const std::vector<std::uint8_t> file = [] {
    testing::OggOptions options;
    options.quality = 1.0f;
    return testing::ogg_vorbis(noise(2 * 2'700'000, 0.3f, 3), 2, 48'000, options);
  }();
  DecodeLimits limits;
  limits.max_bytes = std::max<std::uint64_t>(limits.max_bytes, file.size());
  for (auto _ : state) {
    auto decoded = decode_sound(file, limits);
    if (!decoded.ok()) state.SkipWithError(decoded.error().message().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_DecodeOgg4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
