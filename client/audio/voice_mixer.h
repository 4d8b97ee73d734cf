// The client's mixer: a fixed pool of voices, each playing a shared, immutable
// buffer of stereo frames with linear-interpolation resampling, a volume and a
// pan that glide linearly, optional whole-sound looping and a stop with a fade.
//
// Two threads meet here. The main thread calls everything but `render`; the
// audio output thread calls only `render`. Commands travel in a lock-free ring
// from the main thread, and finished voices come back through a second ring.
// The main thread keeps every frame buffer alive until its voice has finished,
// so the audio thread never allocates, frees or locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace varnok::client::audio {

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

using FrameBuffer = std::shared_ptr<const std::vector<StereoFrame>>;

// Names one start of one voice; it stops naming anything once that voice ends.
struct VoiceHandle {
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const VoiceHandle&, const VoiceHandle&) = default;
};

struct StaticSound {
  FrameBuffer frames;
  std::uint32_t sample_rate = 0;  // of the frames, in hertz
  float volume_db = 0.0f;
  double rate = 1.0;  // playback rate: 2 plays an octave up and twice as fast
  float pan = 0.0f;   // -1 left .. 1 right
  bool looping = false;
  // One-pole low-pass coefficient applied as the voice plays: 1 untouched, 0 silent. The
  // filter runs in the voice so that every play of a sound shares the sound's one buffer.
  float brightness = 1.0f;
};

class VoiceMixer {
 public:
  static constexpr std::size_t kDefaultVoices = 64;

  explicit VoiceMixer(std::uint32_t device_rate, std::size_t voices = kDefaultVoices);
  ~VoiceMixer();
  VoiceMixer(const VoiceMixer&) = delete;
  VoiceMixer& operator=(const VoiceMixer&) = delete;

  std::uint32_t device_rate() const { return device_rate_; }

  // Main thread. Starts a sound at once; empty when every voice is busy or the
  // sound is unusable (no frames, a zero rate, non-finite volume, rate or pan).
  std::optional<VoiceHandle> play(StaticSound sound);
  // Main thread. Glide a playing voice's volume or pan linearly to `target`
  // over `seconds` (0: at once). False when the voice has ended or the target
  // is not finite.
  bool set_volume(VoiceHandle voice, float volume_db, double seconds);
  bool set_pan(VoiceHandle voice, float pan, double seconds);
  // Main thread. Fades the voice to silence over `seconds` and then ends it.
  bool stop(VoiceHandle voice, double fade_seconds);
  // Main thread. Voices started and not yet known to have ended.
  std::size_t busy_voices();
  // Main thread. The frames the pool keeps alive for its voices, each buffer counted once
  // however many voices play it.
  std::size_t held_frames();

  // Audio thread (or a test, standing in for it). Mixes every playing voice
  // into `interleaved` (left, right, left, ...), overwriting it; every output
  // sample lies in -1..1.
  void render(std::span<float> interleaved) noexcept;

 private:
  struct Command;
  struct Voice;
  struct Channel;

  void collect_finished();
  void send(const Command& command);
  std::uint32_t frames_for(double seconds) const;
  bool is_live(VoiceHandle voice);

  std::uint32_t device_rate_;
  // Main thread's view of the pool: the buffer each voice plays (kept alive
  // here) and the generation of its latest start.
  std::vector<FrameBuffer> keep_alive_;
  std::vector<std::uint32_t> generations_;
  std::vector<bool> busy_;
  std::unique_ptr<Channel> channel_;  // the two rings and the commands waiting for room
  // Audio thread's voices.
  std::unique_ptr<Voice[]> voices_;
  std::size_t voice_count_;
};

}  // namespace varnok::client::audio
