/*
 * Main-thread calls check their arguments, book or look up a slot and queue a command. A render
 * drains the ring before its first frame, updates its own voices, then sums them and clips the
 * total. A slot turns busy in play and is free again once render has reported the end and a later
 * main-thread call has collected it. Commands that find the ring full wait in a backlog, which
 * also moves on only in that collecting step.
 */
#include "client/audio/voice_mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>

namespace varnok::client::audio {

namespace {

// One producer thread, one consumer thread; `push` and `pop` never block or
// allocate. The capacity is fixed at construction.
template <typename T>
class SpscRing {
 public:
  // Rounding up to a power of two lets the mask stand in for a modulo: 5 becomes 8 slots with mask
  // 7. Head and tail count up unmasked, so their difference is the fill, even after they wrap.
  explicit SpscRing(std::size_t capacity)
      : items_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(items_.size() - 1) {}

  bool push(const T& item) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in pop, so the consumer has finished copying a slot out
    // before it is overwritten here.
    if (head - tail_.load(std::memory_order_acquire) == items_.size()) return false;
    items_[head & mask_] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  bool pop(T& item) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    item = items_[tail & mask_];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::vector<T> items_;
  std::size_t mask_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

constexpr std::size_t kCommandCapacity = 4096;

// A value that moves linearly to a target over a number of frames.
struct Ramp {
  float value = 0.0f;
  float target = 0.0f;
  float delta = 0.0f;
  std::uint32_t left = 0;

  void set(float v) {
    value = target = v;
    delta = 0.0f;
    left = 0;
  }
  // Starts from the current value, so a glide that replaces another does not jump. From 0 to 1
  // over 10 frames, delta is 0.1; zero frames would divide by zero.
  void glide(float to, std::uint32_t frames) {
    if (frames == 0) return set(to);
    target = to;
    delta = (to - value) / static_cast<float>(frames);
    left = frames;
  }
  float step() {
    if (left != 0) {
      // The last step lands on the target exactly, whatever rounding did.
      value = --left == 0 ? target : value + delta;
    }
    return value;
  }
};

float clip(float x) {
  if (!(x >= -1.0f)) return x < -1.0f ? -1.0f : 0.0f;  // NaN falls silent
  return x > 1.0f ? 1.0f : x;
}

bool finite(double x) { return std::isfinite(x); }

}  // namespace

// Crosses the threads by value. The frames pointer owns nothing: keep_alive_ holds the buffer
// until the slot's end is collected.
struct VoiceMixer::Command {
  enum class Kind : std::uint8_t { Start, Volume, Pan, Stop };
  Kind kind = Kind::Start;
  bool looping = false;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
  std::uint32_t duration = 0;  // frames of a glide or fade
  const StereoFrame* frames = nullptr;
  std::uint64_t count = 0;
  double step = 1.0;   // source frames per output frame
  float value = 0.0f;  // Start: the gain; Volume: the target gain; Pan: the target pan
  float pan = 0.0f;    // Start only
  float brightness = 1.0f;  // Start only
};

struct VoiceMixer::Voice {
  // Mixes `length` output frames into `out`; true when the voice has ended
  // (played out, or faded out after a stop).
  bool mix(float* out, std::size_t length) noexcept;

  bool active = false;
  bool stopping = false;
  bool looping = false;
  std::uint32_t generation = 0;
  const StereoFrame* frames = nullptr;
  std::uint64_t count = 0;
  double position = 0.0;
  double step = 1.0;
  Ramp gain;
  Ramp pan;
  float brightness = 1.0f;
  float low_left = 0.0f;
  float low_right = 0.0f;
};

struct VoiceMixer::Channel {
  // A slot cannot start again until its last end has been popped, so at most one entry per slot is
  // waiting. Room for every slot is thus enough, and render can ignore the result of
  // finished.push.
  explicit Channel(std::size_t voices) : commands(kCommandCapacity), finished(voices) {}
  SpscRing<Command> commands;          // main → audio
  SpscRing<std::uint32_t> finished;    // audio → main: slots whose voice ended
  std::deque<Command> backlog;         // main only: commands that found the ring full
};

VoiceMixer::VoiceMixer(std::uint32_t device_rate, std::size_t voices)
    : device_rate_(device_rate == 0 ? 48'000 : device_rate),
      keep_alive_(voices),
      generations_(voices, 0),
      busy_(voices, false),
      channel_(std::make_unique<Channel>(voices)),
      voices_(std::make_unique<Voice[]>(voices)),
      voice_count_(voices) {}

VoiceMixer::~VoiceMixer() = default;

// Frees ended slots, then refills the ring. A command leaves the backlog only after its push
// succeeded, so a full ring loses nothing.
void VoiceMixer::collect_finished() {
  std::uint32_t slot = 0;
  while (channel_->finished.pop(slot)) {
    busy_[slot] = false;
    keep_alive_[slot].reset();  // the audio thread no longer reads it
  }
  while (!channel_->backlog.empty() && channel_->commands.push(channel_->backlog.front())) {
    channel_->backlog.pop_front();
  }
}

void VoiceMixer::send(const Command& command) {
  if (!channel_->backlog.empty() || !channel_->commands.push(command)) {
    channel_->backlog.push_back(command);  // order is kept: the backlog drains first
  }
}

// Zero, negative and NaN times give 0, which means at once. At 1000 Hz, 0.020 s gives 20 frames.
// Very long times saturate, because converting a double beyond the range of uint32 is undefined.
std::uint32_t VoiceMixer::frames_for(double seconds) const {
  if (!(seconds > 0.0)) return 0;
  const double frames = std::round(seconds * device_rate_);
  if (!(frames < static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(frames);
}

// The generation tells this start from later ones in the same slot. A stopped voice counts as live
// until its end has come back.
bool VoiceMixer::is_live(VoiceHandle voice) {
  collect_finished();
  return voice.slot < voice_count_ && busy_[voice.slot] &&
         generations_[voice.slot] == voice.generation;
}

std::optional<VoiceHandle> VoiceMixer::play(StaticSound sound) {
  collect_finished();
  if (!sound.frames || sound.frames->empty() || sound.sample_rate == 0) return std::nullopt;
  // A 22050 Hz sound at rate 1 on a 44100 Hz device gives 0.5: each source frame spans two output
  // frames.
  const double step = static_cast<double>(sound.sample_rate) * sound.rate / device_rate_;
  const float gain = std::pow(10.0f, sound.volume_db / 20.0f);
  // A rate at or below zero would walk backwards out of the buffer.
  if (!(sound.rate > 0.0) || !finite(sound.rate) || !(step > 0.0) || !finite(step) ||
      !finite(sound.volume_db) || !finite(gain) || !finite(sound.pan)) {
    return std::nullopt;
  }
  const auto free = std::find(busy_.begin(), busy_.end(), false);
  if (free == busy_.end()) return std::nullopt;
  const auto slot = static_cast<std::uint32_t>(free - busy_.begin());

  const VoiceHandle handle{slot, ++generations_[slot]};
  busy_[slot] = true;
  Command command;
  command.kind = Command::Kind::Start;
  command.looping = sound.looping;
  command.slot = slot;
  command.generation = handle.generation;
  command.frames = sound.frames->data();
  command.count = sound.frames->size();
  command.step = step;
  command.value = gain;
  command.pan = std::clamp(sound.pan, -1.0f, 1.0f);
  // Unlike a bad pan or volume, a non-finite brightness is not refused; the sound plays
  // unfiltered.
  command.brightness = finite(sound.brightness) ? std::clamp(sound.brightness, 0.0f, 1.0f) : 1.0f;
  // The move empties sound.frames, so pointer and count are taken above. Ownership must be in
  // place before send, since the audio thread may read the frames at once.
  keep_alive_[slot] = std::move(sound.frames);
  send(command);
  return handle;
}

// The gain has no upper cap: 20 dB gives 10, and render clips the sum.
bool VoiceMixer::set_volume(VoiceHandle voice, float volume_db, double seconds) {
  const float gain = std::pow(10.0f, volume_db / 20.0f);
  if (!finite(volume_db) || !finite(gain) || !is_live(voice)) return false;
  Command command;
  command.kind = Command::Kind::Volume;
  command.slot = voice.slot;
  command.generation = voice.generation;
  command.duration = frames_for(seconds);
  command.value = gain;
  send(command);
  return true;
}

bool VoiceMixer::set_pan(VoiceHandle voice, float pan, double seconds) {
  if (!finite(pan) || !is_live(voice)) return false;
  Command command;
  command.kind = Command::Kind::Pan;
  command.slot = voice.slot;
  command.generation = voice.generation;
  command.duration = frames_for(seconds);
  command.value = std::clamp(pan, -1.0f, 1.0f);
  send(command);
  return true;
}

// True means queued, not ended. A second stop restarts the fade from the gain reached so far, over
// its own time.
bool VoiceMixer::stop(VoiceHandle voice, double fade_seconds) {
  if (!is_live(voice)) return false;
  Command command;
  command.kind = Command::Kind::Stop;
  command.slot = voice.slot;
  command.generation = voice.generation;
  command.duration = frames_for(fade_seconds);
  send(command);
  return true;
}

std::size_t VoiceMixer::busy_voices() {
  collect_finished();
  return static_cast<std::size_t>(std::count(busy_.begin(), busy_.end(), true));
}

// Sorting brings equal pointers together, so that unique can drop the repeats.
std::size_t VoiceMixer::held_frames() {
  collect_finished();
  std::vector<const std::vector<StereoFrame>*> held;
  for (const FrameBuffer& frames : keep_alive_) {
    if (frames) held.push_back(frames.get());
  }
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  std::size_t total = 0;
  for (const std::vector<StereoFrame>* frames : held) total += frames->size();
  return total;
}

void VoiceMixer::render(std::span<float> interleaved) noexcept {
  Command c;
  while (channel_->commands.pop(c)) {
    Voice& v = voices_[c.slot];
    switch (c.kind) {
      case Command::Kind::Start:
        v.active = true;
        v.stopping = false;
        v.looping = c.looping;
        v.generation = c.generation;
        v.frames = c.frames;
        v.count = c.count;
        v.position = 0.0;
        v.step = c.step;
        v.gain.set(c.value);
        v.pan.set(c.pan);
        v.brightness = c.brightness;
        // Cleared, or the last sound in this slot would bleed into the new one through the filter.
        v.low_left = 0.0f;
        v.low_right = 0.0f;
        break;
      case Command::Kind::Volume:
        // A voice fading out on a stop keeps fading.
        if (v.active && !v.stopping && v.generation == c.generation) v.gain.glide(c.value, c.duration);
        break;
      case Command::Kind::Pan:
        if (v.active && v.generation == c.generation) v.pan.glide(c.value, c.duration);
        break;
      case Command::Kind::Stop:
        // A one-shot can end on its own while a stop is on its way; such a late command is
        // dropped, so the slot is reported just once.
        if (!v.active || v.generation != c.generation) break;
        if (c.duration == 0) {
          v.active = false;
          channel_->finished.push(c.slot);
        } else {
          v.stopping = true;
          v.gain.glide(0.0f, c.duration);
        }
        break;
    }
  }

  // Voices add to the buffer, so it starts from zero. With an odd size the last sample stays 0: 7
  // floats make 3 frames.
  std::fill(interleaved.begin(), interleaved.end(), 0.0f);
  const std::size_t frames = interleaved.size() / 2;
  for (std::size_t slot = 0; slot < voice_count_; ++slot) {
    Voice& v = voices_[slot];
    if (!v.active) continue;
    if (v.mix(interleaved.data(), frames)) {
      v.active = false;
      channel_->finished.push(static_cast<std::uint32_t>(slot));
    }
  }
  for (float& x : interleaved) x = clip(x);
}

bool VoiceMixer::Voice::mix(float* out, std::size_t length) noexcept {
  const StereoFrame* data = frames;
  const double end = static_cast<double>(count);
  for (std::size_t i = 0; i < length; ++i) {
    const float g = gain.step();
    const float p = pan.step();
    // position < count holds between frames, so both reads stay inside.
    const auto at = static_cast<std::uint64_t>(position);
    const float frac = static_cast<float>(position - static_cast<double>(at));
    const StereoFrame& a = data[at];
    // At position 2.5 of 3 frames, a loop blends frame 2 with frame 0, while a one-shot holds
    // frame 2.
    const StereoFrame& b = at + 1 < count ? data[at + 1] : (looping ? data[0] : a);
    float left = a.left + (b.left - a.left) * frac;
    float right = a.right + (b.right - a.right) * frac;
    if (brightness != 1.0f) {
      // With brightness 0.5, a steady input of 1 gives 0.5, 0.75, 0.875 from a cleared state.
      low_left += brightness * (left - low_left);
      low_right += brightness * (right - low_right);
      left = low_left;
      right = low_right;
    }
    // Balance: the far side fades out, the near side stays whole.
    const float gl = p > 0.0f ? 1.0f - p : 1.0f;
    const float gr = p < 0.0f ? 1.0f + p : 1.0f;
    out[2 * i] += left * g * gl;
    out[2 * i + 1] += right * g * gr;

    position += step;
    if (position >= end) {
      if (!looping) return true;
      // A step can exceed the whole buffer, so one subtraction would not do: with 3 frames,
      // position 7 becomes 1.
      position = std::fmod(position, end);
    }
    // Tested after mixing, so the last frame of the fade, at gain 0, is still written. The
    // stopping flag is needed because left is also 0 when nothing glides.
    if (stopping && gain.left == 0) return true;
  }
  return false;
}

}  // namespace varnok::client::audio
