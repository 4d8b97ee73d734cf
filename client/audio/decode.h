// Turning the bytes of a pushed sound file (Ogg Vorbis or RIFF/WAVE) into
// interleaved float samples. The files come from servers the client has no
// reason to trust, so the size is tested first, a WAV must have exactly one
// reading of its structure, and what a file declares (channels, rate, length)
// is tested before a single sample is decoded. Pure: bytes in, result out;
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnok::client::audio {

struct DecodeLimits {
  std::uint64_t max_bytes = 4'194'304;    // 4 MiB
  std::uint64_t max_frames = 2'880'000;   // one minute at 48 kHz
  std::uint32_t max_hertz = 192'000;
  std::uint16_t max_channels = 8;
};

struct DecodedSound {
  std::vector<float> samples;  // interleaved, `channels` samples a frame
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct SoundError {
  enum class Kind { TooLarge, NotReadable, NoAudioTrack, OverLimit, Malformed };
  Kind kind = Kind::Malformed;
  std::string text;        // NotReadable, Malformed: the reason; OverLimit: the unit
  std::uint64_t value = 0;  // TooLarge: the size; OverLimit: the declared value
  std::uint64_t limit = 0;

  static SoundError too_large(std::uint64_t size, std::uint64_t limit) {
    return {Kind::TooLarge, {}, size, limit};
  }
  static SoundError not_readable(std::string why) { return {Kind::NotReadable, std::move(why)}; }
  static SoundError no_audio_track() { return {Kind::NoAudioTrack, {}}; }
  // `unit` is "channels", "hertz" or "frames".
  static SoundError over_limit(std::uint64_t value, std::uint64_t limit, std::string unit) {
    return {Kind::OverLimit, std::move(unit), value, limit};
  }
  static SoundError malformed(std::string why) { return {Kind::Malformed, std::move(why)}; }

  // One sentence for the player's notice: "sound is 5 bytes, over the 4-byte limit", ...
  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const SoundError&, const SoundError&) = default;
};

Result<DecodedSound, SoundError> decode_sound(std::span<const std::uint8_t> bytes,
                                              const DecodeLimits& limits);

// What a decoder of pushed sounds gives.
using SoundDecoder = Result<DecodedSound, SoundError> (*)(std::span<const std::uint8_t> bytes,
                                                          const DecodeLimits& limits);

// The decoding as the content task runs it, on a worker thread: `decode`'s
// result, or, when the decoder panics or throws, Malformed with
// kDecoderPanicked, so that the sound is refused instead of lost without a
// word. Tests hand in a decoder that fails that way.
inline constexpr std::string_view kDecoderPanicked = "the decoder panicked; this sound is disabled for the session";
Result<DecodedSound, SoundError> decode_sound_task(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                                   SoundDecoder decode = decode_sound);

}  // namespace varnok::client::audio
