// The client's sound facade while a world is open: the table of decoded sounds
// by id, one-shots on four buses under the player's volumes, named looping
// emitters around the listener, and a silent mode when no audio output opens.
// Main thread only; the mixer underneath renders on the audio output's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/audio/decode.h"
#include "client/audio/voice_mixer.h"
#include "client/config/volumes.h"

namespace varnok::client::audio {

class OutputDevice;

// A bus is a name under which the player's settings keep a volume.
enum class Bus : std::uint8_t { Effects = 0, Ambient = 1, Music = 2, Ui = 3 };

std::string_view bus_name(Bus bus);  // "effects", "ambient", "music", "ui"

struct PlayParams {
  float volume = 1.0f;      // linear, on top of the sound's gain and the bus gain
  float pan = 0.0f;         // -1 left .. 1 right
  float brightness = 1.0f;  // one-pole low-pass coefficient: 1 untouched, 0 silent
};

struct SoundEntry {
  // Shared: several ids may name one pushed file.
  std::shared_ptr<const DecodedSound> sound;
  float volume = 1.0f;          // 0..4, linear
  float pitch_variance = 0.0f;  // how far a play's rate may stray, as a fraction
  // The samples as stereo frames, made at the first play and shared by every play after:
  // a voice costs no copy of its sound, however long the sound or however many play it.
  FrameBuffer frames;
};

using Vec3d = std::array<double, 3>;
using Vec3f = std::array<float, 3>;

struct EmitterPlacement {
  bool positional = false;  // false: heard everywhere
  Vec3d position{};         // world blocks
  float radius = 0.0f;      // blocks
  float gain = 0.0f;
};

struct Emitter {
  EmitterPlacement placement;
  std::string sound;
  Bus bus = Bus::Effects;
  std::optional<VoiceHandle> handle;  // none in silent mode
};

enum class EmitterOutcome { Started, Moved, NotStarted };

// The bus's volume (1 when the settings lack it) times the master volume,
// within 0..4.
float bus_gain(const Volumes& volumes, Bus bus);

// Amplitude to decibels: 20 log10(a), and -80 dB for 0.00001 and below.
float amplitude_to_db(float amplitude);

// Gains and volumes that arrive from servers: 0..4, anything not finite is 0.
float clamp_gain(float gain);

// The playback rate of one play of a sound with `variance`: 1 with no
// variance, else a SplitMix64 draw from the advanced counter in
// [1 - v, 1 + v). Variances above 0.9 count as 0.9, non-finite ones as 0, so
// the rate is always positive.
double draw_pitch(std::uint64_t& counter, float variance);

// The entry's samples as stereo frames for the mixer, low-passed by
// `brightness`; null when the sound has no whole frame.
FrameBuffer stereo_frames(const SoundEntry& entry, float brightness);
FrameBuffer stereo_frames(const DecodedSound& sound, float brightness);

// Loudness (before the sound's and the bus's gains) and pan of a positioned
// emitter heard from the listener.
struct Spatial {
  float gain = 0.0f;
  float pan = 0.0f;
};
Spatial spatial(const Vec3d& listener, const Vec3f& forward, const Vec3f& right,
                const EmitterPlacement& placement);

class Audio {
 public:
  using Duration = std::chrono::nanoseconds;

  // Opens the default output device; silent when it cannot. Never fails.
  static Audio start(Volumes volumes);
  // A mixer with no device, rendered by whoever calls `mixer()->render`.
  static Audio offline(Volumes volumes, std::uint32_t device_rate);

  Audio(Audio&&) noexcept;
  Audio& operator=(Audio&&) noexcept;
  ~Audio();

  bool is_silent() const { return mixer_ == nullptr; }

  // Adds or replaces the sound `id`; what already plays keeps its frames.
  void install_sound(const std::string& id, DecodedSound sound, float volume, float pitch_variance);
  // `frames`, when given, is the sound's playable form made once for every id naming its
  // file (off the game's thread); without it the first play makes the entry's own.
  void install_sound(const std::string& id, std::shared_ptr<const DecodedSound> sound, float volume,
                     float pitch_variance, FrameBuffer frames = nullptr);
  // Plays the sound once; false when nothing started.
  bool play(std::string_view id, Bus bus, PlayParams params);

  // Starts the loop `id`, or moves it when it already plays this sound on this bus.
  EmitterOutcome set_emitter(const std::string& id, const std::string& sound, Bus bus,
                             PlayParams params, EmitterPlacement placement, Duration fade);
  // Once a frame: loudness and pan of every playing positioned loop for the listener.
  void update_emitters(const Vec3d& position, const Vec3f& forward, const Vec3f& right);
  // Stops and forgets the loop `id` with a fade (0: 250 ms); false when none runs.
  bool stop_emitter(const std::string& id, Duration fade);

  const std::map<std::string, SoundEntry, std::less<>>& sounds() const { return sounds_; }
  const std::map<std::string, Emitter, std::less<>>& emitters() const { return emitters_; }
  std::uint64_t pitch_counter() const { return pitch_counter_; }
  VoiceMixer* mixer() { return mixer_.get(); }

  // The player's volume settings, edited in place by the settings panel.
  Volumes volumes;

 private:
  explicit Audio(Volumes v);

  std::unique_ptr<VoiceMixer> mixer_;
  std::unique_ptr<OutputDevice> device_;  // after the mixer: stops first
  std::map<std::string, SoundEntry, std::less<>> sounds_;
  std::map<std::string, Emitter, std::less<>> emitters_;
  std::uint64_t pitch_counter_ = 0;

  // The entry's shared stereo frames, made when first asked for.
  static const FrameBuffer& frames_of(SoundEntry& entry);
};

}  // namespace varnok::client::audio
