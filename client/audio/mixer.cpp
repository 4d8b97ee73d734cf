/*
 * Keeps the installed sounds and turns each request to play one into a voice on a `VoiceMixer`.
 * `play` looks the sound up, multiplies its volume by those of the bus and the request, draws a
 * pitch, and hands the mixer a stereo buffer that is built on first use and then reused. With a
 * device open, the device's own thread renders the mixer, so the device must start after the mixer
 * exists and be closed before the mixer goes. Without a device, requests are still logged but
 * nothing sounds.
 */
#include "client/audio/mixer.h"

#include <algorithm>
#include <cmath>

#include "client/audio/device.h"
#include "core/log.h"

namespace varnok::client::audio {

namespace {

constexpr std::string_view kTarget = "client::audio::mixer";

}  // namespace

// These names are also the keys looked up in `Volumes::buses`, so changing one detaches the volume
// stored under it.
std::string_view bus_name(Bus bus) {
  switch (bus) {
    case Bus::Effects: return "effects";
    case Bus::Ambient: return "ambient";
    case Bus::Music: return "music";
    case Bus::Ui: return "ui";
  }
  return "effects";
}

float clamp_gain(float gain) {
  // `std::clamp` would let NaN through. Infinity also becomes silence here, not the maximum of 4.
  if (!std::isfinite(gain)) return 0.0f;
  return std::clamp(gain, 0.0f, 4.0f);
}

// A bus with no entry plays at 1. The product is clamped again, so 3 on the bus with a master of 2
// gives 4, not 6.
float bus_gain(const Volumes& volumes, Bus bus) {
  const auto found = volumes.buses.find(std::string(bus_name(bus)));
  const float volume = found == volumes.buses.end() ? 1.0f : found->second;
  return clamp_gain(volume * volumes.master);
}

float amplitude_to_db(float amplitude) {
  // The negated test also catches NaN, and zero never reaches the logarithm, which would give
  // minus infinity.
  if (!(amplitude > 0.00001f)) return -80.0f;
  return 20.0f * std::log10(amplitude);
}

double draw_pitch(std::uint64_t& counter, float variance) {
  if (!std::isfinite(variance)) variance = 0.0f;
  // At 1 or more the rate could reach zero or below, and the voice would read backwards.
  variance = std::min(variance, 0.9f);
  if (!(variance > 0.0f)) return 1.0;
  // The counter moves only when a pitch is really drawn, so sounds without variance leave the
  // sequence alone.
  ++counter;
  // Multiplications and shifts in the style of SplitMix64 scatter neighbouring counter values. The
  // unsigned overflow wraps by design, and the same counter always gives the same rate.
  std::uint64_t z = counter * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // The top 24 bits fit a float exactly. They are scaled to run from -1 to just under 1, so with a
  // variance of 0.1, u = 0 gives a rate of 0.9 and u = 2^23 gives 1.0.
  const auto u = static_cast<float>(z >> 40);
  const float rate = variance * (u * 0x1p-23f - 1.0f) + 1.0f;
  return static_cast<double>(rate);
}

FrameBuffer stereo_frames(const SoundEntry& entry, float brightness) { return stereo_frames(*entry.sound, brightness); }

FrameBuffer stereo_frames(const DecodedSound& sound, float brightness) {
  // k is the weight of a one-pole low-pass filter: 1 copies the samples, and 0 never leaves
  // silence. With k = 0.5, an input of 1, 1, 1 becomes 0.5, 0.75, 0.875.
  const float k = std::isfinite(brightness) ? std::clamp(brightness, 0.0f, 1.0f) : 1.0f;
  const std::size_t channels = sound.channels;
  const std::vector<float>& samples = sound.samples;
  if (channels == 0) return nullptr;
  // The division drops an incomplete last frame: 5 stereo samples make 2 frames.
  const std::size_t count = samples.size() / channels;
  if (count == 0) return nullptr;

  auto frames = std::make_shared<std::vector<StereoFrame>>(count);
  StereoFrame* out = frames->data();
  if (channels == 1) {
    float y = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      y = k == 1.0f ? samples[i] : y + k * (samples[i] - y);
      out[i] = {y, y};
    }
  } else {
    float l = 0.0f;
    float r = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
      // The step is the full channel count, but only the first two channels are heard.
      const float* frame = samples.data() + i * channels;
      if (k == 1.0f) {
        l = frame[0];
        r = frame[1];
      } else {
        l += k * (frame[0] - l);
        r += k * (frame[1] - r);
      }
      out[i] = {l, r};
    }
  }
  return frames;
}

Audio::Audio(Volumes v) : volumes(std::move(v)) {}

Audio Audio::start(Volumes volumes) {
  Audio audio(std::move(volumes));
  std::string why;
  audio.device_ = OutputDevice::open(why);
  if (!audio.device_) {
    log::info(kTarget, "no audio device; the client will run silently", {{"reason", why}});
    return audio;
  }
  // The mixer needs the rate the device really opened with, so the device comes first, still
  // paused. The device keeps a plain pointer to this heap object, which stays valid when the
  // `Audio` itself is moved.
  audio.mixer_ = std::make_unique<VoiceMixer>(audio.device_->rate());
  audio.device_->start(*audio.mixer_);
  return audio;
}

Audio Audio::offline(Volumes volumes, std::uint32_t device_rate) {
  Audio audio(std::move(volumes));
  audio.mixer_ = std::make_unique<VoiceMixer>(device_rate);
  return audio;
}

Audio::Audio(Audio&&) noexcept = default;
Audio& Audio::operator=(Audio&& other) noexcept {
  // The device goes first: it renders the mixer.
  device_.reset();
  mixer_.reset();
  mixer_ = std::move(other.mixer_);
  device_ = std::move(other.device_);
  sounds_ = std::move(other.sounds_);
  emitters_ = std::move(other.emitters_);
  pitch_counter_ = other.pitch_counter_;
  volumes = std::move(other.volumes);
  return *this;
}

// Closing the device waits for its thread, so no callback can be rendering the mixer when the
// members are destroyed.
Audio::~Audio() { device_.reset(); }

void Audio::install_sound(const std::string& id, DecodedSound sound, float volume,
                          float pitch_variance) {
  install_sound(id, std::make_shared<const DecodedSound>(std::move(sound)), volume, pitch_variance);
}

void Audio::install_sound(const std::string& id, std::shared_ptr<const DecodedSound> sound, float volume,
                          float pitch_variance, FrameBuffer frames) {
  // A null sound leaves whatever is already installed under this id in place.
  if (!sound) return;
  sounds_.insert_or_assign(id, SoundEntry{std::move(sound), clamp_gain(volume), pitch_variance, std::move(frames)});
}

const FrameBuffer& Audio::frames_of(SoundEntry& entry) {
  // The shared buffer is built at full brightness; each voice carries its own `brightness` to the
  // mixer.
  if (!entry.frames) entry.frames = stereo_frames(entry, 1.0f);
  return entry.frames;
}

bool Audio::play(std::string_view id, Bus bus, PlayParams params) {
  // Every attempt is told at debug level, so that a machine without a device still shows
  // which sounds the game asked for.
  auto told = [&](std::string_view outcome, bool played) {
    log::debug(kTarget, "sound started", {{"sound", id}, {"bus", bus_name(bus)}, {"outcome", outcome}});
    return played;
  };
  const auto found = sounds_.find(id);
  if (found == sounds_.end()) return told("unknown sound", false);
  const SoundEntry& entry = found->second;
  const float gain = entry.volume * (bus_gain(volumes, bus) * clamp_gain(params.volume));
  if (!(gain > 0.0f)) return told("muted", false);
  // Drawn before the silence check, so the pitch sequence advances the same way with or without a
  // device.
  const double rate = draw_pitch(pitch_counter_, entry.pitch_variance);
  if (is_silent()) return told("silent", false);
  const FrameBuffer& frames = frames_of(found->second);
  if (!frames) return told("nothing to play", false);
  StaticSound sound;
  sound.frames = frames;
  sound.brightness = params.brightness;
  sound.sample_rate = entry.sound->sample_rate;
  sound.volume_db = amplitude_to_db(gain);
  sound.rate = rate;
  sound.pan = params.pan;
  // A one-shot is never touched again, so its handle is dropped at once.
  if (!mixer_->play(std::move(sound)).has_value()) return told("no free voice", false);
  return told("played", true);
}

}  // namespace varnok::client::audio
